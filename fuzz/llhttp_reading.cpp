#include "llhttp_reading.hpp"

#include <llhttp.h>

namespace qrlabel::fuzz {
namespace {

struct Context {
    const char* base = nullptr;
    HttpReading* reading = nullptr;
    const std::function<bool(std::size_t)>* answersHead = nullptr;  // responses only
};

Context& contextOf(llhttp_t* parser) { return *static_cast<Context*>(parser->data); }
HttpMessage& current(llhttp_t* parser) { return contextOf(parser).reading->messages.back(); }

int onMessageBegin(llhttp_t* parser) {
    contextOf(parser).reading->messages.emplace_back();
    return 0;
}

int onMethod(llhttp_t* parser, const char* at, std::size_t length) {
    HttpMessage& message = current(parser);
    if (message.method.empty())
        message.start = static_cast<std::size_t>(at - contextOf(parser).base);
    message.method.append(at, length);
    return 0;
}

int onVersion(llhttp_t* parser, const char* at, std::size_t length) {
    HttpMessage& message = current(parser);
    // A response starts with its version: "HTTP/" comes just before these bytes.
    if (parser->type == HTTP_RESPONSE && message.start == 0 && length > 0)
        message.start = static_cast<std::size_t>(at - contextOf(parser).base) - 5;
    return 0;
}

int onUrl(llhttp_t* parser, const char* at, std::size_t length) {
    current(parser).target.append(at, length);
    return 0;
}

int onHeadersComplete(llhttp_t* parser) {
    Context& context = contextOf(parser);
    HttpMessage& message = current(parser);
    message.headDone = true;
    message.major = parser->http_major;
    message.minor = parser->http_minor;
    if (parser->type == HTTP_RESPONSE) {
        message.status = parser->status_code;
        return (*context.answersHead)(context.reading->messages.size() - 1) ? 1 : 0;
    }
    // Paused so that the caller learns where the block ended; it goes on from there.
    return HPE_PAUSED;
}

int onBody(llhttp_t* parser, const char*, std::size_t length) {
    current(parser).bodyLength += length;
    return 0;
}

int onMessageComplete(llhttp_t* parser) {
    HttpMessage& message = current(parser);
    message.complete = true;
    message.keepAlive = llhttp_should_keep_alive(parser) != 0;
    return HPE_PAUSED;
}

llhttp_settings_t makeSettings() {
    llhttp_settings_t settings;
    llhttp_settings_init(&settings);
    settings.on_message_begin = onMessageBegin;
    settings.on_method = onMethod;
    settings.on_version = onVersion;
    settings.on_url = onUrl;
    settings.on_headers_complete = onHeadersComplete;
    settings.on_body = onBody;
    settings.on_message_complete = onMessageComplete;
    return settings;
}

HttpReading read(std::string_view bytes, llhttp_type_t type,
                 const std::function<bool(std::size_t)>* answersHead) {
    static const llhttp_settings_t settings = makeSettings();
    HttpReading reading;
    Context context{bytes.data(), &reading, answersHead};
    llhttp_t parser;
    llhttp_init(&parser, type, &settings);
    parser.data = &context;
    std::size_t at = 0;
    for (;;) {
        const llhttp_errno_t error = llhttp_execute(&parser, bytes.data() + at, bytes.size() - at);
        if (error == HPE_OK) break;
        const std::size_t stop =
            static_cast<std::size_t>(llhttp_get_error_pos(&parser) - bytes.data());
        if (error == HPE_PAUSED) {
            HttpMessage& message = reading.messages.back();
            if (message.complete) {
                message.end = stop;
            } else {
                message.headEnd = stop;
            }
            llhttp_resume(&parser);
            at = stop;
            continue;
        }
        if (error == HPE_PAUSED_UPGRADE && type == HTTP_REQUEST && !reading.messages.empty()) {
            HttpMessage& message = reading.messages.back();
            message.upgrade = true;
            if (message.complete && message.end == 0) message.end = stop;
            llhttp_init(&parser, type, &settings);
            parser.data = &context;
            at = stop;
            continue;
        }
        reading.error = error;
        reading.errorAt = stop;
        reading.reason = llhttp_get_error_reason(&parser);
        return reading;
    }
    // A body that runs to the end of the stream ends there.
    if (llhttp_message_needs_eof(&parser) != 0) {
        const llhttp_errno_t error = llhttp_finish(&parser);
        if (!reading.messages.empty() && reading.messages.back().complete &&
            reading.messages.back().end == 0)
            reading.messages.back().end = bytes.size();
        if (error != HPE_OK && error != HPE_PAUSED) {
            reading.error = error;
            reading.errorAt = bytes.size();
            reading.reason = llhttp_get_error_reason(&parser);
        }
    }
    return reading;
}

}  // namespace

HttpReading readRequests(std::string_view bytes) { return read(bytes, HTTP_REQUEST, nullptr); }

HttpReading readResponses(std::string_view bytes,
                          const std::function<bool(std::size_t)>& answersHead) {
    return read(bytes, HTTP_RESPONSE, &answersHead);
}

}  // namespace qrlabel::fuzz
