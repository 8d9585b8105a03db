#include "server/request_input.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <string>
#include <thread>

namespace qrlabel::server {
namespace {

// A socket pair whose far end has sent `bytes` and closed its side.
struct FedSocket {
    int ends[2] = {-1, -1};
    std::thread sender;
    // The thread keeps a reference to the caller's string, which must therefore outlive this
    // object.
    explicit FedSocket(const std::string& bytes) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Sends from a thread because the bytes may exceed what the socket buffers; sending them
        // here could block before the test starts to read.
        sender = std::thread([this, &bytes] {
            std::string_view rest = bytes;
            while (!rest.empty()) {
                // May take only part of the rest, hence the loop. MSG_NOSIGNAL turns a closed far
                // end into an error return instead of a SIGPIPE that would end the test process.
                const ssize_t n = ::send(ends[1], rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::shutdown(ends[1], SHUT_WR);
        });
    }
    ~FedSocket() {
        ::shutdown(ends[0], SHUT_RDWR);  // a sender still blocked gives up
        // Joined before the descriptors are closed, so the thread cannot send on a closed or
        // reused number.
        sender.join();
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int socket() const { return ends[0]; }
};

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    // 7 and 26 share no factor, so the pattern runs through all 26 letters before it repeats, and
    // a small shift in the buffer shows as a mismatch.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

// Reads until `size` bytes are pending, the buffer allowed `most`.
void readAll(RequestInput& input, std::size_t size, std::size_t most) {
    // A failed ASSERT leaves only this helper; the calling test goes on with what has been read.
    while (input.pending().size() < size)
        ASSERT_EQ(input.readMore(most), RequestInput::ReadOutcome::read);
}

// Between requests a connection holds no buffer: the first bytes arrive in the caller's
// scratch (or, on a thread with no scratch of its own, in the buffer taken first), and the
// buffer holds them; what did not fit is read after.
TEST(RequestInput, TakesItsBufferOnlyWhenTheFirstBytesArrive) {
    const std::string sent = patterned(3000);
    char scratch[1024];
    const struct {
        const char* name;
        std::span<char> scratch;
        std::size_t capacityWhileWaiting;  // what it holds while waiting for bytes
    } rows[] = {{"into a scratch", scratch, 0},
                {"without a scratch", {}, RequestInput::kIdleCapacity}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FedSocket fed(sent);
        RequestInput input(fed.socket());
        input.releaseIfEmpty();
        EXPECT_EQ(input.capacity(), 0u);
        ASSERT_EQ(input.waitForBytes(row.scratch, 1000), RequestInput::WaitOutcome::ready);
        EXPECT_EQ(input.capacity(), RequestInput::kIdleCapacity);
        ASSERT_FALSE(input.pending().empty());
        EXPECT_LE(input.pending().size(), 1000u);
        EXPECT_EQ(input.pending(), std::string_view(sent).substr(0, input.pending().size()));
        readAll(input, sent.size(), RequestInput::kIdleCapacity);
        EXPECT_EQ(input.pending(), sent);
        input.consume(sent.size());
        input.releaseIfEmpty();
        EXPECT_EQ(input.capacity(), 0u);
        EXPECT_EQ(input.waitForBytes(row.scratch, 1000), RequestInput::WaitOutcome::closed);
        EXPECT_EQ(input.capacity(), row.capacityWhileWaiting);
    }
}

TEST(RequestInput, ShrinksToItsIdleSizeKeepingWhatIsPending) {
    constexpr std::size_t kSent = 100000;
    const std::string sent = patterned(kSent);
    struct Row {
        std::size_t kept;  // pending when the buffer shrinks
        std::size_t capacity;
    };
    const Row rows[] = {
        {0, RequestInput::kIdleCapacity},
        {100, RequestInput::kIdleCapacity},
        {4096, RequestInput::kIdleCapacity},
        {4097, 0},  // 0: as it was
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kept);
        // Declared before the socket and the input, so it is destroyed after the input that points
        // to it.
        SharedBudget budget(1024 * 1024);
        const FedSocket fed(sent);
        RequestInput input(fed.socket(), &budget);
        readAll(input, kSent, 1024 * 1024);
        const std::size_t grown = input.capacity();
        ASSERT_GT(grown, RequestInput::kIdleCapacity);
        EXPECT_EQ(budget.used(), grown - RequestInput::kIdleCapacity);
        // Leaves the last row.kept bytes pending. At 4096 they still fit the idle size; at 4097
        // they do not, and shrinking must leave the buffer alone.
        input.consume(kSent - row.kept);
        input.shrink();
        const std::size_t want = row.capacity == 0 ? grown : row.capacity;
        EXPECT_EQ(input.capacity(), want);
        EXPECT_EQ(budget.used(), want - RequestInput::kIdleCapacity);
        EXPECT_EQ(input.pending(), std::string_view(sent).substr(kSent - row.kept));
        // What comes after the kept bytes still follows them.
        EXPECT_EQ(input.readMore(1024 * 1024), RequestInput::ReadOutcome::closed);
    }
}

TEST(RequestInput, GrowsInStepsUpToItsBoundAndWithinTheBudget) {
    constexpr std::size_t kMost = 1024 * 1024 + 4096 + 1;
    // The 100 bytes beyond the bound keep data waiting, so the last outcome is full and not
    // closed.
    const std::string sent = patterned(kMost + 100);
    struct Row {
        const char* name;
        // Exactly what the last allowed step costs: growing to 16 KiB charges 16384 - 4096 =
        // 12288, and the next step is then refused.
        std::size_t budget;
        std::size_t pendingAtTheEnd;
        RequestInput::ReadOutcome last;
    };
    const Row rows[] = {
        // 4 KiB, 16 KiB, 64 KiB, 256 KiB, then the bound itself.
        {"the whole bound", 1024 * 1024 + 1, kMost, RequestInput::ReadOutcome::full},
        {"up to 256 KiB", 256 * 1024 - 4096, 256 * 1024, RequestInput::ReadOutcome::overBudget},
        {"up to 16 KiB", 16 * 1024 - 4096, 16 * 1024, RequestInput::ReadOutcome::overBudget},
        {"4 KiB take nothing from it", 0, 4096, RequestInput::ReadOutcome::overBudget},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SharedBudget budget(row.budget);
        const FedSocket fed(sent);
        RequestInput input(fed.socket(), &budget);
        RequestInput::ReadOutcome outcome;
        // Ends at the first outcome other than read; the checks below then see the buffer at its
        // final size.
        while ((outcome = input.readMore(kMost)) == RequestInput::ReadOutcome::read) {
        }
        EXPECT_EQ(outcome, row.last);
        EXPECT_EQ(input.pending(), std::string_view(sent).substr(0, row.pendingAtTheEnd));
        EXPECT_EQ(input.capacity(), row.pendingAtTheEnd);
        EXPECT_EQ(budget.used(), row.pendingAtTheEnd - RequestInput::kIdleCapacity);
    }
}

}  // namespace
}  // namespace qrlabel::server
