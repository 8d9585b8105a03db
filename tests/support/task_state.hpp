// The scheduler state of a process or thread, as /proc gives it.

#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace qrlabel::testing {

// The state letter of the stat file at `statPath` ("/proc/PID/stat" or
// "/proc/PID/task/TID/stat"): 'S' while it sleeps in a blocking call, 'T' while it is stopped;
// '?' when the file cannot be read. The name before it may hold any byte, so the state is
// found after the last ") ".
inline char taskState(const std::string& statPath) {
    std::ifstream in(statPath);
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(") ");
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

}  // namespace qrlabel::testing
