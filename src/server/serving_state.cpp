#include "server/serving_state.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "log/dated_log.hpp"
#include "server/connection.hpp"
#include "sys/errno_text.hpp"

namespace qrlabel::server {
namespace {

// Counts a connection as closed. The last one out frees the stacks of the threads that ended
// before it and calls whenIdle.
void countConnectionClosed(ServingState& serving) noexcept {
    if (!serving.openConnections.closed()) return;
    serving.threads.reapFinished();
    if (!serving.whenIdle) return;
    try {
        serving.whenIdle();
    } catch (const std::exception& e) {
        try {
            log::logLine(std::string("http: releasing idle memory: ") + e.what());
        } catch (...) {
        }
    }
}

void logCannotServe(const std::string& peer, const std::string& why) noexcept {
    try {
        log::logLine("http: cannot serve " + peer + ": " + why);
    } catch (...) {
    }
}

}  // namespace

void admitOne(ServingState& serving) noexcept {
    if (serving.budget == nullptr) return;
    serving.budget->admit(http::kConnectionAdmissionBytes, [&serving] {
        serving.threads.reapFinished();
        return serving.idle.closeLongestIdle();
    });
}

void giveBackAdmission(ServingState& serving) noexcept {
    if (serving.budget != nullptr) serving.budget->give(http::kConnectionAdmissionBytes);
}

ServingState::ServingState(const http::Handler& serve, std::function<void()> onIdle,
                           std::size_t stackSize)
    : handler(serve),
      whenIdle(std::move(onIdle)),
      threads(stackSize),
      startThread([this](std::function<void()> body) { return threads.start(std::move(body)); }),
      idle([this] {
          if (budget != nullptr) budget->poke();
      }) {}

void startConnectionThread(sys::UniqueFd socket, std::string peer, ServingState& serving) noexcept {
    std::shared_ptr<sys::UniqueFd> connection;
    std::shared_ptr<const std::string> peerName;
    try {
        connection = std::make_shared<sys::UniqueFd>(std::move(socket));
        peerName = std::make_shared<const std::string>(std::move(peer));
    } catch (const std::exception& e) {
        // Not counted yet; the socket closes with whichever of the two holds it.
        logCannotServe("a connection", e.what());
        giveBackAdmission(serving);
        return;
    }
    // Counted before the thread starts, so that it cannot end and count itself closed first.
    serving.openConnections.opened();
    int error = 0;
    std::string why;
    try {
        error = serving.startThread([connection, peerName, &serving]() noexcept {
            ConnectionLimits limits;
            if (serving.budget != nullptr) limits.budget = serving.budget;
            limits.idle = &serving.idle;
            serveConnection(std::move(*connection), *peerName, serving.handler, limits);
            // The stack this thread leaves for its reaping holds no more than an idle one.
            sys::OwnStackThreads::releaseUnusedStack();
            giveBackAdmission(serving);
            countConnectionClosed(serving);
        });
        if (error != 0) why = "starting a thread: " + sys::describeErrno(error);
    } catch (const std::exception& e) {
        error = -1;
        why = std::string("starting a thread: ") + e.what();
    } catch (...) {
        error = -1;
        why = "starting a thread: unknown exception";
    }
    if (error == 0) return;
    logCannotServe(*peerName, why);
    connection->reset();
    giveBackAdmission(serving);
    countConnectionClosed(serving);
}

}  // namespace qrlabel::server
