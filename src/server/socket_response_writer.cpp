#include "server/socket_response_writer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "http/http_date.hpp"
#include "log/dated_log.hpp"
#include "server/framing_choice.hpp"

namespace qrlabel::server {
namespace {

// sendfile() moves at most this much per call on Linux anyway.
constexpr std::uint64_t kSendfileChunk = 0x7ffff000;

// A line break inside a value would end its header line and let the rest pass for another field;
// each CR and each LF gives one space, so a CRLF becomes two.
void appendHeaderValue(std::string& out, std::string_view value) {
    for (const char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

SocketResponseWriter::SocketResponseWriter(int socket, ReplyContext reply)
    : socket_(socket),
      version_(reply.version == 10 ? 10 : 11),
      isHead_(reply.isHead),
      keepsConnection_(reply.keepsConnection) {}

void SocketResponseWriter::setLocation(const http::LocationParts& location) {
    location_.reset();
    if (!http::isEmptyLocation(location)) location_ = location;
}

void SocketResponseWriter::doWriteHeader(beast::http::status status, std::source_location where) {
    if (status_ != 0) {
        std::string line =
            "http: a handler set status " + std::to_string(static_cast<unsigned>(status)) +
            " after the reply's status " + std::to_string(status_) + " was fixed; ignored, set in ";
        line.append(where.function_name());
        line.append(" (");
        line.append(baseName(where.file_name()));
        line.push_back(':');
        line.append(std::to_string(where.line()));
        line.push_back(')');
        log::logLine(line);
        return;
    }
    status_ = static_cast<unsigned>(status);
}

void SocketResponseWriter::setDefaultStatus() {
    if (status_ == 0) status_ = 200;
}

bool SocketResponseWriter::isBodyAllowed() const { return allowsBody(status_); }

bool SocketResponseWriter::write(std::string_view bytes) {
    setDefaultStatus();
    if (failed_) return false;
    if (!isBodyAllowed()) return true;  // such a response has no body; the bytes go nowhere
    // With 2000 bytes buffered, 48 more still fit and wait; 49 make the buffer and the new bytes
    // leave together, the new ones without a copy.
    if (buffer_.size() + bytes.size() <= kBodyBufferSize) {
        buffer_.append(bytes);
        return true;
    }
    if (!framing_) return sendHeader(false, bytes);
    const bool sent = sendPiece({}, buffer_, bytes, false);
    buffer_.clear();
    return sent;
}

bool SocketResponseWriter::writeFile(int fd, std::uint64_t offset, std::uint64_t count) {
    setDefaultStatus();
    if (failed_) return false;
    if (!isBodyAllowed()) return true;
    if (!framing_ && fields_.find(beast::http::field::content_length) != fields_.end()) {
        // The length is known: headers now, then the file straight from the page cache.
        // MSG_MORE lets the kernel put the headers in one segment with the file's start.
        const bool filePartFollows = count > 0 && buffer_.empty() && !isHead_;
        // With no file bytes to follow, MSG_MORE could make the kernel hold the headers back for
        // data that never comes.
        if (!sendHeader(false, {}, filePartFollows ? MSG_MORE : 0)) return false;
    }
    if (framing_) {
        if (framing_->kind() == BodyFraming::Kind::none) return true;
        if (framing_->sendsBytesAsIs()) {
            // Bytes written earlier must precede the file's on the wire, and sendFileBytes
            // bypasses the buffer.
            if (!buffer_.empty()) {
                const bool sent = sendPiece({}, buffer_, {}, false);
                buffer_.clear();
                if (!sent) return false;
            }
            return sendFileBytes(fd, offset, count);
        }
    }
    // Chunked, or the header block still waits: through the buffer like any write.
    return copyFileBytes(fd, offset, count);
}

bool SocketResponseWriter::sendFileBytes(int fd, std::uint64_t offset, std::uint64_t count) {
    const bool truncated = framing_->overruns(count);
    count = framing_->room(count);
    auto position = static_cast<off_t>(offset);
    while (count > 0) {
        const ssize_t n =
            ::sendfile(socket_, fd, &position,
                       static_cast<std::size_t>(std::min<std::uint64_t>(count, kSendfileChunk)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS) &&
            position == static_cast<off_t>(offset)) {
            // A descriptor sendfile() cannot read from: copy through user space instead.
            return copyFileBytes(fd, offset, count) && !truncated;
        }
        if (n <= 0) {
            // Error, or the file ended early: the framing can no longer be kept.
            failed_ = true;
            keepsConnection_ = false;
            return false;
        }
        count -= static_cast<std::uint64_t>(n);
        framing_->recordSent(static_cast<std::uint64_t>(n));
    }
    return !truncated;
}

bool SocketResponseWriter::copyFileBytes(int fd, std::uint64_t offset, std::uint64_t count) {
    std::vector<char> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, http::kFileCopyBytes)));
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
        const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            keepsConnection_ = false;
            return false;
        }
        if (!write({chunk.data(), static_cast<std::size_t>(n)})) return false;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

FramingInput SocketResponseWriter::framingInput(bool handlerDone, std::uint64_t bodySize) const {
    FramingInput input;
    input.version = version_;
    input.isHead = isHead_;
    input.status = status_;
    input.handlerDone = handlerDone;
    input.bodySize = bodySize;
    if (const auto it = fields_.find(beast::http::field::content_length); it != fields_.end())
        input.contentLength = it->value();
    if (const auto it = fields_.find(beast::http::field::connection); it != fields_.end())
        input.connection = it->value();
    input.keepsConnection = keepsConnection_;
    return input;
}

void SocketResponseWriter::applyFraming(const FramingChoice& choice) {
    if (choice.dropContentLength) fields_.erase(beast::http::field::content_length);
    if (choice.contentLength)
        fields_.set(beast::http::field::content_length, std::to_string(*choice.contentLength));
    if (choice.chunked) fields_.set(beast::http::field::transfer_encoding, "chunked");
    if (!choice.connection.empty()) fields_.set(beast::http::field::connection, choice.connection);
    keepsConnection_ = choice.keepsConnection;
    if (fields_.find(beast::http::field::date) == fields_.end())
        fields_.set(beast::http::field::date,
                    http::formatHttpDate(static_cast<std::int64_t>(std::time(nullptr))));
    framing_ = choice.framing;
}

std::string SocketResponseWriter::formatHeaderBlock() {
    std::string head = version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head.append(std::to_string(status_));
    head.push_back(' ');
    head.append(beast::http::obsolete_reason(static_cast<beast::http::status>(status_)));
    head.append("\r\n");
    // Ours wins over one that header() holds, set before or after.
    if (location_) fields_.erase(beast::http::field::location);
    for (const auto& field : fields_) {
        head.append(field.name_string());
        head.append(": ");
        appendHeaderValue(head, field.value());
        head.append("\r\n");
    }
    // The location, which may be far longer than any other field, is sent from where it is.
    if (location_) head.append("Location: ");
    return head;
}

bool SocketResponseWriter::sendHeader(bool handlerDone, std::string_view more, int flags) {
    applyFraming(chooseFraming(framingInput(handlerDone, buffer_.size() + more.size())));
    const std::string head = formatHeaderBlock();
    bool sent = false;
    if (location_) {
        iovec part{const_cast<char*>(head.data()), head.size()};
        sent = sendAll(&part, 1, MSG_MORE) && sendLocation() &&
               sendPiece({"\r\n\r\n"}, buffer_, more, handlerDone, flags);
    } else {
        sent = sendPiece({head, "\r\n"}, buffer_, more, handlerDone, flags);
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
    location_.reset();
    return sent;
}

bool SocketResponseWriter::sendLocation() {
    std::string piece;
    return http::forEachLocationPiece(*location_, [&](std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += http::kLocationPieceBytes) {
            piece.clear();
            appendHeaderValue(piece, bytes.substr(at, http::kLocationPieceBytes));
            iovec part{piece.data(), piece.size()};
            if (!sendAll(&part, 1, MSG_MORE)) return false;
        }
        return true;
    });
}

bool SocketResponseWriter::sendPiece(std::initializer_list<std::string_view> head,
                                     std::string_view first, std::string_view second, bool last,
                                     int flags) {
    const std::uint64_t offered = first.size() + second.size();
    const bool truncated = framing_->overruns(offered);
    // With room for 10 bytes, a first of 8 stays whole and a second of 5 is cut to 2; the piece is
    // framed as 10 bytes and the result is false.
    const std::uint64_t room = framing_->room(offered);
    if (first.size() > room) first = first.substr(0, static_cast<std::size_t>(room));
    const std::uint64_t roomLeft = room - first.size();
    if (second.size() > roomLeft) second = second.substr(0, static_cast<std::size_t>(roomLeft));
    const std::size_t size = first.size() + second.size();
    const BodyFraming::PieceFrame frame = framing_->frame(size, last);

    // Seven at most: three for the head, then prefix, first, second and suffix. A longer head list
    // needs a larger array.
    iovec parts[7];
    std::size_t count = 0;
    const auto add = [&](std::string_view bytes) {
        if (!bytes.empty()) parts[count++] = iovec{const_cast<char*>(bytes.data()), bytes.size()};
    };
    for (const std::string_view piece : head) add(piece);
    add({frame.prefix, frame.prefixSize});
    add(first);
    add(second);
    add(frame.suffix);

    framing_->recordSent(size);
    if (!sendAll(parts, count, flags)) return false;
    // An overrun is no send failure: what went out still matches the declared length, so failed_
    // and keepAlive_ stay as they are.
    return !truncated;
}

bool SocketResponseWriter::sendAll(iovec* parts, std::size_t count, int flags) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed_ = true;
            keepsConnection_ = false;
            return false;
        }
        auto sent = static_cast<std::size_t>(n);
        while (count > 0 && sent >= parts->iov_len) {
            sent -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + sent;
            parts->iov_len -= sent;
        }
    }
    return true;
}

bool SocketResponseWriter::finish() {
    setDefaultStatus();
    if (!failed_) {
        if (!framing_) {
            sendHeader(true, {});
        } else if (!buffer_.empty() || framing_->kind() == BodyFraming::Kind::chunked) {
            sendPiece({}, buffer_, {}, true);
            buffer_.clear();
        }
    }
    if (framing_ && framing_->isShort()) keepsConnection_ = false;
    return keepsConnection_ && !failed_;
}

}  // namespace qrlabel::server
