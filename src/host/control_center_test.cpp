/*
 * Checks how the host opens the Control Center: the state and notice that the provisioning answer
 * leads to, the code in the address, the failure to get a code, and the form of the addresses.
 * Most tests build a ScriptedReadyScene, script the core's answers through its link, drive the
 * host, and then read the status, the log file and the recorded openings. The browser step is
 * posted to the main thread, so tests that look at openings call settle() first.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "host/host.h"
#include "service/loopback.h"
#include "support/fake_core_link.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"
#include "support/recording_url_opener.h"

namespace {

// A host that talks to a scripted core it did not start and opens in a recording opener: no process,
// no socket, no wait. Headless, it only logs its openings.
struct ScriptedReadyScene {
    // Members go in reverse order, so the scene lets go of its host before the directory that
    // holds the host's log. The link and the opener must stand before host, whose initializer
    // reads them.
    QTemporaryDir dir;
    std::shared_ptr<FakeCoreLink> link = std::make_shared<FakeCoreLink>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<PLHost> host;

    // The core gives one code and answers /instance/provisioning with provisioning, to the session token
    // only.
    explicit ScriptedReadyScene(bool headless, const QJsonObject& provisioning = {})
        : host(PLHost::init(HostSetup{.headless = headless,
                                      .bundlePath = {},
                                      .runnerPath = {},
                                      .quietStart = false,
                                      .coreLink = link,
                                      .urlOpener = opener})) {
        // The opener's answers come on the application's main thread.
        if (!headless) interactiveApplication();
        // A test may call handshake again to replace this answer before its next request.
        link->setPort(47623);
        link->handshake(QString(64, 'c'), QString(64, 'd'));
        // The token requirement is what lets a case make the provisioning read fail: it clears the
        // token first.
        link->answer(QStringLiteral("/instance/provisioning"),
                     {.status = 200, .body = provisioning, .needsToken = true});
        // Set once init has returned, so anything logged during construction stays out of the file
        // that the tests compare line by line.
        HostParts(host).hostLog().setPath(dir.filePath("host.log"));
    }
    QStringList log() const { return logMessagesIn(dir.filePath("host.log")); }
    std::optional<SecretText> code() {
        QString reason;
        return host->requestCode(&reason);
    }
};

// The ab:cd in both notices is the fingerprint that the cases below set; they have to change
// together.
const QString kProvisionedNotice = QString::fromUtf8(
    "Write access is set up (fingerprint ab:cd). Pelmora Core has restarted.\n"
    "書き込みアクセスを設定しました（fingerprint ab:cd）。Pelmora Core を再起動しました。");
const QString kStillNoneNotice = QString::fromUtf8(
    "Write access was set up, but Pelmora Core still reports none.\n"
    "書き込みアクセスを設定しましたが、Pelmora Core はまだ設定なしと報告しています。");

TEST(ControlCenter, ProvisioningStateDecidesReadyAndTellsOfAPendingFingerprint) {
    struct Case {
        const char* name;
        QJsonObject provisioning;
        QString fingerprint;
        bool dropToken;  // the provisioning read then fails with 401
        HostState state;
        QString logged;
        QString account;
        QString notice;
    };
    // The state is compared exactly, so lower-case provisioned leaves the host UNPROVISIONED,
    // while the log repeats the word as received. A failed read is logged as unknown, and its
    // account stays empty although the scripted body names alice.
    const std::vector<Case> cases = {
        {"provisioned",
         {{"state", "PROVISIONED"}, {"account", "alice"}},
         {},
         false,
         READY,
         "provisioning=PROVISIONED",
         "alice",
         {}},
        {"lower case is not provisioned",
         {{"state", "provisioned"}},
         {},
         false,
         UNPROVISIONED,
         "provisioning=provisioned",
         "",
         {}},
        {"a failed read",
         {{"state", "PROVISIONED"}, {"account", "alice"}},
         {},
         true,
         UNPROVISIONED,
         "provisioning=unknown",
         "",
         {}},
        {"fingerprint, now provisioned",
         {{"state", "PROVISIONED"}},
         "ab:cd",
         false,
         READY,
         "provisioning=PROVISIONED",
         "",
         kProvisionedNotice},
        {"fingerprint, still none",
         {{"state", "UNPROVISIONED"}},
         "ab:cd",
         false,
         UNPROVISIONED,
         "provisioning=UNPROVISIONED",
         "",
         kStillNoneNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case, so that the log and the status start empty.
        ScriptedReadyScene scene(/*headless=*/true, c.provisioning);
        const std::optional<SecretText> code = scene.code();
        ASSERT_TRUE(code);
        // Cleared after the code was fetched, so the code request succeeds and the provisioning
        // read goes without a token.
        if (c.dropToken) HostParts(scene.host).loopback().setSessionToken(SecretBytes());
        // Has to be set before the readiness step below, which turns it into the notice.
        HostParts(scene.host).status().setProvisionedFingerprint(c.fingerprint);
        scene.host->coreIsReadyWithCode(*code);
        EXPECT_EQ(HostParts(scene.host).status().state(), c.state);
        EXPECT_EQ(HostParts(scene.host).status().credentialAccount(), c.account);
        EXPECT_EQ(HostParts(scene.host).status().notice(), c.notice);
        // The fingerprint is used up by the readiness step, so a later one would not tell of it
        // again.
        EXPECT_TRUE(HostParts(scene.host).status().provisionedFingerprint().isEmpty());
        const QStringList log = scene.log();
        // Stops the case here when lines are missing, because the next checks index into the log.
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log[0], "state=CORE_READY ownership=none");
        EXPECT_EQ(log[1], c.logged);
        // Compares both ways: the line must be there with a fingerprint and absent without one.
        // The case that is still unprovisioned logs it too.
        EXPECT_EQ(log.contains("write access ready (fingerprint ab:cd)"), !c.fingerprint.isEmpty());
        // The Control Center opens once in either state. A headless host logs the address and
        // returns before it reaches the opener.
        EXPECT_EQ(log.filter(QRegularExpression("^opening http://127\\.0\\.0\\.1:\\d+/\\?v=")).size(), 1);
        EXPECT_EQ(log.contains("asking for attention (state=UNPROVISIONED)"), c.state == UNPROVISIONED);
    }
}

// Each opening asks the core for a code of its own and hands it to the browser alone, in the fragment
// of the address; the log names the address without it.
TEST(ControlCenter, EachOpeningHandsTheBrowserAFreshCodeThatTheLogNeverShows) {
    // Not headless, or nothing would reach the recording opener.
    ScriptedReadyScene scene(/*headless=*/false);
    const QString first(64, 'a');
    const QString second(64, 'b');
    scene.link->handshake(first, QString(64, 'd'));
    scene.host->openControlCenter();
    // The new code can be scripted without settling first: openControlCenter asks for its code at
    // once and posts just the browser step.
    scene.link->handshake(second, QString(64, 'e'));
    scene.host->openControlCenter();
    settle();
    // Two requests for two openings, so neither code was reused.
    EXPECT_EQ(scene.link->requests(), QStringList({"POST /session/code", "POST /session/code"}));
    const std::vector<RecordingUrlOpener::Opening>& openings = scene.opener->openings();
    ASSERT_EQ(openings.size(), 2U);
    // The page path is escaped because it is matched literally. The one capture is the code; an
    // address of another form captures nothing and fails the comparison.
    const QRegularExpression opening("^http://[0-9a-f]{32}\\.localhost:47623" +
                                     QRegularExpression::escape(PLPagePath()) + "#pelmora-code=(.*)$");
    EXPECT_EQ(opening.match(openings[0].url.text()).captured(1), first)
        << openings[0].url.text().toStdString();
    EXPECT_EQ(opening.match(openings[1].url.text()).captured(1), second)
        << openings[1].url.text().toStdString();
    const QString logged = "opening " + scene.link->controlCenterURL();
    // Shows that the expected line itself has no fragment, so the equality below proves that no
    // code was logged.
    EXPECT_FALSE(logged.contains('#'));
    EXPECT_EQ(scene.log(), QStringList({logged, logged}));
}

TEST(ControlCenter, ReopeningWithoutTheKeyFileTellsTheUserAndKeepsTheState) {
    ScriptedReadyScene scene(/*headless=*/false);
    // Set by hand, as no readiness step runs here; the end of the test checks that the failure
    // left it alone.
    HostParts(scene.host).status().setState(READY);
    scene.host->openControlCenter();
    settle();
    // Counted before the failure below, whose log line also contains this text.
    EXPECT_EQ(scene.log().filter("opening ").size(), 1) << "a fresh code opens the Control Center again";
    EXPECT_EQ(scene.opener->openings().size(), 1U);

    // The handshake's word when the core's key file has gone.
    scene.link->handshake(std::nullopt, {}, QStringLiteral("no session key"));
    scene.host->openControlCenter();
    settle();
    EXPECT_EQ(scene.log().last(), "not opening the Control Center: no session key");
    EXPECT_EQ(HostParts(scene.host).status().notice(),
              QString::fromUtf8(
                  "Pelmora could not reconnect to Pelmora Core. Quit Pelmora and open it again.\n"
                  "Pelmora Core に再接続できませんでした。Pelmora を終了して、もう一度開いてください。"));
    EXPECT_EQ(HostParts(scene.host).status().state(), READY);
    EXPECT_EQ(scene.opener->openings().size(), 1U) << "nothing more was opened";
}

TEST(ControlCenter, PagePathEncodesEveryDotOfTheVersionAndEachOpeningHasAnOriginOfItsOwn) {
    std::shared_ptr<PLHost> host = PLHost::init();
    HostParts(host).loopback().setPort(8123);
    // The expected path comes from the test support, so the host's own path is checked against a
    // second source.
    const QString page = expectedPagePath();
    EXPECT_EQ(PLPagePath(), page);
    // The address for the log keeps the plain loopback number and has no code, unlike the opening
    // addresses below.
    EXPECT_EQ(HostParts(host).loopback().controlCenterURL(), "http://127.0.0.1:8123" + page);
    // Each opening at an origin of its own, which nothing at the port's earlier origins controls.
    const QRegularExpression opening("^http://([0-9a-f]{32})\\.localhost:8123" +
                                     QRegularExpression::escape(page) + "#pelmora-code=" + QString(64, 'a') +
                                     "$");
    const SecretText code(QString(64, 'a'));
    // Each match reads the address's own buffer, which is wiped when the address goes.
    const SecretText firstURL = HostParts(host).loopback().controlCenterURLWithCode(code);
    // The same code and port as before, so the random host label is the one part that can differ.
    const SecretText secondURL = HostParts(host).loopback().controlCenterURLWithCode(code);
    const QRegularExpressionMatch first = opening.match(firstURL.text());
    const QRegularExpressionMatch second = opening.match(secondURL.text());
    ASSERT_TRUE(first.hasMatch());
    ASSERT_TRUE(second.hasMatch());
    EXPECT_NE(first.captured(1), second.captured(1));
}

}  // namespace
