#pragma once

// The printer end of a connection that may open with status requests (DLE EOT n): each
// is answered as the printer's `Reply` says and kept apart from the job that follows.
// Whatever carries the bytes (a socket, a pseudo-terminal, a COM port) feeds them in.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "print/escpos/escpos.hpp"

namespace qova::test_support {

// Late answers each question after the shell stopped waiting; Chatty adds a line end to
// each answer. Both leave bytes the shell never asked for on the connection.
enum class Reply { Ready, PaperOut, CoverOpen, Offline, Never, Garbage, Late, Chatty };

class StatusPrinterEnd {
public:
    explicit StatusPrinterEnd(Reply reply) : m_reply(reply) {}

    // How long the printer takes before it answers.
    std::chrono::milliseconds answer_delay() const {
        return std::chrono::milliseconds(m_reply == Reply::Late ? 400 : 0);
    }

    // Takes bytes that arrived; returns what the printer answers to them.
    std::vector<std::uint8_t> take(std::span<const std::uint8_t> bytes) {
        if (!m_in_opening) {
            job.insert(job.end(), bytes.begin(), bytes.end());
            return {};
        }
        m_opening.insert(m_opening.end(), bytes.begin(), bytes.end());
        std::vector<std::uint8_t> answers;
        while (m_opening.size() >= 3 && m_opening[0] == 0x10 && m_opening[1] == 0x04 && m_opening[2] >= 1 &&
               m_opening[2] <= 4) {
            const std::uint8_t n = m_opening[2];
            asked.push_back(n);
            m_opening.erase(m_opening.begin(), m_opening.begin() + 3);
            const auto answer = answer_of(m_reply, n);
            answers.insert(answers.end(), answer.begin(), answer.end());
        }
        const bool may_be_request =
            m_opening.empty() || (m_opening[0] == 0x10 && (m_opening.size() < 2 || m_opening[1] == 0x04));
        if (m_opening.size() >= 3 || !may_be_request) {
            job = std::move(m_opening);
            m_opening.clear();
            m_in_opening = false;
        }
        return answers;
    }

    // The job so far, including bytes still read as a possible request.
    std::size_t received() const { return job.size() + m_opening.size(); }

    // Ends the connection: bytes still held as a possible request were the job's.
    void finish() {
        if (m_in_opening) job = std::move(m_opening);
        m_in_opening = false;
    }

    std::vector<std::uint8_t> asked;
    print::Bytes job;

private:
    // What a printer in the state `reply` sends for DLE EOT n.
    static std::vector<std::uint8_t> answer_of(Reply reply, std::uint8_t n) {
        constexpr std::uint8_t READY = 0x12;
        switch (reply) {
            case Reply::Ready:
            case Reply::Late:
                return {READY};
            case Reply::Chatty:
                return {READY, '\r', '\n'};
            case Reply::PaperOut:
                return {std::array<std::uint8_t, 4>{0x1A, 0x32, READY, 0x72}[n - 1]};
            case Reply::CoverOpen:
                return {std::array<std::uint8_t, 4>{0x1A, 0x16, READY, READY}[n - 1]};
            case Reply::Offline:
                return {n == 1 ? std::uint8_t{0x1A} : READY};
            case Reply::Garbage:
                return {std::array<std::uint8_t, 4>{'O', 'K', '\r', '\n'}[n - 1]};
            case Reply::Never:
                break;
        }
        return {};
    }

    Reply m_reply;
    print::Bytes m_opening;
    bool m_in_opening = true;
};

// What a shop sees for each kind of printer: only clear faults hold the receipt back.
struct HealthCase {
    Reply reply;
    std::optional<std::string> refused;
    std::vector<std::uint8_t> asked;
};

inline const std::vector<HealthCase> HEALTH_CASES = {
    {Reply::Ready, std::nullopt, {1, 2, 3, 4}},
    {Reply::PaperOut, "Kertas printer habis. Pasang gulungan kertas baru, lalu cetak ulang.", {1, 2, 3, 4}},
    {Reply::CoverOpen, "Tutup printer terbuka. Tutup rapat, lalu cetak ulang.", {1, 2, 3, 4}},
    {Reply::Offline, "Printer sedang tidak siap (off-line). Periksa printer, lalu cetak ulang.", {1, 2, 3, 4}},
    {Reply::Never, std::nullopt, {1}},
    {Reply::Garbage, std::nullopt, {1}},
    {Reply::Late, std::nullopt, {1}},
    {Reply::Chatty, std::nullopt, {1, 2}},
};

inline void expect_health_case(const HealthCase& c, const Status& sent, const StatusPrinterEnd& end,
                               const print::Bytes& job) {
    EXPECT_EQ(end.asked, c.asked);
    if (c.refused) {
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error(), *c.refused);
        EXPECT_TRUE(end.job.empty()) << end.job.size() << " bytes of the job reached a printer that refused it";
    } else {
        EXPECT_TRUE(sent.has_value()) << sent.error();
        EXPECT_TRUE(end.job == job) << "the printer received " << end.job.size() << " of " << job.size() << " bytes";
    }
}

}  // namespace qova::test_support
