// The Debian package as a device gets it. The package that this build makes is unpacked and
// laid over the sandbox's /usr and /var (read-only and scratch overlays: nothing reaches the
// host), its postinst runs, and the service starts the way its systemd unit says: from
// /usr/sbin/qrlabeld, in the unit's WorkingDirectory, as the unit's unprivileged account,
// with only the capabilities the unit grants.

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"
#include "settings.hpp"

namespace qrlabel::testing {
namespace {

constexpr const char* kSamplePath = "/usr/share/qrlabeld/qrcode.conf";
constexpr const char* kUnitPath = "/lib/systemd/system/qrlabeld.service";
constexpr const char* kConnected = "已连接";
constexpr const char* kNotConnected = "<font style='color:red'>未连接</font>";
// Where the sample settings point the page's script: the file the package ships.
constexpr const char* kShippedScriptAddress = "/static/jquery-1.8.3.js";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void mountOverlay(const std::string& target, const std::string& options) {
    if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0)
        FAIL() << "mount overlay on " << target << ": " << std::strerror(errno);
}

// Unpacks the package and lays it over / for this test process only: /usr (with the
// package's /lib merged into it, as on a merged-/usr system) read-only, /var writable into
// the scratch directory. /run/systemd is hidden, so the maintainer scripts find no running
// systemd to talk to, as in an image build.
void installPackage() {
    const std::string root = scratchDir() + "/package";
    ASSERT_TRUE(shOk("dpkg-deb -x '" QRLABEL_TEST_DEB "' " + root));
    ASSERT_TRUE(shOk("dpkg-deb -e '" QRLABEL_TEST_DEB "' " + root + "-control"));
    struct stat lib {};
    ASSERT_EQ(::lstat("/lib", &lib), 0);
    if (S_ISLNK(lib.st_mode)) {
        ASSERT_TRUE(shOk("cp -a " + root + "/lib/. " + root + "/usr/lib/"));
    } else {
        mountOverlay("/lib", "lowerdir=" + root + "/lib:/lib");
    }
    mountOverlay("/usr", "lowerdir=" + root + "/usr:/usr");
    for (const char* sub : {"/var-upper", "/var-work"})
        ASSERT_EQ(::mkdir((scratchDir() + sub).c_str(), 0755), 0);
    mountOverlay("/var", "lowerdir=" + root + "/var:/var,upperdir=" + scratchDir() +
                             "/var-upper,workdir=" + scratchDir() + "/var-work");
    if (::access("/run/systemd", F_OK) == 0) {
        ASSERT_EQ(::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755"), 0);
    }
}

// Runs the package's postinst as dpkg does; `previousVersion` is empty on a first install.
bool runPostinst(const std::string& previousVersion) {
    return shOk(scratchDir() + "/package-control/postinst configure '" + previousVersion + "'");
}

// The [Service] settings of the installed unit (the last value of each key).
std::map<std::string, std::string> unitSettings() {
    std::map<std::string, std::string> settings;
    std::istringstream unit(slurp(kUnitPath));
    std::string line;
    std::string section;
    while (std::getline(unit, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line;
        } else if (section == "[Service]") {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return settings;
}

// "CAP_NET_RAW CAP_X" -> "+net_raw,+x" for setpriv.
std::string setprivCaps(const std::string& unitCaps) {
    std::istringstream words(unitCaps);
    std::string word;
    std::string caps = "-all";
    while (words >> word) {
        std::string name = word.substr(word.rfind("CAP_", 0) == 0 ? 4 : 0);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        caps += ",+" + name;
    }
    return caps;
}

// What systemd does with the unit's User=, Group=, AmbientCapabilities=,
// CapabilityBoundingSet= and NoNewPrivileges=, as setpriv words, then ExecStart= run
// through a shell (which execs it in place, with no arguments).
Service::Options optionsFromUnit(bool grantCapabilities) {
    std::map<std::string, std::string> unit = unitSettings();
    EXPECT_EQ(unit["NoNewPrivileges"], "yes");
    const std::string ambient =
        grantCapabilities ? setprivCaps(unit["AmbientCapabilities"]) : "-all";
    const std::string bounding =
        grantCapabilities ? setprivCaps(unit["CapabilityBoundingSet"]) : "-all";
    Service::Options options;
    options.workDir = unit["WorkingDirectory"];
    options.wrapper = {"setpriv",
                       "--reuid=" + unit["User"],
                       "--regid=" + unit["Group"],
                       "--init-groups",
                       "--inh-caps=" + ambient,
                       "--ambient-caps=" + ambient,
                       "--bounding-set=" + bounding,
                       "--no-new-privs",
                       "--",
                       "/bin/sh",
                       "-c",
                       "exec " + unit["ExecStart"]};
    // Service appends the build's own binary path: it lands in the shell's $0, unused.
    return options;
}

// Field `name` ("Uid", "CapEff", ...) of /proc/PID/status.
std::string procStatus(pid_t pid, const std::string& name) {
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    return "";
}

// Owner group and mode of the identifier file, as an administrator sets them (docs/device.md).
void setIdentifierAccess(const char* groupName, mode_t mode) {
    const group* entry = ::getgrnam(groupName);
    ASSERT_NE(entry, nullptr) << groupName;
    ASSERT_EQ(::chown("/etc/.velmora-id", 0, entry->gr_gid), 0);
    ASSERT_EQ(::chmod("/etc/.velmora-id", mode), 0);
}

TEST(DeployPackage, PostinstMakesTheAccountAndNeverReplacesTheDevicesSettings) {
    installPackage();
    if (HasFatalFailure()) return;
    const std::string sample = slurp(kSamplePath);
    ASSERT_FALSE(sample.empty());
    ::unlink("/etc/qrcode.conf");

    // First install on a device without settings: the sample, readable by the service.
    ASSERT_TRUE(runPostinst(""));
    EXPECT_EQ(slurp("/etc/qrcode.conf"), sample);
    struct stat conf {};
    ASSERT_EQ(::stat("/etc/qrcode.conf", &conf), 0);
    EXPECT_EQ(conf.st_mode & 07777, 0644u);
    const passwd* account = ::getpwnam("qrlabeld");
    ASSERT_NE(account, nullptr);
    EXPECT_NE(account->pw_uid, 0u);
    EXPECT_LT(account->pw_uid, 1000u) << "a system account";
    EXPECT_NE(::getgrnam("qrlabeld"), nullptr);

    struct Row {
        std::string name;
        std::string previousVersion;
    };
    const Row rows[] = {{"reinstall", ""}, {"upgrade", "0.0.9"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The device's own file, and one that is a symbolic link (even a dangling one).
        writeFile("/etc/qrcode.conf", "QrUrl = https://example.com/d?\n");
        ASSERT_TRUE(runPostinst(row.previousVersion));
        EXPECT_EQ(slurp("/etc/qrcode.conf"), "QrUrl = https://example.com/d?\n");

        ::unlink("/etc/qrcode.conf");
        ASSERT_EQ(::symlink("/etc/qrlabel/site.conf", "/etc/qrcode.conf"), 0);
        ASSERT_TRUE(runPostinst(row.previousVersion));
        char target[64] = {};
        EXPECT_EQ(::readlink("/etc/qrcode.conf", target, sizeof target - 1), 22);
        EXPECT_STREQ(target, "/etc/qrlabel/site.conf");
        ::unlink("/etc/qrcode.conf");
    }
    // Still the same account after the later runs.
    EXPECT_EQ(::getpwnam("qrlabeld")->pw_uid, account->pw_uid);
}

TEST(DeployPackage, ServiceAccountWithOnlyNetRawReachesTheInternet) {
    installPackage();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runPostinst(""));
    addReachableInternet();
    writeFile("/etc/.velmora-id", "VM-0042\n");
    writeFile(unitSettings()["WorkingDirectory"] + "/static/hello.txt", "hello\n");

    Service service(optionsFromUnit(/*grantCapabilities=*/true));
    const passwd* account = ::getpwnam("qrlabeld");
    ASSERT_NE(account, nullptr);
    const std::string uid = std::to_string(account->pw_uid);
    EXPECT_EQ(procStatus(service.pid(), "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    // CAP_NET_RAW is bit 13, and it is all the process holds or can ever regain.
    EXPECT_EQ(procStatus(service.pid(), "CapEff"), "0000000000002000");
    EXPECT_EQ(procStatus(service.pid(), "CapPrm"), "0000000000002000");
    EXPECT_EQ(procStatus(service.pid(), "CapBnd"), "0000000000002000");
    EXPECT_EQ(procStatus(service.pid(), "NoNewPrivs"), "1");

    // A root-only identifier file is out of the account's reach...
    setIdentifierAccess("root", 0600);
    HttpResponse page = httpGet("/");
    EXPECT_EQ(page.status, 500u);
    EXPECT_EQ(page.body, "无法读取文件: open /etc/.velmora-id: permission denied\n");

    // ...until the administrator lets the service's group read it.
    setIdentifierAccess("qrlabeld", 0640);
    page = httpGet("/");
    EXPECT_EQ(page.status, 200u) << page.body.substr(0, 300);
    EXPECT_NE(page.body.find("VM-0042"), std::string::npos);
    EXPECT_NE(page.body.find(kConnected), std::string::npos);
    EXPECT_EQ(page.body.find(kNotConnected), std::string::npos);

    // `static` is looked up in the unit's working directory.
    const HttpResponse file = httpGet("/static/hello.txt");
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, "hello\n");
}

TEST(DeployPackage, ServiceAccountWithoutNetRawSeesNoInternet) {
    installPackage();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runPostinst(""));
    addReachableInternet();
    writeFile("/etc/.velmora-id", "VM-0042\n");
    setIdentifierAccess("qrlabeld", 0640);

    Service service(optionsFromUnit(/*grantCapabilities=*/false));
    EXPECT_EQ(procStatus(service.pid(), "CapBnd"), "0000000000000000");
    const HttpResponse page = httpGet("/");
    EXPECT_EQ(page.status, 200u) << page.body.substr(0, 300);
    EXPECT_NE(page.body.find(kNotConnected), std::string::npos);
}

// The manual page is installed compressed and `man qrlabeld` shows it, without a warning
// from the formatter, with the settings' defaults and the identifier file.
TEST(DeployPackage, ManShowsTheManualPage) {
    installPackage();
    if (HasFatalFailure()) return;
    struct stat page {};
    ASSERT_EQ(::stat("/usr/share/man/man8/qrlabeld.8.gz", &page), 0);
    const std::string shown =
        shOutput("MANWIDTH=200 MAN_KEEP_FORMATTING= man --warnings -P cat qrlabeld 2>&1");
    for (const char* want :
         {"qrlabeld - web page that prints the device's QR-code label", "/etc/qrcode.conf",
          "PcdnFile", "/etc/.velmora-id", "http://libs.baidu.com/jquery/1.4.4/jquery.min.js",
          "1243", "CAP_NET_RAW", "EXIT STATUS", "SIGNALS", "SEE ALSO"}) {
        SCOPED_TRACE(want);
        EXPECT_NE(shown.find(want), std::string::npos) << shown;
    }
    EXPECT_EQ(shown.find("warning"), std::string::npos) << shown;
}

// Every setting in the sample but WebJq is a comment, and each commented line shows the real
// default: the sample as shipped, and the sample with every "# Key = value" line switched on,
// both give the defaults for those keys. WebJq is set, to the script the package ships. A
// marker line appended to each proves that no line of it voids the file (a void file would
// give the defaults too).
TEST(DeployPackage, SampleSettingsShowTheDefaultsAndUseTheShippedScript) {
    installPackage();
    if (HasFatalFailure()) return;
    const std::string sample = slurp(kSamplePath);
    std::string enabled;
    std::set<std::string> keysEnabled;
    std::istringstream lines(sample);
    std::string line;
    while (std::getline(lines, line)) {
        // "# Key =" alone or followed by a space and the default.
        for (const char* key : {"QrHead", "QrEnd", "QrUrl", "PcdnFile", "WebJq"}) {
            const std::string prefix = std::string("# ") + key + " =";
            const bool isCommentedKey =
                line.rfind(prefix, 0) == 0 &&
                (line.size() == prefix.size() || line[prefix.size()] == ' ');
            if (isCommentedKey) {
                keysEnabled.insert(key);
                line = line.substr(2);
                break;
            }
        }
        enabled += line + "\n";
    }
    EXPECT_EQ(keysEnabled, (std::set<std::string>{"QrHead", "QrEnd", "QrUrl", "PcdnFile"}))
        << enabled;
    writeFile(scratchDir() + "/shipped.conf", sample + "QrEnd = marker\n");
    writeFile(scratchDir() + "/enabled.conf", enabled + "QrEnd = marker\n");

    const Settings defaults;
    for (const char* name : {"/shipped.conf", "/enabled.conf"}) {
        SCOPED_TRACE(name);
        const Settings settings = loadSettingsFrom(scratchDir() + name);
        EXPECT_EQ(settings.QrHead, defaults.QrHead);
        EXPECT_EQ(settings.QrEnd, "marker");
        EXPECT_EQ(settings.QrUrl, defaults.QrUrl);
        EXPECT_EQ(settings.PcdnFile, defaults.PcdnFile);
        EXPECT_EQ(settings.WebJq, kShippedScriptAddress);
    }
}

// On a device that had no settings, the page loads its script from the device itself: the
// sample names the file that the package puts under the static directory, and the service
// serves it byte for byte as the browser test's locked jQuery 1.8.3.
TEST(DeployPackage, PackagedPageLoadsTheShippedScriptFromTheDevice) {
    installPackage();
    if (HasFatalFailure()) return;
    ::unlink("/etc/qrcode.conf");
    ASSERT_TRUE(runPostinst(""));
    writeFile("/etc/.velmora-id", "VM-0042\n");
    setIdentifierAccess("qrlabeld", 0640);

    Service service(optionsFromUnit(/*grantCapabilities=*/true));
    const HttpResponse page = httpGet("/");
    ASSERT_EQ(page.status, 200u) << page.body.substr(0, 300);
    EXPECT_NE(page.body.find(std::string("<script src=\"") + kShippedScriptAddress + "\">"),
              std::string::npos);

    const std::string shipped = slurp(unitSettings()["WorkingDirectory"] + kShippedScriptAddress);
    EXPECT_EQ(shipped, slurp(QRLABEL_TEST_JQUERY));
    const HttpResponse script = httpGet(kShippedScriptAddress);
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.body, shipped);
    EXPECT_NE(script.body.find("jQuery JavaScript Library v1.8.3"), std::string::npos);
}

}  // namespace
}  // namespace qrlabel::testing
