// Where a request's header block ends, found before it is parsed so that it stays bounded.

#pragma once

#include <cstddef>
#include <string_view>

namespace qrlabel::server {

// Finds where one request's header block ends in bytes that arrive a piece at a time, so the
// block can be bounded before it is parsed: nothing is stored per field while the block is
// still coming, and the bytes read so far are all a connection holds for it.
//
// The block starts after any empty lines (CRLF or a lone LF; RFC 9112, section 2.2) and ends
// after its first empty line, whatever the line ends are (the parser that reads the block
// rejects the malformed ones). `limit` counts every byte from the start, the empty lines
// before the request line included. The same pass notes a line after the request line that
// starts with a space or tab: obsolete line folding (RFC 9112, section 5.2), which a proxy
// may drop or take for a field of its own, and so read other fields than we would, framing
// fields included.
class RequestHeadFramer {
public:
    enum class Outcome {
        needMore,  // the block has not ended and has not passed the limit yet
        complete,  // blockStart() and blockEnd() say where it is
        tooLarge,  // more than `limit` bytes came without the block ending within them
    };

    explicit RequestHeadFramer(std::size_t limit) : limit_(limit) {}

    // `bytes` are all bytes received so far for this request, the ones passed before first
    // (they may have moved in memory, but not changed). Looks only at the new ones.
    Outcome scan(std::string_view bytes);

    // Offsets into `bytes` once complete: the request line's first byte, and one past the
    // block's final line feed.
    std::size_t blockStart() const { return start_; }
    std::size_t blockEnd() const { return end_; }
    // Once complete: whether a line of the block after the request line starts with a space
    // or tab.
    bool hasFoldedLine() const { return hasFoldedLine_; }

private:
    std::size_t limit_;
    std::size_t scanned_ = 0;  // bytes looked at
    std::size_t start_ = 0;    // the request line's first byte, once seen
    bool started_ = false;
    std::size_t lineStart_ = 0;  // the first byte of the line being read
    std::size_t end_ = 0;
    bool hasFoldedLine_ = false;
};

}  // namespace qrlabel::server
