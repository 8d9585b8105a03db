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
// sends, and what a page request may, the longest query and identifier file included: the
// figures the service is tested against (tests/integration/hostile_clients_test).
inline constexpr std::size_t kMostPerConnectionBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMostPerPageRequestBytes = 3 * 1024 * 1024;

// The most one connection holds while it reads a request's head, the largest moment for any
// client: its stack; its input buffer at the one growth step to kHeaderBlockBytes, while the
// old buffer (at most half as large, server/request_input.hpp) is still held; and the
// response buffer and file-copy piece of the request before, which are gone by then but
// counted all the same. Once the head is parsed, the buffer goes back to kIdleCapacity or is
// handed over to the request, and the copies the request makes (the fields its handler reads,
// a target copied out of the buffer, both taken from the block and together no larger) are
// drawn from the service's budget, which all connections share (server/request_budget.hpp).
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

// The print page's worst case, drawn from the service's budget before the page starts its
// work (page/print_page_handler.cpp), whatever the identifier file and the settings hold:
// - the identifier file read whole, up to kMaxIdentifierFileBytes and one byte more, the
//   read buffer growing to that by doubling (the old and the new one for a moment), then the
//   label text and the QR payload made from it: four such sizes at most;
inline constexpr std::size_t kPageIdentifierBytes = 4 * (kMaxIdentifierFileBytes + 1);
// - the QR symbol of the largest version (177 x 177 modules): the payload's bit stream and
//   codewords, the module grid, the map of function modules and the masked grids scored;
inline constexpr std::size_t kPageQrBytes = 256 * 1024;
// - libdeflate's compressor at level 9 (657 KiB, measured with mallinfo2);
inline constexpr std::size_t kPageCompressorBytes = 672 * 1024;
// - the image: 300 rows of 39 bytes, the PNG made from them (no larger than libdeflate's bound
//   for them) and its base64 text;
inline constexpr std::size_t kPageImageBytes = 64 * 1024;
// - the interface dump (a 32 KiB netlink receive buffer) and the interfaces taken from it;
inline constexpr std::size_t kPageInterfaceBytes = 64 * 1024;
// - the parsed template, the page data and the rendering;
inline constexpr std::size_t kPageRenderBytes = 32 * 1024;
// - and the stack the page touches on its connection's thread.
inline constexpr std::size_t kPageStackBytes = 48 * 1024;
inline constexpr std::size_t kPageWorstCaseBytes =
    kPageIdentifierBytes + kPageQrBytes + kPageCompressorBytes + kPageImageBytes +
    kPageInterfaceBytes + kPageRenderBytes + kPageStackBytes;
// Once the image is made, the identifier's copies, the QR and the compressor are gone: while
// the page probes the device (the echo may take 2 s) and renders it keeps the image's text,
// the label text (a payload that made a QR code is at most 2,331 bytes), the template, the
// interface dump for a moment, and the stack it touched. So it keeps this much.
inline constexpr std::size_t kPageProbingBytes =
    kPageImageBytes + kPageInterfaceBytes + kPageRenderBytes + kPageStackBytes + 4096;
static_assert(kPageProbingBytes <= kPageWorstCaseBytes);
// The image writer keeps this many compressors of ended pages for the next ones
// (png/png_writer.cpp) until the service is idle: held above the idle size all the same.
inline constexpr std::size_t kKeptCompressorsBytes = 2 * kPageCompressorBytes;

// A page request from the most hostile client: a header block of 1 MiB (the query), held
// while the page runs, and the page's worst case with the longest identifier file.
inline constexpr std::size_t kPageRequestWorstCaseBytes =
    kServingWorstCaseBytes + kPageWorstCaseBytes;
static_assert(kPageRequestWorstCaseBytes <= kMostPerPageRequestBytes,
              "one page request could hold more than the service promises");

// What the kernel holds for each connection, which no resident size of the process shows: its
// thread's kernel stack (THREAD_SIZE: 16 KiB on 64-bit x86 and ARM, 8 KiB on 32-bit ARM) and
// its TCP socket (the socket, its file and inode, some 4 KiB, and its buffers).
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr std::size_t kKernelStackBytes = 16 * 1024;
#else
inline constexpr std::size_t kKernelStackBytes = 8 * 1024;
#endif
// The socket's buffers are set small and fixed (the kernel doubles each figure for its own
// bookkeeping, and tunes them no larger): a client that sends without end, or reads nothing
// of its answers, makes the kernel hold no more than these. A device's clients are browsers on
// its own network: 16 KiB in flight still moves some 30 MB/s over a 0.5 ms round trip.
inline constexpr std::size_t kSocketReceiveBufferBytes = 4 * 1024;
inline constexpr std::size_t kSocketSendBufferBytes = 16 * 1024;
inline constexpr std::size_t kKernelSocketBytes =
    4 * 1024 + 2 * kSocketReceiveBufferBytes + 2 * kSocketSendBufferBytes;
// What a connection's thread holds in user memory while it waits for a request: the stack
// pages it keeps touched (its thread descriptor and TLS at the top, the frames down to the
// wait: one page where glibc sets aside no static TLS for libraries loaded later, as the
// service unit runs it, two otherwise; the rest of the stack and the receive scratch are given
// back before each wait), its bookkeeping on the heap (some 1 KiB), and the small blocks its
// requests freed that the C library keeps for the thread (glibc's per-thread cache: some
// 14 KiB after a page, some 2 KiB where the service unit keeps it to small blocks). The input
// buffer is taken only when bytes arrive. Admitted at the most of these, as the service runs
// without the unit's settings (by hand, in the tests): 23 KiB after a page, measured.
inline constexpr std::size_t kIdleThreadBytes = 24 * 1024;
// What every connection is admitted at: idle, with its input buffer, and what the kernel holds
// for it. A request draws what it holds beyond that.
inline constexpr std::size_t kConnectionAdmissionBytes =
    kIdleThreadBytes + kIdleCapacity + kKernelStackBytes + kKernelSocketBytes;

// What connections always leave free of the budget, so that requests can progress however
// many connections are open: one page, and one head growing to a full block (its buffer and
// the step before it). A header block's growth itself leaves one page's worst case free.
inline constexpr std::size_t kRequestReserveBytes =
    kPageWorstCaseBytes + kHeaderBlockBytes + kHeaderBlockBytes / 2;
inline constexpr std::size_t kGrowthReserveBytes = kPageWorstCaseBytes;

// The least budget the service takes, whatever the device has: the compressors kept, one
// connection, and one page and one full head beside it. Below it not even one page request
// with a long head could be served, and a smaller device would run out of memory anyway.
inline constexpr std::size_t kBudgetFloorBytes =
    kKeptCompressorsBytes + kConnectionAdmissionBytes + kRequestReserveBytes;
// One request whose head fills its block can always be served while no other holds the
// budget: the buffer it was read into, and copies of as much again.
static_assert(2 * kHeaderBlockBytes <= kRequestReserveBytes);
static_assert(kBudgetFloorBytes <= 32 * 1024 * 1024 / 4,
              "the floor must stay within a quarter of the smallest device's memory (32 MiB)");

// The budget when /proc/meminfo cannot tell: that of a device of 64 MiB, the smallest the
// service is made for.
inline constexpr std::uint64_t kFallbackMemTotalBytes = 64ull * 1024 * 1024;

}  // namespace qrlabel::http
