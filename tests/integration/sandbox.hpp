// The namespaces an integration test runs in, and helpers that shape them.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Each test program enters a sandbox once, before any test case runs (sandbox_main.cpp):
// private network and mount namespaces, so the service can bind port 1243, and nothing it
// sends leaves this process's own network; an overlay over /etc, so /etc/qrcode.conf and the
// identifier file can be written without touching the host; loopback up; a tmpfs scratch
// directory. ctest runs every test case as a process of its own, so every case starts from a
// fresh sandbox.
namespace qrlabel::testing {

// Enters the namespaces described above. Needs root. Aborts the program when it cannot.
void enterSandbox();

// A directory on a tmpfs that lives as long as the test process.
const std::string& scratchDir();

// Runs `command` with /bin/sh; returns its exit status (-1 when it could not run).
int sh(const std::string& command);

// Runs `command` and adds a test failure naming it when its exit status is not 0.
bool shOk(const std::string& command);

// Runs `command` and returns what it wrote to standard output.
std::string shOutput(const std::string& command);

// Writes `content` to `path`, creating or truncating it; adds a test failure on error.
void writeFile(const std::string& path, std::string_view content);

// Makes a remote host: a network namespace `peerNs` (created on first use) joined to this
// one by a veth pair, `localIf` on this side with `localCidr` (may be empty: no address),
// and "p-<localIf>" on the peer side with `peerCidr`. Both ends and the peer's loopback are
// brought up. The peer's kernel answers ICMP echo requests by itself.
void addPeerHost(const std::string& localIf, const std::string& localCidr,
                 const std::string& peerNs, const std::string& peerCidr);

// Mounts a /proc/meminfo of a device with `totalKib` of memory, `availableKib` of it
// available, over the host's in this process's mount namespace, so that the service sizes its
// memory budget for that device.
void giveMeminfo(std::size_t totalKib, std::size_t availableKib);

// The address the service under test pings (the test build's QRLABEL_PING_TARGET).
inline constexpr const char* kPingTarget = QRLABEL_PING_TARGET;

// Adds a host answering pings at kPingTarget: "eth0" here with kPingTarget's /24 neighbour
// .1, the peer namespace "internet" holding kPingTarget itself.
void addReachableInternet();

}  // namespace qrlabel::testing
