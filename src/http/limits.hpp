// Every bound on what one connection, or all of them together, may make the service hold.

#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

// One header for all of them, in http/ because every folder that serves requests (server/,
// files/, page/) builds on http/ and none may include from server/. What one connection may
// cost is read here: the sum is at the end.
namespace qrlabel::http {

// The request line and headers of one request may take this many bytes: many times what a
// browser sends, and still small beside the device's memory.
inline constexpr std::uint32_t kMaxHeaderBytes = 1024 * 1024;
// Read beyond kMaxHeaderBytes before a block counts as too large (431): a block at the limit
// is never refused for the few bytes (an empty line, a line end) read with it.
inline constexpr std::uint32_t kHeaderSlack = 4096;
// The most one header block holds in a connection's input buffer, empty lines before it
// included; bytes held while a body is discarded (a chunk-size line, the trailer section)
// are bounded by the same figure.
inline constexpr std::size_t kHeaderBlockBytes = kMaxHeaderBytes + kHeaderSlack;

// A field that a handler reads, its lines joined by ", ", may take this many bytes: what
// Beast keeps of one field value at most.
inline constexpr std::size_t kMaxJoinedFieldBytes = 65533;

// The longest Location a redirect sends: as long as a header block may be, so a redirect
// that only adds to the path or keeps the query is answered whatever the target's length.
// Only escaping makes a location longer than its target (a byte becomes "%XX", up to three
// times): such a target gets 414 instead, so a connection never holds a location of several
// mebibytes. Browsers escape such bytes themselves, so what they send never grows.
inline constexpr std::size_t kMaxLocationBytes = kHeaderBlockBytes;

// A Location as long as that is never made whole: it goes out in pieces of at most this many
// bytes, made from the request's own path and query as they are sent (http/location.hpp).
inline constexpr std::size_t kLocationPieceBytes = 4096;

// More ranges than this in one Range header, and the header is ignored (the whole file is
// sent): no client needs more, and each range costs a part header and a send.
inline constexpr std::size_t kMaxRanges = 100;

// A connection's input buffer between requests, and the part of a request's head that draws
// on no budget: an ordinary request fits in it whole.
inline constexpr std::size_t kIdleCapacity = 4 * 1024;

// What all connections together may hold for request bytes above kIdleCapacity each: a
// connection's own bounds keep one client from taking the device's memory, this keeps a
// hundred of them from doing it together. A 128 MiB device keeps most of its memory.
inline constexpr std::size_t kRequestBudgetBytes = 16 * 1024 * 1024;

// Body bytes of a response gathered before its headers go out: a response that ends within
// it gets a Content-Length, a longer one goes out in pieces of this size.
inline constexpr std::size_t kBodyBufferBytes = 2048;

// A file copied through user space (where sendfile() cannot take it) goes in pieces of this
// size: few system calls, little memory.
inline constexpr std::size_t kFileCopyBytes = 16 * 1024;

// The identifier file that the page shows is read up to this many bytes and one more. A
// longer file would give a payload of more than 65535 bytes unless over 64 KiB of it were
// white space at its ends, and no QR code can count that many characters in one segment,
// which is the reply such a file gets; a device node or a runaway file cannot take more
// memory than this.
inline constexpr std::size_t kMaxIdentifierFileBytes = 128 * 1024;

// When a connection ends with input unread, what the client still sends is read and dropped
// for this long and this many bytes at most, so that it reads the reply before the close
// rather than a reset; the reads go through a small scratch buffer and hold nothing.
inline constexpr std::chrono::milliseconds kLingerTime{500};
inline constexpr std::size_t kLingerBytes = 1024 * 1024;

// Stack of each connection's thread. Only the pages a request touches take memory (about
// 8 KiB for an idle connection); the size bounds the address space each connection takes on
// a 32-bit system.
inline constexpr std::size_t kRequestStackBytes = 128 * 1024;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps some 900 KiB of state per thread in static TLS, which glibc carves
// out of a stack that we map ourselves: without room for it no thread would start.
inline constexpr std::size_t kConnectionStackSize = kRequestStackBytes + 1024 * 1024;
#else
inline constexpr std::size_t kConnectionStackSize = kRequestStackBytes;
#endif

// What one connection may make the service hold above its idle size, whatever the client
// sends: the figure the service is tested against (tests/integration/hostile_clients_test).
inline constexpr std::size_t kMostPerConnectionBytes = 2 * 1024 * 1024;

// The most one connection holds while it reads a request's head, the largest moment for any
// client: its stack; its input buffer at the one growth step to kHeaderBlockBytes, while the
// old buffer (at most half as large, server/request_input.hpp) is still held; and the response
// buffer and file-copy piece of the request before, which are gone by then but counted all the
// same. Once the head is parsed, the buffer goes back to kIdleCapacity or is handed over to the
// request, and the copies the request makes (the fields its handler reads, a target copied out of
// the buffer, both taken from the block and together no larger) are drawn from kRequestBudgetBytes,
// which all connections share.
inline constexpr std::size_t kConnectionWorstCaseBytes = kRequestStackBytes + kHeaderBlockBytes +
                                                         kHeaderBlockBytes / 2 + kBodyBufferBytes +
                                                         kFileCopyBytes;
static_assert(kConnectionWorstCaseBytes <= kMostPerConnectionBytes,
              "one connection could hold more than the service promises");
// The most one connection holds while a request is served. No handler copies a long path: it
// is decoded where the target is held, the router checks it clean where it is, a redirect's
// Location goes out in pieces made as they are sent (a few of kLocationPieceBytes at a time,
// escaped for HTML too in a redirect's body), cleaning a path on the way takes one bit per byte
// of it, and the file server refuses a name of PATH_MAX bytes or more, which the system would
// refuse too, before it makes the file name. So serving holds the request once, a bit per byte
// of it and a few small pieces: less than reading its head did.
inline constexpr std::size_t kServingWorstCaseBytes =
    kRequestStackBytes + kHeaderBlockBytes + kHeaderBlockBytes / 8 + kBodyBufferBytes +
    kFileCopyBytes + 8 * kLocationPieceBytes + PATH_MAX;
static_assert(kServingWorstCaseBytes <= kConnectionWorstCaseBytes,
              "serving a request could hold more than reading it");
// One request whose head fills its block can always be served while no other holds the
// budget: the buffer it was read into, and copies of as much again.
static_assert(2 * kHeaderBlockBytes <= kRequestBudgetBytes);

}  // namespace qrlabel::http
