#include "server/request_head_framer.hpp"

#include <cstring>

namespace qrlabel::server {

RequestHeadFramer::Outcome RequestHeadFramer::scan(std::string_view bytes) {
    std::size_t pos = scanned_;
    // Empty lines before the request line are skipped.
    while (!started_ && pos < bytes.size()) {
        if (bytes[pos] == '\n') {
            ++pos;
        } else if (bytes[pos] == '\r') {
            if (pos + 1 == bytes.size()) break;  // a CR whose next byte has not come yet
            if (bytes[pos + 1] != '\n') {
                started_ = true;  // not an empty line: the parser will say what it is
            } else {
                pos += 2;
            }
        } else {
            started_ = true;
        }
        if (started_) start_ = lineStart_ = pos;
    }
    if (started_) {
        while (pos < bytes.size()) {
            // Every line's first byte is looked at once: here, as the line begins.
            if (pos == lineStart_ && lineStart_ != start_ &&
                (bytes[pos] == ' ' || bytes[pos] == '\t'))
                hasFoldedLine_ = true;
            const void* found = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
            if (found == nullptr) {
                pos = bytes.size();
                break;
            }
            const auto newline =
                static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
            const std::size_t lineLength = newline - lineStart_;
            const bool empty = lineLength == 0 || (lineLength == 1 && bytes[lineStart_] == '\r');
            pos = newline + 1;
            if (empty && lineStart_ != start_) {
                end_ = pos;
                scanned_ = pos;
                return end_ <= limit_ ? Outcome::complete : Outcome::tooLarge;
            }
            lineStart_ = pos;
        }
    }
    scanned_ = pos;
    return bytes.size() > limit_ ? Outcome::tooLarge : Outcome::needMore;
}

}  // namespace qrlabel::server
