// Holds what the service made of one connection's bytes against what llhttp reads in them:
// requests at the same places, responses that frame, nothing answered that should not be.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/connection.hpp"

namespace qrlabel::fuzz {

// What a handler was given, as it saw it.
struct ServedRequest {
    std::string method;
    std::string path;
    std::string rawQuery;
};

// One connection as the service served it.
struct ServiceRun {
    std::string_view input;                   // every byte the client sent
    std::string_view output;                  // every byte the service wrote
    std::vector<server::RequestPlace> places;  // from the server, one per served request
    std::vector<ServedRequest> served;         // from the handler, in the same order
};

// The first difference between the service and llhttp that the table of known differences
// (framing_oracle.cpp) does not allow, described for a person: the request's index, what the
// service did, what llhttp read. Nothing when they agree.
//
// The checks, in order:
// - the output is responses that llhttp reads one after another to its last byte (a response
//   to HEAD has no body), one for each request a handler was given, and at most one more:
//   the server's own reply to a request it could not frame or accept, with nothing after it
//   and nothing after a response that closes the connection;
// - each request a handler was given is one that llhttp read at the same place, with the same
//   method and target, and whose body ends where the service's ended;
// - after the last of them, a request that llhttp reads whole is answered, unless the service
//   closed the connection or refused that request with its own reply.
std::optional<std::string> findFramingDifference(const ServiceRun& run);

}  // namespace qrlabel::fuzz
