/*
 * Runs qrlabeld as a child process and observes it from outside. Construction forks it with its
 * output sent to two files, then polls the service port; later calls read those files, signal the
 * process or read its entries under /proc, by the PID kept from the fork. The constructor and
 * waitForExit set reaped_ once they have collected the exit status, because from then on the PID
 * may belong to another process.
 */
#include "service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_client.hpp"
#include "sandbox.hpp"

namespace qrlabel::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string freshDir(const std::string& base) {
    // The counter runs across calls: the first Service with default options gets svc0 as its
    // working directory and svc1 for its logs, the next one svc2 and svc3.
    static std::atomic<int> counter{0};
    const std::string dir = base + "/svc" + std::to_string(counter++);
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

}  // namespace

Service::Service() : Service(Options{}) {}

Service::Service(Options options) {
    workDir_ = options.workDir.empty() ? freshDir(scratchDir()) : options.workDir;
    const std::string logBase = freshDir(scratchDir());
    stdoutPath_ = logBase + "/stdout";
    stderrPath_ = logBase + "/stderr";

    std::vector<std::string> words = options.wrapper;
    words.emplace_back(QRLABELD_PATH);
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not change before execvp. A wrapper
    // has to exec the binary, not spawn it, or pid_ names the wrapper.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        // O_CLOEXEC drops these two descriptors at exec while the copies dup2 makes stay open, so
        // they add nothing to the service's descriptor count.
        const int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || err < 0 || ::chdir(workDir_.c_str()) != 0) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    if (!options.waitUntilListening) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (canConnect(kServicePort)) return;
        int status = 0;
        // WNOHANG returns 0 while the child runs, so an early end is reported at once instead of
        // after the 10 s.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            ADD_FAILURE() << "qrlabeld ended before listening; stderr: " << stderrText();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "qrlabeld did not start listening within 10 s";
}

Service::~Service() {
    // A pid_ of -1, left by a failed fork, must not reach kill, where it means every process the
    // caller may signal. SIGKILL cannot be handled, so the blocking waitpid returns.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string Service::stdoutText() const { return slurp(stdoutPath_); }
std::string Service::stderrText() const { return slurp(stderrPath_); }

// Looks at least once, even with a limit of zero. The status is handed out once: a call after the
// process was collected returns nothing.
std::optional<int> Service::waitForExit(std::chrono::milliseconds limit) {
    if (reaped_) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

int Service::openDescriptorCount() const {
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

int Service::threadCount() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

std::size_t Service::statusKib(const std::string& name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1));
    ADD_FAILURE() << "no " << name << " in /proc/" << pid_ << "/status";
    return 0;
}

void Service::resetPeakResidentSize() const {
    std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
}

bool Service::waitUntilIdle(std::chrono::milliseconds limit) const {
    const auto socketCount = [this] {
        int sockets = 0;
        const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
        if (DIR* fds = ::opendir(dir.c_str())) {
            while (const dirent* entry = ::readdir(fds)) {
                char target[64] = "";
                const std::string path = dir + "/" + entry->d_name;
                if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                    std::string_view(target).starts_with("socket:"))
                    ++sockets;
            }
            ::closedir(fds);
        }
        return sockets;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int steadyPolls = 0;
    int lastThreads = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        const int threads = threadCount();
        // Any change starts the count again. With one socket throughout, thread counts 2, 1, 1, 1,
        // 1, 1, 1 give 0, 0, 1, 2, 3, 4, 5, so the seventh look succeeds.
        steadyPolls = socketCount() == 1 && threads == lastThreads ? steadyPolls + 1 : 0;
        lastThreads = threads;
        if (steadyPolls >= 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Service::waitForThreadsAtMost(int count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int threads = threadCount();
        // -1 means the count could not be read, which must not pass as few threads.
        if (threads >= 0 && threads <= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<bool> Service::checkLeaks() {
#ifdef QRLABEL_LEAK_CHECK
    constexpr std::string_view kDone = "leak check: ";
    // Taken before the signal, so that the new answer lies behind this offset and an earlier
    // check's verdict is not found again.
    const std::size_t seen = stderrText().size();
    if (::kill(pid_, SIGUSR2) != 0) {
        ADD_FAILURE() << "cannot signal qrlabeld";
        return std::nullopt;
    }
    // A check stops the process while it scans its memory: allow it time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = stderrText();
        const std::size_t at = text.find(kDone, seen);
        // The newline shows that the verdict is complete; without it the 11 characters compared
        // below might be cut short.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return text.compare(at + kDone.size(), 11, "leaks found") == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "qrlabeld's leak check did not finish";
    return std::nullopt;
#else
    return std::nullopt;
#endif
}

}  // namespace qrlabel::testing
