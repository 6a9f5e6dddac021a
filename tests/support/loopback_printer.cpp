#include "loopback_printer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <future>
#include <span>
#include <thread>
#include <vector>

namespace qova::test_support {

using asio::ip::tcp;

// Everything runs on one thread of the printer's own; the test thread only waits for the
// connection to end and reads the results after that thread has stopped.
struct LoopbackPrinter::State {
    State(Mode mode, Family family, std::uint16_t port, std::optional<Reply> status) : mode(mode), family(family) {
        if (status) this->status.emplace(*status);
        listen(port);
        if (!bound) {
            end();
            return;
        }
        if (mode == Mode::NeverAccept) {
            fill_accept_queue();
        } else {
            acceptor.async_accept(client, [this](const asio::error_code& error) {
                if (error) return end();
                if (this->mode != Mode::NeverRead) read();
            });
        }
        thread = std::thread([this] { io.run(); });
        if (mode == Mode::NeverAccept) {
            // The fillers' handshakes complete on the printer's thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void listen(std::uint16_t port) {
        const tcp::endpoint endpoint(family == Family::V6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                                          : asio::ip::address(asio::ip::address_v4::loopback()),
                                     port);
        asio::error_code error;
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error && mode == Mode::NeverRead) {
            // Small buffers, so that the stream cannot all sit in the system.
            acceptor.set_option(asio::socket_base::receive_buffer_size(4096), error);
        }
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(mode == Mode::NeverAccept ? 1 : 4, error);
        if (!error) local = acceptor.local_endpoint(error);
        bound = !error;
    }

    // More connections than the queue holds and none accepted: the system then leaves
    // the next attempt unanswered until the caller gives up.
    void fill_accept_queue() {
        for (int i = 0; i < 4; ++i) {
            fillers.emplace_back(io);
            fillers.back().async_connect(local, [](const asio::error_code&) {});
        }
    }

    void read() {
        client.async_read_some(asio::buffer(buffer), [this](const asio::error_code& error, std::size_t size) {
            // The sender closed or reset the connection; a printer hangs up in turn, which
            // is what a sender still reading after its job waits for.
            if (error) return hang_up();
            const std::span<const std::uint8_t> piece(buffer.data(), size);
            if (!status) {
                received.insert(received.end(), piece.begin(), piece.end());
                if (mode == Mode::CloseAfterFirstRead) return reset();
                return read();
            }
            auto answers = status->take(piece);
            if (answers.empty()) return read();
            answer_delay.expires_after(status->answer_delay());
            answer_delay.async_wait([this, answers = std::move(answers)](const asio::error_code&) mutable {
                pending = std::move(answers);
                asio::async_write(client, asio::buffer(pending),
                                  [this](const asio::error_code&, std::size_t) { read(); });
            });
        });
    }

    void hang_up() {
        asio::error_code ignored;
        client.close(ignored);
        end();
    }

    void reset() {
        asio::error_code ignored;
        client.set_option(asio::socket_base::linger(true, 0), ignored);
        hang_up();
    }

    void end() {
        if (ended_once) return;
        ended_once = true;
        ended.set_value();
    }

    // Waits for the connection to end, then stops the printer's thread.
    void finish() {
        if (ended_future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << "the loopback printer's connection did not end within a minute";
        }
        stop();
    }

    void stop() {
        io.stop();
        if (thread.joinable()) thread.join();
    }

    Mode mode;
    Family family;
    bool bound = false;
    tcp::endpoint local;
    std::optional<StatusPrinterEnd> status;
    print::Bytes received;

    // The context first: the sockets and the timer belong to it and go before it does.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket client{io};
    std::vector<tcp::socket> fillers;
    asio::steady_timer answer_delay{io};
    std::array<std::uint8_t, 65536> buffer{};
    std::vector<std::uint8_t> pending;
    std::promise<void> ended;
    std::future<void> ended_future = ended.get_future();
    bool ended_once = false;
    std::thread thread;
};

LoopbackPrinter::LoopbackPrinter(Mode mode, Family family, std::uint16_t port)
    : m_state(std::make_unique<State>(mode, family, port, std::nullopt)) {}

LoopbackPrinter::LoopbackPrinter(Reply status)
    : m_state(std::make_unique<State>(Mode::Capture, Family::V4, 0, status)) {}

LoopbackPrinter::~LoopbackPrinter() { m_state->stop(); }

bool LoopbackPrinter::bound() const { return m_state->bound; }

std::uint16_t LoopbackPrinter::port() const { return m_state->local.port(); }

std::string LoopbackPrinter::address() const {
    const std::string host = m_state->family == Family::V6 ? "[::1]" : "127.0.0.1";
    return host + ":" + std::to_string(port());
}

print::Bytes LoopbackPrinter::received() {
    m_state->finish();
    return m_state->received;
}

StatusPrinterEnd LoopbackPrinter::status_end() {
    m_state->finish();
    StatusPrinterEnd end = m_state->status.value_or(StatusPrinterEnd(Reply::Never));
    end.finish();
    return end;
}

}  // namespace qova::test_support
