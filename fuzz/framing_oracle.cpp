#include "framing_oracle.hpp"

#include <llhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "http/request_target.hpp"
#include "llhttp_reading.hpp"
#include "support/copying_forms.hpp"
#include "text/ascii_case.hpp"

namespace qrlabel::fuzz {
namespace {

// Where llhttp stopped reading a request that the service answered, and what surrounds it.
struct Disagreement {
    std::string_view input;
    std::string_view head;  // the service's header block of that request
    int error = 0;          // llhttp's error number
    std::size_t errorAt = 0;  // in input
    bool inBody = false;      // llhttp had read the head: it stopped in the body
    bool bodyRead = false;    // the service read that body to its end
};

std::size_t headOffset(const Disagreement& d) {
    return static_cast<std::size_t>(d.head.data() - d.input.data());
}

bool isWhite(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
    return text;
}

// The comma-separated items of every `name` line of `head`, trimmed, empty ones kept.
std::vector<std::string_view> listItems(std::string_view head, std::string_view name) {
    std::vector<std::string_view> items;
    for (std::size_t at = head.find('\n'); at != std::string_view::npos;) {
        const std::size_t lineStart = at + 1;
        at = head.find('\n', lineStart);
        std::string_view line = head.substr(
            lineStart, at == std::string_view::npos ? std::string_view::npos : at - lineStart);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !text::equalsIgnoringAsciiCase(line.substr(0, colon), name))
            continue;
        std::string_view value = line.substr(colon + 1);
        for (std::size_t comma; (comma = value.find(',')) != std::string_view::npos;) {
            items.push_back(trim(value.substr(0, comma)));
            value.remove_prefix(comma + 1);
        }
        items.push_back(trim(value));
    }
    return items;
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether `line` (its CR LF left off) is a chunk size with extensions, as RFC 9112 writes it.
bool isChunkLineWithExtensions(std::string_view line) {
    std::size_t at = 0;
    const auto skip = [&](auto predicate) {
        const std::size_t from = at;
        while (at < line.size() && predicate(line[at])) ++at;
        return at > from;
    };
    if (!skip([](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return false;
    bool any = false;
    for (;;) {
        skip(isWhite);
        if (at == line.size()) return any;
        if (line[at++] != ';') return false;
        skip(isWhite);
        if (!skip(isTokenChar)) return false;
        any = true;
        skip(isWhite);
        if (at < line.size() && line[at] == '=') {
            ++at;
            skip(isWhite);
            if (at < line.size() && line[at] == '"') {
                for (++at; at < line.size() && line[at] != '"'; ++at) {
                    if (line[at] == '\\' && ++at == line.size()) return false;
                    const auto byte = static_cast<unsigned char>(line[at]);
                    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
                }
                if (at++ >= line.size()) return false;
            } else if (!skip(isTokenChar)) {
                return false;
            }
        }
    }
}

std::string_view requestLine(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Where the service and llhttp are meant to differ: the service accepts a form that RFC 9112
// or RFC 9110 lets a recipient accept and llhttp refuses, or reads on where llhttp stops. A
// difference that no row allows is a finding. After a row's difference llhttp has nothing more
// to say of the connection (but for Upgrade, where it reads on).
struct KnownDifference {
    std::string_view name;
    std::string_view allowedBy;
    bool (*holds)(const Disagreement&);
};

constexpr KnownDifference kKnownDifferences[] = {
    {"it answers a request before its body proves bad, then closes",
     "RFC 9112, section 9.6 (a server may close after any response)",
     [](const Disagreement& d) { return d.inBody && !d.bodyRead; }},
    {"it ignores Upgrade where llhttp stops and hands over the connection",
     "RFC 9110, section 7.8 (a server may ignore Upgrade)",
     // Read on by readRequests; the row names the case.
     [](const Disagreement&) { return false; }},
    {"it accepts unknown and lower-case methods",
     "RFC 9110, section 9.1 (methods are case-sensitive tokens, the set extensible)",
     [](const Disagreement& d) {
         return !d.inBody && d.error == HPE_INVALID_METHOD &&
                d.errorAt - headOffset(d) <= d.head.find(' ');
     }},
    {"it serves HTTP/1.2 to HTTP/1.9 as HTTP/1.1",
     "RFC 9110, section 2.5 (a later minor version is served as the highest one known)",
     [](const Disagreement& d) {
         const std::string_view line = requestLine(d.head);
         return !d.inBody && d.error == HPE_INVALID_VERSION && line.size() >= 8 &&
                line.substr(line.size() - 8, 7) == "HTTP/1." && line.back() >= '2' &&
                line.back() <= '9';
     }},
    {"it accepts a Content-Length repeated with the same value, as in \"34, 34\"",
     "RFC 9110, section 8.6 (a recipient may take a list of equal values as one)",
     [](const Disagreement& d) {
         if (d.inBody ||
             (d.error != HPE_INVALID_CONTENT_LENGTH && d.error != HPE_UNEXPECTED_CONTENT_LENGTH))
             return false;
         const std::vector<std::string_view> items = listItems(d.head, "content-length");
         return items.size() >= 2 && std::all_of(items.begin(), items.end(), [&](auto item) {
                    return item == items.front() && !item.empty() &&
                           item.find_first_not_of("0123456789") == std::string_view::npos;
                });
     }},
    {"it takes a tab in the white space after a Content-Length value, as after any field value",
     "RFC 9110, section 5.5 (a field value leaves out the OWS around it, and OWS is SP or HTAB)",
     [](const Disagreement& d) {
         // llhttp 8 takes spaces there but not a tab; the value must still be digits alone.
         if (d.inBody || d.error != HPE_INVALID_CONTENT_LENGTH || d.errorAt >= d.input.size() ||
             d.input[d.errorAt] != '\t')
             return false;
         const std::size_t lineStart = d.input.rfind('\n', d.errorAt) + 1;
         std::string_view line = d.input.substr(lineStart);
         line = line.substr(0, line.find('\n'));
         if (line.ends_with('\r')) line.remove_suffix(1);
         const std::size_t colon = line.find(':');
         if (colon == std::string_view::npos ||
             !text::equalsIgnoringAsciiCase(line.substr(0, colon), "content-length"))
             return false;
         const std::string_view value = trim(line.substr(colon + 1));
         return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
     }},
    {"it accepts bytes 0x80-0xFF, and others that URI syntax does not allow where they stand "
     "(a '-' in the scheme, a '\"' in the authority), in the request target",
     "RFC 9112, section 3.2 (a server SHOULD, not MUST, refuse an invalid request line)",
     [](const Disagreement& d) {
         // Where the target ends is not in doubt: it holds visible bytes only, or bytes
         // above them, up to the space before the version.
         const std::string_view line = requestLine(d.head);
         const std::size_t start = line.find(' ') + 1;
         const std::size_t end = line.rfind(' ');
         if (d.inBody || d.error != HPE_INVALID_URL || end == std::string_view::npos || end < start)
             return false;
         const std::string_view target = line.substr(start, end - start);
         return std::all_of(target.begin(), target.end(), [](char c) {
             const auto byte = static_cast<unsigned char>(c);
             return byte > 0x20 && byte != 0x7f;
         });
     }},
    {"it accepts chunk extensions that llhttp 8 refuses: white space around a ';', several "
     "extensions with values",
     "RFC 9112, section 7.1.1 (chunk-ext = *( BWS \";\" BWS name [ BWS \"=\" BWS value ] ))",
     [](const Disagreement& d) {
         if (!d.inBody || (d.error != HPE_INVALID_CHUNK_SIZE && d.error != HPE_STRICT) ||
             d.errorAt >= d.input.size())
             return false;
         const std::size_t lineStart = d.input.rfind('\n', d.errorAt - 1) + 1;
         const std::size_t lineEnd = d.input.find("\r\n", d.errorAt);
         return lineEnd != std::string_view::npos &&
                isChunkLineWithExtensions(d.input.substr(lineStart, lineEnd - lineStart));
     }},
    {"it takes empty list items in Transfer-Encoding, as in \"chunked,\"",
     "RFC 9110, section 5.6.1 (a recipient ignores empty list elements)",
     [](const Disagreement& d) {
         if (d.inBody || d.error != HPE_INVALID_TRANSFER_ENCODING) return false;
         std::vector<std::string_view> items = listItems(d.head, "transfer-encoding");
         const auto empty = std::remove(items.begin(), items.end(), std::string_view());
         const bool hadEmpty = empty != items.end();
         items.erase(empty, items.end());
         return hadEmpty && !items.empty() &&
                text::equalsIgnoringAsciiCase(items.back(), "chunked");
     }},
};

const KnownDifference* knownDifference(const Disagreement& disagreement) {
    for (const KnownDifference& row : kKnownDifferences)
        if (row.holds(disagreement)) return &row;
    return nullptr;
}

std::string printable(std::string_view bytes, std::size_t most = 80) {
    std::string out;
    for (const char c : bytes.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            out.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    if (bytes.size() > most) out += "...";
    return out;
}

std::string request(std::size_t index) { return "request " + std::to_string(index) + ": "; }

std::string stopped(const HttpReading& reading) {
    if (reading.error == 0) return "the input ends inside it";
    return "llhttp stops with \"" + reading.reason + "\" at offset " +
           std::to_string(reading.errorAt);
}

// Whether bytes that a head could not be read from name HEAD after their empty lines (CRLF or
// a lone LF, RFC 9112, section 2.2): the answer to them then has no body.
bool opensWithHead(std::string_view bytes) {
    // Written again here rather than taken from the server, whose reading it checks.
    while (bytes.starts_with('\n') || bytes.starts_with("\r\n"))
        bytes.remove_prefix(bytes.front() == '\n' ? 1 : 2);
    return bytes.starts_with("HEAD ");
}

std::optional<std::string> checkResponses(const ServiceRun& run, HttpReading& responses) {
    const std::size_t served = run.served.size();
    const std::uint64_t refusedAt = run.places.empty() ? 0 : run.places.back().end;
    responses = readResponses(run.output, [&](std::size_t i) {
        return i < served ? run.served[i].method == "HEAD"
                          : opensWithHead(run.input.substr(
                                std::min<std::uint64_t>(refusedAt, run.input.size())));
    });
    std::size_t at = 0;
    for (std::size_t i = 0; i < responses.messages.size(); ++i) {
        const HttpMessage& response = responses.messages[i];
        if (!response.complete)
            return "response " + std::to_string(i) + " does not frame: " + stopped(responses) +
                   " of the output, " + printable(run.output.substr(response.start));
        if (response.start != at)
            return "response " + std::to_string(i) + " starts at " +
                   std::to_string(response.start) + ", not where the last ended (" +
                   std::to_string(at) + ")";
        at = response.end;
        if (i + 1 < responses.messages.size() && !response.keepAlive)
            return "response " + std::to_string(i) + " closes the connection, and more follow";
    }
    if (responses.error != 0)
        return "the output does not frame: " + stopped(responses) + ", " +
               printable(run.output.substr(std::min(responses.errorAt, run.output.size())));
    if (at != run.output.size())
        return std::to_string(run.output.size() - at) + " bytes left over after the responses";
    const std::size_t count = responses.messages.size();
    if (count < served)
        return std::to_string(served) + " requests given to the handler, " + std::to_string(count) +
               " responses";
    if (count > served + 1)
        return std::to_string(count - served) +
               " responses after the last handler's, where "
               "the server's own reply ends the connection";
    if (count == served + 1) {
        const unsigned status = responses.messages.back().status;
        if (status != 400 && status != 431 && status != 505)
            return "the server's own reply has status " + std::to_string(status);
        if (!run.places.empty() && !run.places.back().bodyRead)
            return "a reply after request " + std::to_string(served - 1) +
                   ", whose body the service did not read";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> findFramingDifference(const ServiceRun& run) {
    if (run.places.size() != run.served.size())
        return std::to_string(run.places.size()) + " requests placed, " +
               std::to_string(run.served.size()) + " served";
    HttpReading responses;
    if (auto difference = checkResponses(run, responses)) return difference;

    const HttpReading requests = readRequests(run.input);
    for (std::size_t i = 0; i < run.served.size(); ++i) {
        const server::RequestPlace& place = run.places[i];
        const ServedRequest& served = run.served[i];
        const std::string_view head = run.input.substr(place.start, place.headEnd - place.start);
        const auto did = [&] {
            return "the service answered " + printable(served.method) + " " +
                   printable(served.path) +
                   (served.rawQuery.empty() ? "" : "?" + printable(served.rawQuery)) + " from [" +
                   std::to_string(place.start) + ", " + std::to_string(place.headEnd) + ")";
        };
        Disagreement disagreement{run.input, head, requests.error, requests.errorAt};
        if (i >= requests.messages.size() || !requests.messages[i].headDone) {
            if (knownDifference(disagreement) != nullptr) return std::nullopt;
            return request(i) + did() + "; " + stopped(requests) + ", " +
                   printable(run.input.substr(std::min(requests.errorAt, run.input.size()), 40));
        }
        const HttpMessage& read = requests.messages[i];
        const auto llhttpRead = [&] {
            return "llhttp read " + printable(read.method) + " " + printable(read.target) +
                   " from [" + std::to_string(read.start) + ", " + std::to_string(read.headEnd) +
                   ")";
        };
        if (read.start != place.start || read.headEnd != place.headEnd ||
            read.method != served.method)
            return request(i) + did() + "; " + llhttpRead();
        const std::optional<http::TargetParts> parts = http::parseRequestTarget(read.target);
        if (!parts || parts->path != served.path || parts->rawQuery != served.rawQuery)
            return request(i) + did() + "; " + llhttpRead();
        if (!read.complete) {
            disagreement.inBody = true;
            disagreement.bodyRead = place.bodyRead;
            if (knownDifference(disagreement) != nullptr) return std::nullopt;
            if (!place.bodyRead && requests.error == 0) return std::nullopt;  // input ended
            return request(i) + did() + ", its body ending at " + std::to_string(place.end) +
                   "; in its body " + stopped(requests);
        }
        if (!place.bodyRead) {
            // The service read no further; checkResponses saw that it answered nothing more.
            if (i + 1 != run.served.size())
                return request(i) + did() + " and went on without reading its body";
            return std::nullopt;
        }
        if (read.end != place.end)
            return request(i) + did() + ", its body ending at " + std::to_string(place.end) + "; " +
                   llhttpRead() + ", its body of " + std::to_string(read.bodyLength) +
                   " bytes ending at " + std::to_string(read.end);
    }
    // A request that llhttp reads whole after the last one served, on a connection the service
    // kept, must have been answered: by a handler or by the server's own reply.
    const std::size_t next = run.served.size();
    const bool replied = responses.messages.size() > next;
    const bool kept =
        next == 0 || (run.places.back().bodyRead && responses.messages[next - 1].keepAlive);
    if (!replied && kept && next < requests.messages.size() && requests.messages[next].headDone)
        return request(next) + "the service answered nothing; llhttp read " +
               printable(requests.messages[next].method) + " " +
               printable(requests.messages[next].target) + " from [" +
               std::to_string(requests.messages[next].start) + ", " +
               std::to_string(requests.messages[next].headEnd) + ")";
    return std::nullopt;
}

}  // namespace qrlabel::fuzz
