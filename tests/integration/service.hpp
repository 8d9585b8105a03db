// Starts the real qrlabeld for a test and watches it from /proc.

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qrlabel::testing {

// The real qrlabeld, started in the sandbox and stopped by its PID when this goes away.
class Service {
public:
    struct Options {
        // Working directory (where `static` is looked up); a fresh empty directory under the
        // scratch directory when empty.
        std::string workDir;
        // Words put before the binary's path, such as {"setpriv", "--inh-caps=-all", ...}.
        std::vector<std::string> wrapper;
        // Wait until 127.0.0.1:1243 accepts connections (up to 10 s) before returning.
        bool waitUntilListening = true;
    };

    Service();
    explicit Service(Options options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& workDir() const { return workDir_; }

    // What the service wrote so far.
    std::string stdoutText() const;
    std::string stderrText() const;

    // Waits up to `limit` for the process to end; its exit status, or nothing if it still
    // runs (or died from a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    // Number of open descriptors and of threads of the process, read from /proc.
    int openDescriptorCount() const;
    int threadCount() const;
    // A size field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); a test failure and 0 when
    // it is missing.
    std::size_t statusKib(const std::string& name) const;
    // Sets the peak resident size (VmHWM) back to the present one (clear_refs 5).
    void resetPeakResidentSize() const;

    // Threads of a service that serves no connection: its main thread, and in the
    // AddressSanitizer build the thread that runs leak checks (src/leak_check_signal.cpp).
    static int idleThreadCount() {
#ifdef QRLABEL_LEAK_CHECK
        return 2;
#else
        return 1;
#endif
    }

    // Waits up to `limit` until the service holds no connection: its listening socket is
    // its only socket, and its thread count has stopped changing (a connection's thread ends
    // a moment after it closes its socket; so does the one of the check for the listener
    // that the constructor makes). For a baseline of descriptors and threads.
    bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Waits up to `limit` until the process runs at most `count` threads (connections'
    // threads end a moment after their clients close); whether it came to that.
    bool waitForThreadsAtMost(int count, std::chrono::milliseconds limit) const;

    // In the AddressSanitizer build (QRLABEL_SANITIZE), runs LeakSanitizer's check inside the
    // running service (see src/leak_check_signal.cpp) and tells whether it reported leaks; the
    // report is in stderrText(). Nothing in other builds.
    std::optional<bool> checkLeaks();

private:
    std::string workDir_;
    std::string stdoutPath_;
    std::string stderrPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace qrlabel::testing
