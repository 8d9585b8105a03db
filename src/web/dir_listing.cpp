/*
 * Reads a directory into a list sorted by name and writes it as an HTML page of links.
 * readDirectory collects and classifies the entries, and writeDirectoryListing sends one line for
 * each. A name is escaped twice on its way into a link, percent-encoding first and HTML escaping
 * second, while the visible text gets only the second.
 */
#include "web/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace qrlabel::web {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Symbolic links are followed, so a link to a directory counts as one. An entry that fstatat
// cannot examine, such as a dangling link, counts as no directory but still stays in the list.
bool isDirectoryEntry(DIR* dir, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::vector<DirEntry>> readDirectory(int dirFd) {
    // The directory stream takes its descriptor over, so it gets a copy of its own, read from
    // the start.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    // A failed fdopendir leaves the descriptor with us, so it is closed here; after a success,
    // DirCloser closes it with the stream.
    if (!dir) {
        ::close(copy);
        return std::nullopt;
    }
    ::rewinddir(dir.get());

    std::vector<DirEntry> entries;
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared in each round because isDirectoryEntry may have set it. On an error the
        // partial list is dropped.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::nullopt;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), isDirectoryEntry(dir.get(), *entry)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string escapePathSegment(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Where char is signed, a byte from 0x80 up would give a negative index into kHex; as
        // unsigned, 0xE9 becomes %E9.
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte) || c == ':' || c == '@') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// escapePathSegment keeps a colon, so a browser would read a:b as a reference with scheme a; ./a:b
// stays a path.
std::string formatRelativeReference(std::string_view name) {
    const bool looksLikeScheme = name.find(':') != std::string_view::npos;
    return (looksLikeScheme ? "./" : "") + escapePathSegment(name);
}

std::string formatListingLine(const DirEntry& entry) {
    const char* slash = entry.isDirectory ? "/" : "";
    return "<a href=\"" + escapeHtml(formatRelativeReference(entry.name)) + slash + "\">" +
           escapeHtml(entry.name) + slash + "</a>\n";
}

void writeDirectoryListing(ResponseWriter& response, const std::vector<DirEntry>& entries) {
    response.header().set(http::field::content_type, "text/html; charset=utf-8");
    response.writeHeader(http::status::ok);
    if (!response.write("<!doctype html>\n<meta charset=\"utf-8\">\n"
                        "<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"))
        return;
    for (const DirEntry& entry : entries)
        if (!response.write(formatListingLine(entry))) return;
    response.write("</pre>\n");
}

}  // namespace qrlabel::web
