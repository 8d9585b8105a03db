// The process's limit of open descriptors, raised to what the memory budget admits.

#pragma once

#include <cstdint>

namespace qrlabel::server {

// The soft limit for `connections` at once: each holds its socket, and each of its requests
// for a moment a file, a netlink socket and an ICMP socket; and some to spare for the
// process's own.
std::uint64_t descriptorsWanted(std::uint64_t connections);

// Raises the soft RLIMIT_NOFILE to `wanted`, at most the hard limit; never lowers it. The
// soft limit now in force.
std::uint64_t raiseDescriptorLimit(std::uint64_t wanted) noexcept;

}  // namespace qrlabel::server
