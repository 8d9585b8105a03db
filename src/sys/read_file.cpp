#include "sys/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "sys/errno_text.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::sys {
namespace {

std::string describeFailure(const char* operation, const std::string& path, int errnum) {
    // The path's own bytes, a NUL byte included: the message is counted, not terminated.
    return std::string(operation) + ' ' + path + ": " + describeErrno(errnum);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    return readFileUpTo(path, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string> readFileUpTo(const std::string& path, std::size_t limit) {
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
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const std::size_t most = limit + 1;
    std::string data(std::min(capacity, most), '\0');
    std::size_t used = 0;
    while (used < most) {
        if (used == data.size()) {
            data.resize(data.size() <= most / 2 ? data.size() * 2 : most);
        }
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
