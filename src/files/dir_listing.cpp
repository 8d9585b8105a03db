/*
 * Turns an open directory into a sorted list and that list into an HTML page of links.
 * readDirectory collects and sorts every entry before returning, so a failed read is known before
 * any of a page is sent. Names stay raw in DirEntry; each is percent-encoded for the link and
 * HTML-escaped for display only when its line is built.
 */
#include "files/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "text/html_escape.hpp"
#include "text/percent_encoding.hpp"

namespace qrlabel::files {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isDirectoryEntry(DIR* dir, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    // Some file systems report no type, and a link's own type says nothing of its target, so both
    // need a stat that follows links. A dangling link counts as no directory.
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::vector<DirEntry>> readDirectory(int dirFd) {
    // The directory stream takes its descriptor over, so it gets a copy of its own, read from
    // the start.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    // A failed fdopendir does not take the descriptor over, so it is closed by hand here;
    // afterwards DirCloser closes stream and descriptor together.
    if (!dir) {
        ::close(copy);
        return std::nullopt;
    }
    ::rewinddir(dir.get());

    std::vector<DirEntry> entries;
    while (true) {
        // readdir returns null both at the end and on error; only errno tells them apart. It is
        // cleared on every pass because the stat in isDirectoryEntry may have set it.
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

std::string escapePathSegment(std::string_view name) {
    return text::percentEncode(
        name, [](unsigned char c) { return text::isUnreserved(c) || c == ':' || c == '@'; });
}

std::string formatRelativeReference(std::string_view name) {
    const bool looksLikeScheme = name.find(':') != std::string_view::npos;
    return (looksLikeScheme ? "./" : "") + escapePathSegment(name);
}

std::string formatListingLine(const DirEntry& entry) {
    const char* slash = entry.isDirectory ? "/" : "";
    return "<a href=\"" + text::escapeHtml(formatRelativeReference(entry.name)) + slash + "\">" +
           text::escapeHtml(entry.name) + slash + "</a>\n";
}

void writeDirectoryListing(http::ResponseWriter& response, const std::vector<DirEntry>& entries) {
    response.header().set(beast::http::field::content_type, "text/html; charset=utf-8");
    response.writeHeader(beast::http::status::ok);
    if (!response.write("<!doctype html>\n<meta charset=\"utf-8\">\n"
                        "<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"))
        return;
    for (const DirEntry& entry : entries)
        if (!response.write(formatListingLine(entry))) return;
    response.write("</pre>\n");
}

}  // namespace qrlabel::files
