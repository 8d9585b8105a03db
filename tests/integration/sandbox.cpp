#include "sandbox.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace qrlabel::testing {
namespace {

std::string& scratch() {
    static std::string dir;
    return dir;
}

[[noreturn]] void die(const std::string& what) {
    std::cerr << "sandbox: " << what << ": " << std::strerror(errno) << '\n';
    std::exit(2);
}

void mustMount(const char* source, const std::string& target, const char* type, unsigned long flags,
               const std::string& options) {
    if (::mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) !=
        0)
        die("mount " + target);
}

}  // namespace

void enterSandbox() {
    if (::geteuid() != 0) {
        std::cerr << "sandbox: integration tests run as root (namespaces, raw sockets)\n";
        std::exit(2);
    }
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) die("unshare");
    // A new mount namespace can still share mount events with its parent. Without making
    // everything private first, the mounts below could show up on the host.
    mustMount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, "");

    char pattern[] = "/tmp/qrlabel-sandbox-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("mkdtemp");
    scratch() = pattern;
    mustMount("tmpfs", scratch(), "tmpfs", 0, "mode=0755");
    for (const char* sub : {"/upper", "/work", "/run-netns"})
        if (::mkdir((scratch() + sub).c_str(), 0755) != 0) die("mkdir");
    // Reads fall through to the real /etc and changes go to the upper directory. Overlay needs
    // upper and work on one file system, which the tmpfs provides.
    mustMount("overlay", "/etc", "overlay", 0,
              "lowerdir=/etc,upperdir=" + scratch() + "/upper,workdir=" + scratch() + "/work");
    // Peer namespaces made with `ip netns add` are pinned under /run/netns; keep those pins
    // inside this sandbox so parallel test processes never see each other's.
    ::mkdir("/run/netns", 0755);
    mustMount("tmpfs", "/run/netns", "tmpfs", 0, "mode=0755");
    // Loopback starts down in a new network namespace, and clients could not reach a local service
    // without it.
    if (sh("ip link set lo up") != 0) die("ip link set lo up");
}

const std::string& scratchDir() { return scratch(); }

// Gives the command's exit status, or -1 when it could not be started or was ended by a signal.
int sh(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool shOk(const std::string& command) {
    const int status = sh(command);
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
    return status == 0;
}

std::string shOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) ADD_FAILURE() << "cannot write " << path;
}

void addPeerHost(const std::string& localIf, const std::string& localCidr,
                 const std::string& peerNs, const std::string& peerCidr) {
    // Linux limits interface names to 15 characters, so the prefix leaves 13 for localIf.
    const std::string peerIf = "p-" + localIf;
    // An existing namespace is reused, so several interfaces can end in the same peer.
    if (sh("ip netns list | grep -qw " + peerNs) != 0) {
        shOk("ip netns add " + peerNs);
        shOk("ip -n " + peerNs + " link set lo up");
    }
    shOk("ip link add " + localIf + " type veth peer name " + peerIf + " netns " + peerNs);
    if (!localCidr.empty()) shOk("ip addr add " + localCidr + " dev " + localIf);
    shOk("ip link set " + localIf + " up");
    if (!peerCidr.empty()) shOk("ip -n " + peerNs + " addr add " + peerCidr + " dev " + peerIf);
    shOk("ip -n " + peerNs + " link set " + peerIf + " up");
}

void giveMeminfo(std::size_t totalKib, std::size_t availableKib) {
    const std::string path = scratchDir() + "/meminfo";
    writeFile(path, "MemTotal:       " + std::to_string(totalKib) +
                        " kB\nMemFree:        " + std::to_string(availableKib) +
                        " kB\nMemAvailable:   " + std::to_string(availableKib) + " kB\n");
    shOk("mount --bind " + path + " /proc/meminfo");
}

void addReachableInternet() {
    in_addr target{};
    ASSERT_EQ(::inet_pton(AF_INET, kPingTarget, &target), 1);
    const std::uint32_t host = ntohl(target.s_addr);
    // Picks another host in the target's /24, so no route is needed: a target ending in .1 gets
    // .2, one ending in .8 gets .1.
    const std::uint32_t neighbour = (host & 0xFFFFFF00u) | ((host & 0xFFu) == 1 ? 2u : 1u);
    in_addr local{htonl(neighbour)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &local, text, sizeof text);
    addPeerHost("eth0", std::string(text) + "/24", "internet", std::string(kPingTarget) + "/24");
}

}  // namespace qrlabel::testing
