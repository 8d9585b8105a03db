#include "server/framing_choice.hpp"

#include "http/field_values.hpp"
#include "text/decimal.hpp"

namespace qrlabel::server {

bool allowsBody(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

FramingChoice chooseFraming(const FramingInput& input) {
    FramingChoice choice;
    choice.keepsConnection = input.keepsConnection;
    const bool bodyAllowed = allowsBody(input.status);

    std::optional<std::uint64_t> declaredLength;
    if (input.contentLength) {
        declaredLength = text::parseDecimal(*input.contentLength);
        choice.dropContentLength = !declaredLength;
    }
    if (input.isHead || !bodyAllowed) {
        if (input.handlerDone && bodyAllowed && !declaredLength && input.bodySize > 0)
            choice.contentLength = input.bodySize;
    } else if (declaredLength) {
        choice.framing = BodyFraming::length(*declaredLength);
    } else if (input.handlerDone) {
        choice.framing = BodyFraming::length(input.bodySize);
        choice.contentLength = input.bodySize;
    } else if (input.version >= 11) {
        choice.framing = BodyFraming::chunked();
        choice.chunked = true;
    } else {
        choice.framing = BodyFraming::untilClose();
        choice.keepsConnection = false;
    }

    if (input.connection && http::listHasToken(*input.connection, "close"))
        choice.keepsConnection = false;
    if (!choice.keepsConnection) {
        choice.connection = "close";
    } else if (input.version < 11) {
        choice.connection = "keep-alive";
    }
    return choice;
}

}  // namespace qrlabel::server
