// How much of a response body may go on the wire, and the bytes that frame each piece.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qrlabel::server {

// How a response body goes on the wire, chosen once when the header block goes out, and how
// much of it has gone so far. Pure: the connection's writer asks it what to send and gathers
// the buffers itself.
class BodyFraming {
public:
    enum class Kind {
        none,        // no body: HEAD, 1xx, 204 and 304; body bytes are dropped silently
        length,      // exactly the declared Content-Length
        chunked,     // HTTP/1.1 chunked transfer coding, ended by the last chunk
        untilClose,  // HTTP/1.0 without a length: the bytes as they are, then the close
    };

    static constexpr BodyFraming none() noexcept { return BodyFraming(Kind::none, 0); }
    static constexpr BodyFraming length(std::uint64_t declared) noexcept {
        return BodyFraming(Kind::length, declared);
    }
    static constexpr BodyFraming chunked() noexcept { return BodyFraming(Kind::chunked, 0); }
    static constexpr BodyFraming untilClose() noexcept { return BodyFraming(Kind::untilClose, 0); }

    Kind kind() const noexcept { return kind_; }

    // Of `count` body bytes offered now, how many go on the wire: none without a body, what
    // is left of the declared length, else all of them.
    std::uint64_t room(std::uint64_t count) const noexcept {
        if (kind_ == Kind::none) return 0;
        if (kind_ == Kind::length) return count < declared_ - sent_ ? count : declared_ - sent_;
        return count;
    }

    // True iff `count` bytes run past the declared length; the bytes beyond it are dropped,
    // and the handler hears of it.
    bool overruns(std::uint64_t count) const noexcept {
        return kind_ == Kind::length && count > declared_ - sent_;
    }

    // True iff body bytes go on the wire unchanged (a declared length, or until the close), so
    // that a file's bytes may go straight from the page cache.
    bool sendsBytesAsIs() const noexcept {
        return kind_ == Kind::length || kind_ == Kind::untilClose;
    }

    // Adds `bytes` to the body bytes sent so far, which room(), overruns() and isShort()
    // measure against the declared length.
    void recordSent(std::uint64_t bytes) noexcept { sent_ += bytes; }

    // True iff the body ended short of its declared length, so the client cannot tell where
    // the next response starts.
    bool isShort() const noexcept { return kind_ == Kind::length && sent_ < declared_; }

    // The bytes that frame one piece of `size` body bytes (already cut to room()).
    struct PieceFrame {
        char prefix[20] = {};  // the chunk-size line: hex digits, CR, LF
        std::size_t prefixSize = 0;
        std::string_view suffix;  // "\r\n" after a chunk, then the last chunk when asked
    };

    // Chunked: the chunk-size line before and "\r\n" after a non-empty piece, and the last
    // chunk "0\r\n\r\n" after it when `last`. Every other kind: nothing.
    PieceFrame frame(std::size_t size, bool last) const noexcept;

private:
    constexpr BodyFraming(Kind kind, std::uint64_t declared) noexcept
        : kind_(kind), declared_(declared) {}

    Kind kind_;
    std::uint64_t declared_;  // Kind::length only
    std::uint64_t sent_ = 0;
};

}  // namespace qrlabel::server
