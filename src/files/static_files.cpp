#include "files/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>

#include "files/byte_ranges.hpp"
#include "files/conditional.hpp"
#include "files/content_type.hpp"
#include "files/dir_listing.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/plain_text_reply.hpp"
#include "http/redirect.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::files {
namespace {

constexpr std::string_view kIndexName = "index.html";

// A regular file up to this size is read whole into memory and written as body bytes, which
// then leave with the headers in one send: 6 system calls for a request (read it, open, fstat,
// the one read, the send, close) where sendfile() would take a read for the sniffing and a
// send of its own. It takes the place of the file-copy piece that a connection's bound
// counts (http/limits.hpp), which such a response never uses. Larger files, and every range
// request, go out through writeFile().
constexpr std::uint64_t kReadWholeBytes = 16 * 1024;
static_assert(kReadWholeBytes <= http::kFileCopyBytes);

// A 301 of headers alone to `location`, relative to the requested path, the query kept.
void movedTo(http::ResponseWriter& response, const http::Request& request,
             std::string_view location) {
    http::redirect(response, request, {.lead = location}, beast::http::status::moved_permanently,
                   http::RedirectBody::none);
}

// The last segment of a path that may end in one slash.
std::string_view baseName(std::string_view path) {
    // "/docs/a/" and "/docs/a" both give "a", and "/" gives an empty name. The result points into
    // `path`.
    if (path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The router cleans paths before they get here; this guards the root should that change.
bool namesSomethingBelowRoot(std::string_view rest) {
    // open takes a C string, which would end at the NUL and name something other than the path
    // checked here.
    if (rest.find('\0') != std::string_view::npos) return false;
    while (true) {
        const std::size_t slash = rest.find('/');
        // Only a whole segment counts: "a/../b" is refused at its second segment, while "a..b"
        // passes. For the last segment `slash` is npos, and substr takes all that is left.
        if (rest.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

// A field the parser kept for this handler, or nothing when it is absent or empty.
std::optional<std::string_view> fieldValue(const http::Request& request, beast::http::field name) {
    const std::optional<std::string_view> value = request.field(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// A file's content type, or why it could not be found.
struct FoundType {
    std::string_view type;  // empty when the file's first bytes could not be read
    int readError = 0;      // then the errno value of that read
};

// Reads up to `count` bytes of `fd` from its start into `out`, stopping early at its end.
// The count read, or -1 with errno set.
ssize_t readFromStart(int fd, char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The type named by the file's extension, else the type its first bytes suggest.
FoundType findContentType(int fd, std::string_view name) {
    if (const std::string_view byName = contentTypeForName(name); !byName.empty()) return {byName};
    char head[kSniffLength];
    const ssize_t got = readFromStart(fd, head, sizeof head);
    if (got < 0) return {{}, errno};
    return {sniffContentType(std::string_view(head, static_cast<std::size_t>(got)))};
}

// A regular file of at most kReadWholeBytes, with status 200: read once before the headers,
// so that the same bytes give the sniffed type and leave with the headers in one send. A file
// that shrank since fstat() is sent as far as it now goes, under that length, rather than cut
// short under its old one.
void sendWholeSmallFile(http::ResponseWriter& response, int fd, std::uint64_t size,
                        std::string_view name) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : readFromStart(fd, bytes.data(), bytes.size());
    if (got < 0) {
        const int error = errno;
        http::writeErrorReply(response, {.status = statusForOpenError(error)});
        return;
    }
    bytes.resize(static_cast<std::size_t>(got));
    std::string_view type = contentTypeForName(name);
    if (type.empty()) type = sniffContentType(std::string_view(bytes).substr(0, kSniffLength));
    response.header().set(beast::http::field::accept_ranges, "bytes");
    response.header().set(beast::http::field::content_type, type);
    response.header().set(beast::http::field::content_length, std::to_string(bytes.size()));
    response.writeHeader(beast::http::status::ok);
    if (!bytes.empty()) response.write(bytes);
}

std::string makeBoundary() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> word;
    // Three 32-bit words of eight hex digits each make 24 characters, plus the closing NUL.
    char text[25];
    std::snprintf(text, sizeof text, "%08x%08x%08x", word(device), word(device), word(device));
    return text;
}

void setContentLength(http::ResponseWriter& response, std::uint64_t length) {
    response.header().set(beast::http::field::content_length, std::to_string(length));
}

void sendRanges(http::ResponseWriter& response, int fd, std::uint64_t size,
                std::string_view contentType, const std::vector<ByteRange>& ranges) {
    if (ranges.size() == 1) {
        response.header().set(beast::http::field::content_type, contentType);
        response.header().set(beast::http::field::content_range,
                              formatContentRange(ranges[0], size));
        setContentLength(response, ranges[0].length);
        response.writeHeader(beast::http::status::partial_content);
        response.writeFile(fd, ranges[0].first, ranges[0].length);
        return;
    }
    const std::string boundary = makeBoundary();
    response.header().set(beast::http::field::content_type,
                          "multipart/byteranges; boundary=" + boundary);
    // The length is announced before the parts are sent, so multipartLength must count exactly
    // what follows: for each range its head, its bytes and a line break, then the closing line.
    setContentLength(response, multipartLength(boundary, contentType, ranges, size));
    response.writeHeader(beast::http::status::partial_content);
    for (const ByteRange& range : ranges) {
        if (!response.write(formatMultipartPartHead(boundary, contentType, range, size)) ||
            !response.writeFile(fd, range.first, range.length) || !response.write("\r\n"))
            return;
    }
    response.write(formatMultipartClose(boundary));
}

void serveFile(http::ResponseWriter& response, const http::Request& request, int fd,
               const struct stat& st, std::string_view name) {
    const std::int64_t mtime = st.st_mtim.tv_sec;
    const std::optional<std::int64_t> lastModified =
        mtime == 0 ? std::nullopt : std::optional<std::int64_t>(mtime);
    const ConditionalHeaders conditions{
        .ifMatch = fieldValue(request, beast::http::field::if_match),
        .ifNoneMatch = fieldValue(request, beast::http::field::if_none_match),
        .ifModifiedSince = fieldValue(request, beast::http::field::if_modified_since),
        .ifUnmodifiedSince = fieldValue(request, beast::http::field::if_unmodified_since),
        .ifRange = fieldValue(request, beast::http::field::if_range),
    };
    const beast::http::verb method = request.method();
    const bool isGetOrHead = method == beast::http::verb::get || method == beast::http::verb::head;

    const Precondition precondition = evaluatePreconditions(conditions, isGetOrHead, lastModified);
    if (precondition == Precondition::failed) {
        http::writeErrorReply(
            response, {.status = beast::http::status::precondition_failed, .headersOnly = true});
        return;
    }
    if (lastModified)
        response.header().set(beast::http::field::last_modified,
                              http::formatHttpDate(*lastModified));
    if (precondition == Precondition::notModified) {
        response.writeHeader(beast::http::status::not_modified);
        return;
    }

    const auto size = static_cast<std::uint64_t>(st.st_size);
    RangeRequest ranges;
    const std::optional<std::string_view> rangeField = request.field(beast::http::field::range);
    if (rangeField && isRangeHonoured(conditions.ifRange, lastModified))
        ranges = parseRangeHeader(*rangeField, size);
    if (ranges.outcome == RangeRequest::Outcome::unsatisfiable) {
        const std::string unsatisfied = "bytes */" + std::to_string(size);
        http::writeErrorReply(response,
                              {.status = beast::http::status::range_not_satisfiable,
                               .extra = {{beast::http::field::content_range, unsatisfied}}});
        return;
    }

    if (ranges.outcome != RangeRequest::Outcome::partial && S_ISREG(st.st_mode) &&
        size <= kReadWholeBytes) {
        sendWholeSmallFile(response, fd, size, name);
        return;
    }
    const FoundType contentType = findContentType(fd, name);
    if (contentType.readError != 0) {
        http::writeErrorReply(response, {.status = statusForOpenError(contentType.readError)});
        return;
    }
    response.header().set(beast::http::field::accept_ranges, "bytes");
    if (ranges.outcome == RangeRequest::Outcome::partial) {
        sendRanges(response, fd, size, contentType.type, ranges.ranges);
        return;
    }
    response.header().set(beast::http::field::content_type, contentType.type);
    setContentLength(response, size);
    response.writeHeader(beast::http::status::ok);
    if (size > 0) response.writeFile(fd, 0, size);
}

void serveDirectory(http::ResponseWriter& response, const http::Request& request, int fd) {
    sys::UniqueFd index(::openat(fd, kIndexName.data(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (index && ::fstat(index.get(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        serveFile(response, request, index.get(), st, kIndexName);
        return;
    }
    const auto entries = readDirectory(fd);
    if (!entries) {
        http::writeErrorReply(response, {.status = beast::http::status::internal_server_error});
        return;
    }
    writeDirectoryListing(response, *entries);
}

}  // namespace

http::ReplyStatus statusForOpenError(int errnum) {
    switch (errnum) {
        case ENOENT:
        case ENOTDIR:
            return beast::http::status::not_found;
        case EACCES:
        case EPERM:
            return beast::http::status::forbidden;
        default:
            return beast::http::status::internal_server_error;
    }
}

void serveStaticFiles(http::ResponseWriter& response, const http::Request& request,
                      const std::string& root, std::string_view prefix) {
    const std::string_view path = request.path;
    if (path.ends_with("/index.html")) {
        movedTo(response, request, "./");
        return;
    }
    if (!path.starts_with(prefix) || !namesSomethingBelowRoot(path.substr(prefix.size()))) {
        http::writeErrorReply(response, {.status = beast::http::status::not_found});
        return;
    }
    std::string_view name = path.substr(prefix.size());
    while (name.ends_with('/')) name.remove_suffix(1);

    // The system refuses a name of PATH_MAX bytes or more (ENAMETOOLONG) before it looks at
    // any of it; refused here the same, such a name is never copied.
    const std::size_t fsPathSize = root.size() + (name.empty() ? 0 : 1 + name.size());
    if (fsPathSize >= PATH_MAX) {
        http::writeErrorReply(response, {.status = statusForOpenError(ENAMETOOLONG)});
        return;
    }
    std::string fsPath = root;
    if (!name.empty()) fsPath.append("/").append(name);
    const sys::UniqueFd fd(::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        http::writeErrorReply(response, {.status = statusForOpenError(errno)});
        return;
    }

    const bool isDirectory = S_ISDIR(st.st_mode);
    if (isDirectory && !path.ends_with('/')) {
        movedTo(response, request, formatRelativeReference(baseName(path)) + "/");
        return;
    }
    if (!isDirectory && path.ends_with('/')) {
        movedTo(response, request, "../" + escapePathSegment(baseName(path)));
        return;
    }
    if (isDirectory) {
        serveDirectory(response, request, fd.get());
        return;
    }
    serveFile(response, request, fd.get(), st, baseName(path));
}

}  // namespace qrlabel::files
