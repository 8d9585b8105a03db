#include "server/request_reader.hpp"

#include <sys/socket.h>

#include <string_view>

#include "sys/own_stack_threads.hpp"

namespace qrlabel::server {
namespace {

// Whether the bytes of a header block, or of one that could not be read whole (after any
// empty lines, CRLF or a lone LF, as RequestHeadFramer skips them), name the method HEAD,
// whose answer has no body even when it is an error; unknown when they end before the method
// does and might still be "HEAD ". Read from the bytes themselves: a head refused before
// Beast parsed its request line (another major version, a folded line) names its method too.
enum class HeadMethod { head, other, unknown };
HeadMethod methodOf(std::string_view bytes) {
    constexpr std::string_view kHead = "HEAD ";
    for (;;) {
        if (bytes.starts_with("\r\n")) {
            bytes.remove_prefix(2);
        } else if (bytes.starts_with('\n')) {
            bytes.remove_prefix(1);
        } else {
            break;
        }
    }
    if (bytes.starts_with(kHead)) return HeadMethod::head;
    return kHead.starts_with(bytes) || bytes == "\r" ? HeadMethod::unknown : HeadMethod::other;
}

}  // namespace

RequestReader::RequestReader(int socket, std::span<const beast::http::field> fieldsRead,
                             const ConnectionLimits& limits)
    : socket_(socket), fieldsRead_(fieldsRead), limits_(limits), input_(socket, limits.budget) {}

bool RequestReader::waitForRequest() {
    if (!input_.pending().empty()) return true;
    input_.releaseIfEmpty();
    sys::OwnStackThreads::releaseUnusedStack();
    RequestInput::WaitOutcome outcome = RequestInput::WaitOutcome::failed;
    bool asked = false;
    {
        IdleConnections::Waiting waiting(limits_.idle, socket_);
        // The thread's scratch takes memory only once bytes come, unlike a buffer in this
        // frame: an ordinary request (a browser's is under a kilobyte, a script's a few
        // lines) arrives there whole in one receive.
        outcome = input_.waitForBytes(sys::OwnStackThreads::receiveScratch(),
                                      limits_.headerBlockBytes + 1);
        asked = waiting.asked();
    }
    // Its reading side was shut: end the sending side too, so the client sees the close.
    if (asked && outcome != RequestInput::WaitOutcome::ready) ::shutdown(socket_, SHUT_WR);
    return outcome == RequestInput::WaitOutcome::ready;
}

RequestReader::Head RequestReader::readHead() {
    held_.reset();
    parser_.reset();
    Head head;
    if (!waitForRequest()) return head;
    RequestHeadFramer framer(limits_.headerBlockBytes);
    std::optional<std::span<char>> block;
    for (;;) {
        const RequestHeadFramer::Outcome framed = framer.scan(input_.pending());
        if (framed == RequestHeadFramer::Outcome::complete) {
            block = input_.mutablePending().subspan(framer.blockStart(),
                                                    framer.blockEnd() - framer.blockStart());
            break;
        }
        if (framed == RequestHeadFramer::Outcome::tooLarge) break;
        // One byte over the limit is enough to know; the framer says so then.
        const RequestInput::ReadOutcome read = input_.readMore(limits_.headerBlockBytes + 1);
        if (read == RequestInput::ReadOutcome::read) continue;
        // The buffer had to grow while the budget was spent: as if the block were too large.
        if (read == RequestInput::ReadOutcome::overBudget) break;
        return head;
    }

    const HeadMethod method =
        methodOf(block ? std::string_view(block->data(), block->size()) : input_.pending());
    head.reply.isHead = method == HeadMethod::head;
    if (!block) {
        // Empty lines can fill the block before the method comes.
        head.outcome = Refusal{.status = beast::http::status::request_header_fields_too_large,
                               .withText = method != HeadMethod::unknown};
        return head;
    }

    parser_ = std::make_unique<RequestParser>(fieldsRead_);
    RequestParser& parser = *parser_;
    const RequestParser::HeadOutcome parsed = parser.parseHead(*block, framer.hasFoldedLine());
    RequestPlace place;
    place.start = input_.consumedTotal() + framer.blockStart();
    input_.consume(framer.blockEnd());
    place.headEnd = input_.consumedTotal();
    head.reply.version = parser.head().version();

    const bool isWithinBudget = hold(*block, parsed == RequestParser::HeadOutcome::ok);
    if (parsed == RequestParser::HeadOutcome::tooLarge || !isWithinBudget) {
        head.outcome = Refusal{.status = beast::http::status::request_header_fields_too_large};
        return head;
    }
    if (parsed == RequestParser::HeadOutcome::versionNotSupported) {
        head.reply.version = 11;
        head.outcome = Refusal{.status = beast::http::status::http_version_not_supported};
        return head;
    }
    if (!held_->parts) {
        head.outcome = Refusal{.status = beast::http::status::bad_request};
        return head;
    }

    const bool bodyFollows = !parser.bodyDone();
    // Without "100 Continue" such a client may never send the body; waiting for it would
    // hang, reading the next request from it would misread the body.
    head.reply.keepsConnection =
        parser.keepsConnection() && !(bodyFollows && parser.expectsContinue());
    if (limits_.places != nullptr) limits_.places->push_back(place);
    head.outcome.emplace<Parsed>(
        http::Request(parser.head(), fieldsRead_, held_->parts->path, held_->parts->rawQuery),
        bodyFollows);
    return head;
}

bool RequestReader::hold(std::span<char> block, bool isParsed) {
    // The request is held once while it is served, with the input buffer back to its small
    // size before the handler runs, what was sent behind the block kept. A target that fills
    // most of the grown buffer stays where it was read in `block`: the buffer is handed over
    // whole, as copying the target out of it would hold nearly twice the buffer for a moment.
    // Any other is copied (at most half the buffer) and the buffer shrinks. The target is
    // split only when `isParsed`, its path decoded where the target is held: the request
    // costs no copy of its path.
    Held& held = held_.emplace(limits_.budget);
    const std::string_view target = parser_->target();
    std::span<char> kept;
    if (!target.empty())
        kept = block.subspan(static_cast<std::size_t>(target.data() - block.data()), target.size());
    if (target.size() > input_.capacity() / 2) held.blockStorage = input_.release();
    if (!held.blockStorage) {
        held.targetCopy = target;
        kept = held.targetCopy;
        input_.shrink();
    }
    if (isParsed) held.parts = http::parseRequestTargetInPlace(kept);
    // A long target that could not stay in its buffer and long fields that the handler reads
    // come from the budget too.
    const std::size_t bytes = parser_->heldBytes() + held.targetCopy.size();
    return held.share.resize(bytes > http::kIdleCapacity ? bytes - http::kIdleCapacity : 0);
}

RequestParser::BodyOutcome RequestReader::takeBody() {
    const RequestParser::BodyProgress progress = parser_->bodyBytes(input_.pending());
    input_.consume(progress.consumed);
    return progress.outcome;
}

RequestInput::ReadOutcome RequestReader::readMoreBody() {
    return input_.readMore(limits_.chunkLineBytes);
}

void RequestReader::finishRequest() {
    if (limits_.places != nullptr) {
        limits_.places->back().end = input_.consumedTotal();
        limits_.places->back().bodyRead = true;
    }
    input_.shrink();
    held_.reset();
    parser_.reset();
}

}  // namespace qrlabel::server
