#include "log/dated_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qrlabel::log {
namespace {

// Descriptor 2 is `fd` (or closed, for -1) until destruction, which puts the old one back.
class StderrTo {
public:
    explicit StderrTo(int fd) : saved_(::dup(STDERR_FILENO)) {
        if (fd < 0) {
            ::close(STDERR_FILENO);
        } else {
            ::dup2(fd, STDERR_FILENO);
        }
    }
    StderrTo(const StderrTo&) = delete;
    StderrTo& operator=(const StderrTo&) = delete;
    ~StderrTo() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// All that logLine calls in `body` write, read from a file in memory.
template <typename Body>
std::string captured(Body body) {
    const int file = ::memfd_create("log-test", MFD_CLOEXEC);
    {
        const StderrTo to(file);
        body();
    }
    std::string text;
    char chunk[65536];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(file, chunk, sizeof chunk, offset)) > 0; offset += n)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(file);
    return text;
}

// Reads from `fd` until `count` bytes have come or none come for 10 s (a writer that gave up).
std::string readUpTo(int fd, std::size_t count) {
    std::string text;
    std::vector<char> chunk(65536);
    while (text.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10'000) <= 0) break;
        const ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), count - text.size()));
        if (n <= 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// The message of one dated line ("YYYY/MM/DD HH:MM:SS message\n", the message without a line
// feed), or nothing when `line` is not one. By hand: std::regex recurses once per character.
std::optional<std::string> messageOf(const std::string& line) {
    constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < kShape.size() + 1 || line.back() != '\n') return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool fits = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i]))
                                           : line[i] == kShape[i];
        if (!fits) return std::nullopt;
    }
    std::string message = line.substr(kShape.size(), line.size() - kShape.size() - 1);
    if (message.find('\n') != std::string::npos) return std::nullopt;
    return message;
}

// The lines of `text`, each with its line feed.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    return lines;
}

TEST(FormatLogLine, PadsEachFieldAndMakesEveryMessageOneLine) {
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
        std::string message;
        std::string want;
    };
    const Row rows[] = {
        {"single digits padded", 2027, 1, 2, 3, 4, 5, "m", "2027/01/02 03:04:05 m\n"},
        {"largest fields, leap second", 2026, 12, 31, 23, 59, 60, "", "2026/12/31 23:59:60 \n"},
        {"year padded to four digits", 999, 10, 10, 0, 0, 0, "y", "0999/10/10 00:00:00 y\n"},
        {"line feed inside", 2027, 1, 2, 3, 4, 5, "a\nb", "2027/01/02 03:04:05 a\\nb\n"},
        {"line break at the end", 2027, 1, 2, 3, 4, 5, "done\r\n",
         "2027/01/02 03:04:05 done\\r\\n\n"},
        {"other bytes unchanged", 2027, 1, 2, 3, 4, 5, std::string("\t\xff\0\x7f", 4),
         std::string("2027/01/02 03:04:05 \t\xff\0\x7f\n", 25)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::tm time{};
        time.tm_year = row.year - 1900;
        time.tm_mon = row.month - 1;
        time.tm_mday = row.day;
        time.tm_hour = row.hour;
        time.tm_min = row.minute;
        time.tm_sec = row.second;
        EXPECT_EQ(formatLogLine(time, row.message), row.want);
    }
}

// The local time comes from the time zone; the expected text is made from UTC and the zone's
// offset, without localtime.
TEST(LogLine, DatesTheLineWithTheLocalTimeNow) {
    struct Row {
        const char* name;
        const char* zone;  // POSIX TZ: the offset is what is added to local time to give UTC
        int offsetSeconds;
    };
    const Row rows[] = {
        {"UTC", "UTC0", 0},
        {"east, with minutes", "QRA-05:45", 5 * 3600 + 45 * 60},
        {"far east, the next day for part of it", "QRB-14", 14 * 3600},
        {"west, the day before for part of it", "QRC+11", -11 * 3600},
    };
    const char* oldZone = std::getenv("TZ");
    const std::optional<std::string> savedZone =
        oldZone ? std::optional<std::string>(oldZone) : std::nullopt;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::setenv("TZ", row.zone, 1);
        ::tzset();
        const std::time_t before = std::time(nullptr);
        const std::string line = captured([] { logLine("dated"); });
        const std::time_t after = std::time(nullptr);
        std::vector<std::string> wants;
        for (std::time_t t = before; t <= after; ++t) {
            const std::time_t shifted = t + row.offsetSeconds;
            std::tm utc{};
            ::gmtime_r(&shifted, &utc);
            char text[64];
            std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S dated\n", &utc);
            wants.emplace_back(text);
        }
        EXPECT_NE(std::find(wants.begin(), wants.end(), line), wants.end())
            << line << " is not " << wants.front();
    }
    if (savedZone) {
        ::setenv("TZ", savedZone->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(LogLine, WritesOneLinePerMessage) {
    const std::vector<std::string> messages = {"first", "", "two\nlines", "last"};
    const std::string text = captured([&] {
        for (const std::string& message : messages) logLine(message);
    });
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), messages.size()) << text;
    const std::vector<std::string> want = {"first", "", "two\\nlines", "last"};
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(messageOf(lines[i]), want[i]);
}

void ignoreSignal(int) {}

// A pipe that nobody reads fills up; the writer then waits, and each signal interrupts the
// wait: with nothing written yet by that call (EINTR), or after part of the line (a short
// write). The whole line still arrives once the pipe is read.
TEST(LogLine, FinishesWritesThatSignalsInterruptOrCutShort) {
    struct sigaction handler {};
    handler.sa_handler = ignoreSignal;  // no SA_RESTART: blocked writes return early
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old), 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const auto capacity = static_cast<std::size_t>(::fcntl(fds[1], F_GETPIPE_SZ));
    // Filled before the line is logged, so that its first write waits.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(capacity, '-');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(fds[1], filler.data(), filler.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    ::fcntl(fds[1], F_SETFL, 0);

    const std::string message(3 * capacity, 'x');
    const std::size_t lineSize = formatLogLine(std::tm{}, message).size();
    std::string text;
    {
        const StderrTo to(fds[1]);
        std::thread writer([&] { logLine(message); });
        for (int i = 0; i < 20; ++i) {
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Read a little at a time, interrupting the writer between reads, so that some of its
        // writes have written part of what they were given.
        while (text.size() < filled + lineSize) {
            const std::size_t left = filled + lineSize - text.size();
            const std::string piece = readUpTo(fds[0], std::min(left, capacity / 4));
            if (piece.empty()) break;
            text += piece;
            ::pthread_kill(writer.native_handle(), SIGUSR1);
        }
        writer.join();
    }
    ::close(fds[1]);
    text += readUpTo(fds[0], std::string::npos);
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_GE(text.size(), filled);
    EXPECT_EQ(text.find_first_not_of('-'), filled);
    const std::string line = text.substr(filled);
    EXPECT_EQ(line.size(), lineSize);
    EXPECT_TRUE(messageOf(line) == message) << "the line is cut or broken";
}

// Lines longer than a pipe holds go out in several writes; another thread's line must not
// come in between.
TEST(LogLine, KeepsLongLinesFromThreadsApart) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::future<std::string> read =
        std::async(std::launch::async, [fd = fds[0]] { return readUpTo(fd, std::string::npos); });
    {
        const StderrTo to(fds[1]);
        std::vector<std::thread> threads;
        for (char letter = 'a'; letter < 'e'; ++letter) {
            threads.emplace_back([letter] {
                for (int i = 0; i < 8; ++i) logLine(std::string(200'000, letter));
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    ::close(fds[1]);
    const std::string text = read.get();
    ::close(fds[0]);
    const std::vector<std::string> lines = linesOf(text);
    EXPECT_EQ(lines.size(), 32u);
    for (const std::string& line : lines) {
        const std::optional<std::string> message = messageOf(line);
        ASSERT_TRUE(message.has_value()) << line.substr(0, 40);
        EXPECT_EQ(*message, std::string(200'000, (*message)[0])) << "lines interleaved";
    }
}

// A failed write loses that line and nothing else: logLine returns, and the next line, on a
// standard error that works again, is whole and alone.
TEST(LogLine, GoesOnWhenStandardErrorFails) {
    struct Row {
        const char* name;
        int (*open)();  // the descriptor standard error is to be; -1 for closed
    };
    const Row rows[] = {
        {"full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"closed descriptor", [] { return -1; }},
        {"pipe whose reader is gone",
         [] {
             int fds[2];
             if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
             ::close(fds[0]);
             return fds[1];
         }},
    };
    // As the service does: a write to a pipe without reader fails rather than ends the process.
    const auto oldPipeAction = std::signal(SIGPIPE, SIG_IGN);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = row.open();
        {
            const StderrTo to(fd);
            std::future<void> done = std::async(
                std::launch::async, [] { logLine("lost " + std::string(100'000, 'l')); });
            if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << "logLine did not return";
                std::_Exit(1);  // its thread is stuck in logLine
            }
        }
        if (fd >= 0) ::close(fd);
        const std::string text = captured([] { logLine("next"); });
        EXPECT_EQ(linesOf(text).size(), 1u) << text.substr(0, 80);
        EXPECT_EQ(messageOf(text), "next");
    }
    std::signal(SIGPIPE, oldPipeAction);
}

}  // namespace
}  // namespace qrlabel::log
