#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "host/host.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/scoped_home.h"

namespace {

// A headless host in the bundle's home, talking to a fake core that it did not start.
struct ReadyScene {
    HostBundle bundle;
    long port = freeLoopbackPort();
    ScopedHome home{bundle.home()};
    std::shared_ptr<PLHost> host =
        PLHost::init(HostSetup{.headless = true, .bundlePath = {}, .runnerPath = {}});

    explicit ReadyScene(const QStringList& coreOptions)
        : core(bundle, port, coreOptions + QStringList{"--write-key"}) {
        HostParts(host).loopback().setPort(port);
        HostParts(host).hostLog().setPath(bundle.logPath());
    }
    QStringList log() const { return bundle.logMessages(); }
    std::optional<QString> code() {
        QString reason;
        return host->requestCode(&reason);
    }

    FakeCore core;
};

const QString kProvisionedNotice = QString::fromUtf8(
    "Write access is set up (fingerprint ab:cd). Pelmora Core has restarted.\n"
    "書き込みアクセスを設定しました（fingerprint ab:cd）。Pelmora Core を再起動しました。");
const QString kStillNoneNotice = QString::fromUtf8(
    "Write access was set up, but Pelmora Core still reports none.\n"
    "書き込みアクセスを設定しましたが、Pelmora Core はまだ設定なしと報告しています。");

TEST(ControlCenter, ProvisioningStateDecidesReadyAndTellsOfAPendingFingerprint) {
    struct Case {
        const char* name;
        QStringList coreOptions;
        QString fingerprint;
        bool dropToken;  // the provisioning read then fails with 401
        HostState state;
        QString logged;
        QString account;
        QString notice;
    };
    const std::vector<Case> cases = {
        {"provisioned",
         {"--provisioning=PROVISIONED", "--account=alice"},
         {},
         false,
         READY,
         "provisioning=PROVISIONED",
         "alice",
         {}},
        {"lower case is not provisioned",
         {"--provisioning=provisioned"},
         {},
         false,
         UNPROVISIONED,
         "provisioning=provisioned",
         "",
         {}},
        {"a failed read",
         {"--provisioning=PROVISIONED", "--account=alice"},
         {},
         true,
         UNPROVISIONED,
         "provisioning=unknown",
         "",
         {}},
        {"fingerprint, now provisioned",
         {"--provisioning=PROVISIONED"},
         "ab:cd",
         false,
         READY,
         "provisioning=PROVISIONED",
         "",
         kProvisionedNotice},
        {"fingerprint, still none",
         {},
         "ab:cd",
         false,
         UNPROVISIONED,
         "provisioning=UNPROVISIONED",
         "",
         kStillNoneNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadyScene scene(c.coreOptions);
        ASSERT_TRUE(scene.core.listening());
        const std::optional<QString> code = scene.code();
        ASSERT_TRUE(code);
        if (c.dropToken) HostParts(scene.host).loopback().setSessionToken(QString());
        HostParts(scene.host).status().setProvisionedFingerprint(c.fingerprint);
        scene.host->coreIsReadyWithCode(*code);
        EXPECT_EQ(HostParts(scene.host).status().state(), c.state);
        EXPECT_EQ(HostParts(scene.host).status().credentialAccount(), c.account);
        EXPECT_EQ(HostParts(scene.host).status().notice(), c.notice);
        EXPECT_TRUE(HostParts(scene.host).status().provisionedFingerprint().isEmpty());
        const QStringList log = scene.log();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log[0], "state=CORE_READY ownership=none");
        EXPECT_EQ(log[1], c.logged);
        EXPECT_EQ(log.contains("write access ready (fingerprint ab:cd)"), !c.fingerprint.isEmpty());
        EXPECT_EQ(log.filter(QRegularExpression("^opening http://127\\.0\\.0\\.1:\\d+/\\?v=")).size(), 1);
        EXPECT_EQ(log.contains("asking for attention (state=UNPROVISIONED)"), c.state == UNPROVISIONED);
    }
}

TEST(ControlCenter, ReopeningWithoutTheKeyFileTellsTheUserAndKeepsTheState) {
    ReadyScene scene({});
    ASSERT_TRUE(scene.core.listening());
    HostParts(scene.host).status().setState(READY);
    scene.host->openControlCenter();
    EXPECT_EQ(scene.log().filter("opening ").size(), 1) << "a fresh code opens the Control Center again";

    ASSERT_TRUE(QFile::remove(sessionKeyFileIn(scene.bundle.home(), scene.port)));
    scene.host->openControlCenter();
    EXPECT_EQ(scene.log().last(), "not opening the Control Center: no session key");
    EXPECT_EQ(HostParts(scene.host).status().notice(),
              QString::fromUtf8(
                  "Pelmora could not reconnect to Pelmora Core. Quit Pelmora and open it again.\n"
                  "Pelmora Core に再接続できませんでした。Pelmora を終了して、もう一度開いてください。"));
    EXPECT_EQ(HostParts(scene.host).status().state(), READY);
}

TEST(ControlCenter, PagePathEncodesEveryDotOfTheVersionAndEachOpeningHasAnOriginOfItsOwn) {
    std::shared_ptr<PLHost> host = PLHost::init();
    HostParts(host).loopback().setPort(8123);
    const QString page = expectedPagePath();
    EXPECT_EQ(PLPagePath(), page);
    EXPECT_EQ(HostParts(host).loopback().controlCenterURL(), "http://127.0.0.1:8123" + page);
    // Each opening at an origin of its own, which nothing at the port's earlier origins controls.
    const QRegularExpression opening("^http://([0-9a-f]{32})\\.localhost:8123" +
                                     QRegularExpression::escape(page) + "#pelmora-code=" + QString(64, 'a') +
                                     "$");
    const QRegularExpressionMatch first =
        opening.match(HostParts(host).loopback().controlCenterURLWithCode(QString(64, 'a')));
    const QRegularExpressionMatch second =
        opening.match(HostParts(host).loopback().controlCenterURLWithCode(QString(64, 'a')));
    ASSERT_TRUE(first.hasMatch());
    ASSERT_TRUE(second.hasMatch());
    EXPECT_NE(first.captured(1), second.captured(1));
}

}  // namespace
