#include "common/diagnostic_log.hpp"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace qova {

namespace {

// A burst beyond this many unwritten lines (a disk that hangs) is dropped and counted,
// so that the log never holds the program's memory.
constexpr std::size_t MAX_PENDING = 4096;

std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant, days_from_civil).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long seconds_of(const std::tm& t) {
    return days_from_civil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

struct Pending {
    std::chrono::system_clock::time_point when;
    std::string text;
};

// The log file's writer. Never destroyed: lines may come from any thread until the
// process ends, and the process mostly ends without running destructors.
class LogWriter {
public:
    LogWriter(std::filesystem::path path, std::string version, std::uintmax_t limit)
        : m_path(std::move(path)), m_version(std::move(version)), m_limit(limit) {
        std::thread([this] { write_forever(); }).detach();
    }

    void add(std::string text) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_pending.size() >= MAX_PENDING) {
                ++m_dropped;
                return;
            }
            m_pending.push_back({std::chrono::system_clock::now(), std::move(text)});
            ++m_added;
        }
        m_wake.notify_one();
    }

    void flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        const auto target = m_added;
        m_written_cv.wait_for(lock, timeout, [&] { return m_written >= target; });
    }

private:
    void write_forever() {
        for (;;) {
            std::deque<Pending> batch;
            std::size_t dropped = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_pending.empty() || m_dropped != 0; });
                batch.swap(m_pending);
                dropped = m_dropped;
                m_dropped = 0;
            }
            if (dropped != 0) {
                write(log_file_line(std::chrono::system_clock::now(), m_version,
                                    std::to_string(dropped) + " baris log terlewat"));
            }
            for (const auto& line : batch) write(log_file_line(line.when, m_version, line.text));
            if (m_file.is_open()) m_file.flush();
            {
                const std::lock_guard lock(m_mutex);
                m_written += batch.size();
            }
            m_written_cv.notify_all();
        }
    }

    void write(const std::string& line) {
        const std::uintmax_t size = line.size() + 1;
        if (!m_file.is_open() && !open()) return;
        if (m_size > 0 && m_size + size > m_limit) {
            rotate();
            if (!m_file.is_open() && !open()) return;
        }
        m_file << line << '\n';
        if (!m_file) {
            // A full disk or a folder taken away: the next line tries a fresh open.
            m_file.close();
            return;
        }
        m_size += size;
    }

    bool open() {
        std::error_code error;
        std::filesystem::create_directories(m_path.parent_path(), error);
        m_file.clear();
        m_file.open(m_path, std::ios::binary | std::ios::app);
        if (!m_file.is_open()) return false;
        const auto size = std::filesystem::file_size(m_path, error);
        m_size = error ? 0 : size;
        return true;
    }

    void rotate() {
        m_file.close();
        auto older = m_path;
        older += ".1";
        std::error_code error;
        std::filesystem::remove(older, error);
        std::filesystem::rename(m_path, older, error);
        // Where the file cannot be renamed (a reader holds it on Windows), it starts over
        // rather than grow without bound.
        if (error) std::filesystem::remove(m_path, error);
        m_size = 0;
    }

    std::filesystem::path m_path;
    std::string m_version;
    std::uintmax_t m_limit;
    std::ofstream m_file;
    std::uintmax_t m_size = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written_cv;
    std::deque<Pending> m_pending;
    std::size_t m_dropped = 0;
    std::uint64_t m_added = 0;
    std::uint64_t m_written = 0;
};

std::mutex g_writer_mutex;
LogWriter* g_writer = nullptr;

LogWriter* writer() {
    const std::lock_guard lock(g_writer_mutex);
    return g_writer;
}

}  // namespace

std::string log_file_line(std::chrono::system_clock::time_point when, std::string_view version, std::string_view text) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    // Only the log's writer thread and tests call these; each result is copied at once,
    // since both functions share one static buffer in some C libraries.
    std::tm local{};
    std::tm utc{};
    if (const std::tm* l = std::localtime(&seconds)) local = *l;
    if (const std::tm* u = std::gmtime(&seconds)) utc = *u;
    const long long offset_minutes = (seconds_of(local) - seconds_of(utc)) / 60;
    const long long offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02lld%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis), offset_minutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    return std::string(stamp) + " [" + std::string(version) + "] " + one_line(text);
}

void diagnostic(std::string_view line) {
    std::string text = one_line(line);
    const std::string out = text + "\n";
    // One write per line, so that lines of two threads never interleave.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    if (LogWriter* log = writer()) log->add(std::move(text));
}

void log_note(std::string_view line) {
    if (LogWriter* log = writer()) log->add(one_line(line));
}

void open_log_file(const std::filesystem::path& path, std::string_view version, std::uintmax_t limit) {
    const std::lock_guard lock(g_writer_mutex);
    try {
        // A writer is never freed (another thread may still hold it); one left behind
        // here just waits for lines that no longer come.
        g_writer = new LogWriter(path, std::string(version), limit);
    } catch (...) {
        // No thread to write with: the lines still reach the error stream.
    }
}

void flush_log_file(std::chrono::milliseconds timeout) {
    if (LogWriter* log = writer()) log->flush(timeout);
}

}  // namespace qova
