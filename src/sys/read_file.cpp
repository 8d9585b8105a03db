#include "sys/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "sys/errno_text.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::sys {
namespace {

// A path with a NUL byte cannot reach the system, and the byte itself would cut the message
// short wherever it is handled as a C string, so the message shows it as the text "\x00".
std::string showPath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    for (const char c : path) {
        if (c == '\0') {
            shown += "\\x00";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string describeFailure(const char* operation, const std::string& path, int errnum) {
    return std::string(operation) + ' ' + showPath(path) + ": " + describeErrno(errnum);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return Result<std::string>::failure(describeFailure("open", path, EINVAL));
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Result<std::string>::failure(describeFailure("open", path, errno));

    // The size is only a first guess: files in /proc report 0, and a file may grow while it
    // is read. One byte more than the size lets the read that sees the end come back at once.
    std::size_t capacity = 8192;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) < std::numeric_limits<std::size_t>::max() / 2) {
        capacity = static_cast<std::size_t>(info.st_size) + 1;
    }
    std::string data(capacity, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t got = ::read(fd.get(), data.data() + used, data.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Result<std::string>::failure(describeFailure("read", path, errno));
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    data.resize(used);
    return Result<std::string>::success(std::move(data));
}

}  // namespace qrlabel::sys
