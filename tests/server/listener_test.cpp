/*
 * Checks the rules for a failing accept: which errors are retried at once, retried after a wait or
 * end the loop, and how the wait grows and is printed. Also checks the lower-case error texts.
 */
#include "server/listener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sys/errno_text.hpp"

namespace qrlabel::server {
namespace {

TEST(AcceptBackoff, DoublesFrom5msUpTo1s) {
    std::vector<std::string> texts;
    // Zero stands for no wait so far; the first step from it gives 5ms.
    std::chrono::milliseconds delay{0};
    // Eleven steps pass the cap: the eighth gives 640ms, the ninth would be 1280ms but is held at
    // 1s, and the last two show that it stays there.
    for (int i = 0; i < 11; ++i) {
        delay = nextAcceptDelay(delay);
        texts.push_back(formatDelay(delay));
    }
    const std::vector<std::string> want = {"5ms",   "10ms",  "20ms", "40ms", "80ms", "160ms",
                                           "320ms", "640ms", "1s",   "1s",   "1s"};
    EXPECT_EQ(texts, want);
    // A value that is not a whole number of seconds keeps its fraction.
    EXPECT_EQ(formatDelay(std::chrono::milliseconds(1500)), "1.5s");
}

TEST(AcceptBackoff, ClassifiesAcceptErrors) {
    struct Row {
        const char* name;
        int error;
        AcceptFailure want;
    };
    const Row rows[] = {
        {"interrupted", EINTR, AcceptFailure::retryNow},
        {"client gone before accept", ECONNABORTED, AcceptFailure::retryNow},
        {"pending network error", EHOSTUNREACH, AcceptFailure::retryNow},
        {"too many open files", EMFILE, AcceptFailure::retryAfterWait},
        {"file table full", ENFILE, AcceptFailure::retryAfterWait},
        {"no buffer space", ENOBUFS, AcceptFailure::retryAfterWait},
        {"no memory", ENOMEM, AcceptFailure::retryAfterWait},
        {"bad descriptor", EBADF, AcceptFailure::stop},
        {"not listening", EINVAL, AcceptFailure::stop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classifyAcceptError(row.error), row.want);
    }
}

TEST(AcceptBackoff, DescribesErrorsInLowerCase) {
    EXPECT_EQ(sys::describeErrno(EADDRINUSE), "address already in use");
    EXPECT_EQ(sys::describeErrno(EMFILE), "too many open files");
}

}  // namespace
}  // namespace qrlabel::server
