// Another account on the same computer, as a hostile local user would try it: what it can read, list,
// connect to and ask of the core while the host runs, and what a core of its own on the port gets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/session_contract.h"
#include "common/session_key_file.h"
#include "common/session_proof.h"
#include "support/core_process.h"
#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/other_account.h"
#include "support/scoped_home.h"

namespace {

constexpr double kPatience = 20;

// A request to the core on port as a script of the other account would send it.
std::string request(long port, const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body = {}) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
           (method == "POST"
                ? "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"
                : "") +
           "Connection: close\r\n\r\n" + body;
}

std::string pageOrigin(long port) {
    return "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
}

int statusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// As long as a key or a code, and made up.
Secret madeUp() {
    Secret bytes{};
    ::arc4random_buf(bytes.data(), bytes.size());
    return bytes;
}

std::string madeUpHex() {
    return PLToHex(madeUp());
}

class SecondAccountAsRoot : public testing::Test {
  protected:
    void SetUp() override {
        const std::string why = whyNoScratchAccounts();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(owner_.created()) << owner_.failure();
        ASSERT_TRUE(other_.created()) << other_.failure();
    }

    // The host runs as an ordinary account, not as the root that the tests run as.
    ScratchAccount owner_{"plmowner"};
    ScratchAccount other_{"plmother"};
};

TEST_F(SecondAccountAsRoot, LearnsNothingFromARunningHostAndChangesNothing) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    // Without a runtime folder the single-instance socket lives in the host's own state folder.
    QStringList environment = interactiveEnvironment(bundle);
    environment << "XDG_RUNTIME_DIR"
                << "PELMORA_PORT=" + QString::number(port);
    ASSERT_TRUE(owner_.take(bundle.root()));
    // The home can be listed by anyone, as many are; the fake browser's copies of the page are the
    // test's own.
    ::chmod(bundle.root().toUtf8().constData(), 0711);
    ::chmod(bundle.home().toUtf8().constData(), 0755);
    ::chmod((bundle.root() + "/pages").toUtf8().constData(), 0700);
    const QStringList command = owner_.command(bundle.host());
    HostProcess host(bundle, environment, command.first(), command.mid(1));
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, kPatience))
        << host.standardError();
    const std::string code =
        QRegularExpression("[0-9a-f]{64}").match(pagesOpened(bundle).first()).captured().toStdString();
    const std::optional<Secret> keyBytes = keyIn(sessionKeyFileIn(bundle.home(), port));
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(keyBytes);
    const std::string token = PLToHex(*keyBytes);
    const QStringList corePids = ownedCorePids(bundle);
    ASSERT_EQ(corePids.size(), 1);

    std::vector<Probe> probes;
    size_t hostProbe = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toInt() <= 0) continue;
        if (pid.toInt() == host.pid()) hostProbe = probes.size();
        for (const char* file : {"cmdline", "environ"})
            probes.push_back({Probe::Kind::read, ("/proc/" + pid + "/" + file).toStdString()});
    }
    const QString home = bundle.home();
    const QString state = home + "/.local/state/pelmora";
    const size_t homeProbe = probes.size();
    for (const QString& folder : {home, home + "/Library", home + "/Library/Application Support",
                                  home + "/.local/state", home + "/.local/share"}) {
        probes.push_back({Probe::Kind::list, folder.toStdString()});
    }
    // The host's and the core's own folders.
    const size_t privateFolders = probes.size();
    for (const QString& folder : {sessionFolderIn(home), state, home + "/.local/share/pelmora"}) {
        probes.push_back({Probe::Kind::list, folder.toStdString()});
    }
    const size_t firstFile = probes.size();
    for (const QString& file :
         {sessionKeyFileIn(home, port), redirectPageIn(home), bundle.logPath(), bundle.coreLogPath()}) {
        probes.push_back({Probe::Kind::read, file.toStdString()});
    }
    const size_t socketProbe = probes.size();
    probes.push_back({Probe::Kind::connectLocal, (state + "/host.sock").toStdString(), "reopen\n"});
    const Secret nonce = madeUp();
    const std::string proof = PLToHex(PLHostProof(madeUp(), nonce));
    const std::string madeUpCookie =
        "Cookie: pelmora-session-" + std::to_string(port) + "=" + madeUpHex() + "\r\n";
    const std::vector<std::string> requests = {
        request(port, "GET", "/health", ""),
        request(port, "POST", "/session/code", "",
                R"({"nonce":")" + PLToHex(nonce) + R"(","proof":")" + proof + R"("})"),
        request(port, "GET", "/instance/provisioning", "X-Pelmora-Session: " + madeUpHex() + "\r\n"),
        request(port, "POST", "/session/redeem", pageOrigin(port), R"({"code":")" + madeUpHex() + R"("})"),
        request(port, "POST", "/session/redeem", pageOrigin(port), R"({"code":")" + code + R"("})"),
        request(port, "GET", expectedPagePath().toStdString(), ""),
        request(port, "GET", "/instance/status", madeUpCookie),
        request(port, "POST", "/instance/settings", pageOrigin(port) + madeUpCookie,
                R"({"display_name":"taken over","note":"","passphrase":"guessed"})"),
    };
    const size_t firstRequest = probes.size();
    for (const std::string& bytes : requests) probes.push_back({Probe::Kind::request, {}, bytes, port});

    std::string failure;
    const std::vector<Finding> findings = probeAsAccount(other_.uid(), other_.gid(), probes, &failure);
    ASSERT_EQ(findings.size(), probes.size()) << failure;

    // The probes did reach what any account may see: the host's command line, though not its environment.
    EXPECT_EQ(findings[hostProbe].error, 0);
    EXPECT_NE(findings[hostProbe].bytes.find("pelmora-host"), std::string::npos) << probes[hostProbe].path;
    EXPECT_EQ(findings[hostProbe + 1].error, EACCES) << probes[hostProbe + 1].path;
    EXPECT_NE(findings[homeProbe].bytes.find(".local"), std::string::npos) << "the home was listed";
    for (size_t index = 0; index < probes.size(); ++index) {
        const Finding& finding = findings[index];
        SCOPED_TRACE(probes[index].path + probes[index].bytes.substr(0, 40));
        std::string lowered = finding.bytes;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lowered.find(code), std::string::npos) << "the code";
        EXPECT_EQ(lowered.find(token), std::string::npos) << "the key or the token";
        EXPECT_EQ(finding.bytes.find(std::string(keyBytes->begin(), keyBytes->end())), std::string::npos)
            << "the key's bytes";
        if (index >= firstFile && index < socketProbe) {
            EXPECT_EQ(finding.error, EACCES);
        }
    }
    for (size_t index = privateFolders; index < firstFile; ++index) {
        EXPECT_EQ(findings[index].error, EACCES) << probes[index].path << " was listed";
    }
    EXPECT_EQ(findings[socketProbe].error, EACCES);
    for (size_t index = firstRequest; index < probes.size(); ++index) {
        SCOPED_TRACE(probes[index].bytes.substr(0, probes[index].bytes.find('\r')));
        EXPECT_EQ(statusOf(findings[index].bytes), 403) << findings[index].bytes;
        EXPECT_EQ(findings[index].bytes.find("\"session\""), std::string::npos);
    }

    // Nothing changed: one code handed out (the host's), no session, no settings, no reopen. And the
    // code that the other account offered was a good one: its owner can still sign in with it.
    const QString coreLog = QString::fromStdString(readAll(bundle.coreLogPath()));
    EXPECT_TRUE(coreLog.contains("refused a connection from another account"));
    EXPECT_EQ(coreLog.count("handed out a session code"), 1);
    EXPECT_FALSE(coreLog.contains("opened a Control Center session"));
    EXPECT_FALSE(coreLog.contains("saved the instance settings"));
    EXPECT_FALSE(bundle.logMessages().contains("reopen"));
    EXPECT_EQ(pagesOpened(bundle).size(), 1);
    const std::string redeem =
        request(port, "POST", "/session/redeem", pageOrigin(port), R"({"code":")" + code + R"("})");
    const std::vector<Finding> ownerAnswer =
        probeAsAccount(owner_.uid(), owner_.gid(), {{Probe::Kind::request, {}, redeem, port}}, &failure);
    ASSERT_EQ(ownerAnswer.size(), 1u) << failure;
    EXPECT_EQ(statusOf(ownerAnswer[0].bytes), 200) << ownerAnswer[0].bytes;
}

TEST_F(SecondAccountAsRoot, CoreOfItsOwnOnThePortIsRefusedAndHandedNothing) {
    HostBundle bundle;
    bundle.useRealCompanions();
    ASSERT_TRUE(owner_.take(bundle.root()));
    const long port = freeLoopbackPort();
    // The owner's core once ran on this port and was killed, so its session key is still there to use.
    {
        CoreProcess earlier(bundle, port, &owner_);
        ASSERT_TRUE(earlier.waitUntilListening(kPatience)) << earlier.logText().toStdString();
        earlier.signal(SIGKILL);
        earlier.waitForExit(kPatience);
    }
    ASSERT_TRUE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));

    HostBundle squatterBundle;
    ASSERT_TRUE(other_.take(squatterBundle.root()));
    CoreProcess squatter(squatterBundle, port, &other_);
    // Waited for by its log, not by a connection: the squatter logs a refusal of each kind once a minute,
    // and the host's must be the first.
    ASSERT_TRUE(waitUntil([&] { return squatter.logText().contains("listening on"); }, kPatience))
        << squatter.logText().toStdString();
    const QString before = squatter.logText();

    const QStringList command = owner_.command(bundle.host());
    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)}, command.first(), command.mid(1));
    ASSERT_TRUE(host.waitForExit(kPatience));
    EXPECT_EQ(host.exitStatus(), 69);
    EXPECT_NE(host.standardError().find("Another application is using port " + std::to_string(port)),
              std::string::npos)
        << host.standardError();
    EXPECT_TRUE(ownedCorePids(bundle).isEmpty()) << "the host started no core of its own";

    // The squatter saw the host only at its door: no handshake, no proof, nothing secret in its log.
    const QString seen = squatter.logText().mid(before.size());
    EXPECT_TRUE(seen.contains("refused a connection from another account")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("session")) << seen.toStdString();
    EXPECT_FALSE(seen.contains(QRegularExpression("[0-9a-fA-F]{32}"))) << seen.toStdString();
    EXPECT_EQ(::kill(squatter.pid(), 0), 0) << "the squatter is left running";
}

}  // namespace
