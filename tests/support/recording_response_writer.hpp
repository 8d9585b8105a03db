// Records what a handler makes of its response, for the tests of handlers.

#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_writer.hpp"
#include "support/copying_forms.hpp"

namespace qrlabel::http {

// A ResponseWriter that keeps what a handler did, for tests: the headers, the first status
// set (later calls are counted, not obeyed) and the body bytes, file bytes included. The
// status and headers count as sent with the first body byte, as with the real writer.
// With a `clientLimit`, the client goes away after that many body bytes: the write that
// crosses the limit delivers what fits and returns false, and later writes deliver nothing.
class RecordingResponseWriter : public ResponseWriter {
public:
    explicit RecordingResponseWriter(std::size_t clientLimit = std::string::npos)
        : clientLimit_(clientLimit) {}

    beast::http::fields& header() override { return fields_; }

    // Kept apart from header(), as the real writer does: it may pass a field's size limit.
    void setLocation(const LocationParts& parts) override {
        fields_.erase(beast::http::field::location);
        location = makeLocation(parts);
    }

    bool write(std::string_view bytes) override {
        startBody();
        if (isGone_) {
            refused.emplace_back(bytes);
            return false;
        }
        if (body.size() + bytes.size() > clientLimit_) {
            body.append(bytes.substr(0, clientLimit_ - body.size()));
            isGone_ = true;
            return false;
        }
        body.append(bytes);
        return true;
    }

    bool writeFile(int fd, std::uint64_t offset, std::uint64_t count) override {
        ++fileWrites;
        std::string chunk(static_cast<std::size_t>(count), '\0');
        std::size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = ::pread(fd, chunk.data() + got, chunk.size() - got,
                                      static_cast<off_t>(offset + got));
            if (n <= 0) {
                startBody();
                fileReadFailed = true;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return write(chunk);
    }

    // The header `name` as the handler left it, or "" when not set.
    std::string headerValue(std::string_view name) const {
        if (!location.empty() && beast::http::string_to_field(name) == beast::http::field::location)
            return location;
        return valueIn(fields_, name);
    }
    bool hasHeader(std::string_view name) const { return fields_.find(name) != fields_.end(); }

    // The header `name` as the client got it (or would, if the handler ended now).
    std::string sentHeader(std::string_view name) const {
        return valueIn(isSent_ ? sentFields : fields_, name);
    }

    // The status as a number; 0 when the handler set none and wrote nothing.
    unsigned statusCode() const { return status ? static_cast<unsigned>(*status) : 0; }

    std::optional<beast::http::status> status;
    std::string location;  // what setLocation() set
    int lateStatusCalls = 0;
    bool fileReadFailed = false;
    int fileWrites = 0;  // calls of writeFile()
    std::string body;                  // what reached the client
    beast::http::fields sentFields;           // the headers as they were at the first body byte
    std::vector<std::string> refused;  // writes made after the client was gone

protected:
    void doWriteHeader(beast::http::status s, std::source_location) override {
        if (status) {
            ++lateStatusCalls;
            return;
        }
        status = s;
    }

private:
    static std::string valueIn(const beast::http::fields& fields, std::string_view name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : std::string(it->value());
    }

    void startBody() {
        if (isSent_) return;
        isSent_ = true;
        sentFields = fields_;
        if (!status) status = beast::http::status::ok;
    }

    beast::http::fields fields_;
    std::size_t clientLimit_;
    bool isSent_ = false;
    bool isGone_ = false;
};

}  // namespace qrlabel::http
