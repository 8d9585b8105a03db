// Reads a directory and sends it as an HTML listing.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_writer.hpp"

namespace qrlabel::files {

struct DirEntry {
    std::string name;
    bool isDirectory = false;

    bool operator==(const DirEntry&) const = default;
};

// The entries of the open directory `dirFd` ("." and ".." left out), sorted by name in byte
// order. `dirFd` stays open and owned by the caller. A symbolic link counts as a directory
// when it leads to one. Nothing when the directory cannot be read.
std::optional<std::vector<DirEntry>> readDirectory(int dirFd);

// `name` as one path segment of a URL: every byte but the unreserved ones (letters, digits,
// "-._~") and ":" and "@" percent-encoded, so "?", "#", "%", "/", spaces, quotes and
// non-ASCII bytes stay part of the name when a client decodes it.
std::string escapePathSegment(std::string_view name);

// A relative reference to the entry `name` of the current directory: escapePathSegment's
// text, with "./" in front when the name holds a ":", which would otherwise read as the end
// of a scheme. Not HTML-escaped.
std::string formatRelativeReference(std::string_view name);

// One line of a listing: <a href="REF">NAME</a> and a line feed, both escaped for HTML, with "/"
// after both the reference and the name of a directory.
std::string formatListingLine(const DirEntry& entry);

// Sends the listing of `entries` as a 200 HTML page ("text/html; charset=utf-8") holding one
// preformatted block with one link per entry, in the order given. The page goes out line by
// line, so its size is not held in memory.
void writeDirectoryListing(http::ResponseWriter& response, const std::vector<DirEntry>& entries);

}  // namespace qrlabel::files
