#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/response_writer.hpp"

namespace qrlabel::page::testing {

// Records what a handler does with its response. The status and headers count as sent with
// the first body byte, as with the real writer; a status set later is ignored and counted.
// With a `clientLimit`, the client goes away after that many body bytes: the write that
// crosses the limit delivers what fits and returns false, and later writes deliver nothing.
class FakeResponseWriter final : public web::ResponseWriter {
public:
    explicit FakeResponseWriter(std::size_t clientLimit = std::string::npos)
        : clientLimit_(clientLimit) {}

    web::http::fields& header() override { return fields_; }

    bool write(std::string_view bytes) override {
        send();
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

    bool writeFile(int, std::uint64_t, std::uint64_t) override { return false; }
    bool headerSent() const override { return isSent_; }

    // The header as the client got it (or would, if the handler ended now).
    std::string sentHeader(std::string_view name) const {
        const web::http::fields& source = isSent_ ? sentFields : fields_;
        const auto it = source.find(name);
        return it == source.end() ? std::string() : std::string(it->value());
    }
    unsigned sentStatus() const { return static_cast<unsigned>(status_); }

    web::http::fields sentFields;
    std::string body;                  // what reached the client
    std::vector<std::string> refused;  // writes made after the client was gone
    int lateStatusCount = 0;

protected:
    void doWriteHeader(web::http::status status, std::source_location) override {
        if (isStatusSet_ || isSent_) {
            ++lateStatusCount;
            return;
        }
        isStatusSet_ = true;
        status_ = status;
    }

private:
    void send() {
        if (isSent_) return;
        isSent_ = true;
        sentFields = fields_;
        isStatusSet_ = true;
    }

    web::http::fields fields_;
    web::http::status status_ = web::http::status::ok;
    std::size_t clientLimit_;
    bool isStatusSet_ = false;
    bool isSent_ = false;
    bool isGone_ = false;
};

}  // namespace qrlabel::page::testing
