// Linked into qrlabeld in the AddressSanitizer build only (see CMakeLists.txt). The service
// never exits normally (it ends by a signal or by _Exit), so LeakSanitizer's check at exit
// never runs; here SIGUSR2 runs that check in the running process instead, and the line
// "leak check: no leaks" or "leak check: leaks found" (after LeakSanitizer's report) on
// standard error tells the test (Service::checkLeaks) the outcome.
#include <pthread.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <unistd.h>

#include <string_view>

namespace {

sigset_t leakCheckSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    return set;
}

void* runLeakChecks(void*) {
    const sigset_t set = leakCheckSignal();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        const bool leaks = __lsan_do_recoverable_leak_check() != 0;
        const std::string_view line =
            leaks ? "leak check: leaks found\n" : "leak check: no leaks\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    return nullptr;
}

// Runs before main(), on the main thread: every thread started later inherits the blocked
// signal, so only the checking thread receives it.
[[maybe_unused]] const bool installed = [] {
    const sigset_t set = leakCheckSignal();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, runLeakChecks, nullptr) != 0) return false;
    pthread_detach(thread);
    return true;
}();

}  // namespace
