#include "server/body_framing.hpp"

#include <charconv>

namespace qrlabel::server {

BodyFraming::PieceFrame BodyFraming::frame(std::size_t size, bool last) const noexcept {
    // The end of a chunk and the last chunk, which follow each other when a body ends with a
    // piece: one view into this text serves every case.
    static constexpr std::string_view kChunkTail = "\r\n0\r\n\r\n";
    PieceFrame frame;
    if (kind_ != Kind::chunked) return frame;
    if (size > 0) {
        // At most 16 hex digits for a 64-bit size, then CR LF: it fits.
        const auto [end, error] = std::to_chars(frame.prefix, frame.prefix + 16, size, 16);
        (void)error;
        end[0] = '\r';
        end[1] = '\n';
        frame.prefixSize = static_cast<std::size_t>(end - frame.prefix) + 2;
        frame.suffix = last ? kChunkTail : kChunkTail.substr(0, 2);
    } else if (last) {
        frame.suffix = kChunkTail.substr(2);
    }
    return frame;
}

}  // namespace qrlabel::server
