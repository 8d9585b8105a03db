#pragma once

#include <unistd.h>

#include <optional>
#include <string>

#include "web/response_writer.hpp"

namespace qrlabel::web {

// A ResponseWriter that keeps what a handler did, for tests: the headers, the first status
// set (later calls are counted, not obeyed) and the body bytes, file bytes included.
class RecordingResponseWriter : public ResponseWriter {
public:
    http::fields& header() override { return fields_; }

    bool write(std::string_view bytes) override {
        startBody();
        body.append(bytes);
        return true;
    }

    bool writeFile(int fd, std::uint64_t offset, std::uint64_t count) override {
        startBody();
        std::string chunk(static_cast<std::size_t>(count), '\0');
        std::size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = ::pread(fd, chunk.data() + got, chunk.size() - got,
                                      static_cast<off_t>(offset + got));
            if (n <= 0) {
                fileReadFailed = true;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        body += chunk;
        return true;
    }

    bool headerSent() const override { return status.has_value(); }

    // The header `name`, or "" when not set.
    std::string headerValue(std::string_view name) const {
        const auto it = fields_.find(name);
        return it == fields_.end() ? std::string() : std::string(it->value());
    }
    bool hasHeader(std::string_view name) const { return fields_.find(name) != fields_.end(); }

    // The status as a number; 0 when the handler set none and wrote nothing.
    unsigned statusCode() const { return status ? static_cast<unsigned>(*status) : 0; }

    std::optional<http::status> status;
    int lateStatusCalls = 0;
    bool fileReadFailed = false;
    std::string body;

protected:
    void doWriteHeader(http::status s, std::source_location) override {
        if (status) {
            ++lateStatusCalls;
            return;
        }
        status = s;
    }

private:
    void startBody() {
        if (!status) status = http::status::ok;
    }

    http::fields fields_;
};

}  // namespace qrlabel::web
