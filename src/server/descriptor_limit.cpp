#include "server/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace qrlabel::server {

std::uint64_t descriptorsWanted(std::uint64_t connections) { return connections * 4 + 64; }

std::uint64_t raiseDescriptorLimit(std::uint64_t wanted) noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t target = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
    if (target > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return target;
    }
    return limit.rlim_cur;
}

}  // namespace qrlabel::server
