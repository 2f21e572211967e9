// Setting up write access with the real runner, core and provisioning command: a host in this process
// with its status window on the offscreen platform.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>

#include <functional>
#include <future>

#include "desktop/desktop_view.h"
#include "support/core_process.h"
#include "support/fake_browser.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/in_process_host.h"
#include "support/interactive_app.h"
#include "support/provisioning_command.h"
#include "support/scoped_home.h"

namespace {

// Typed into both fields of the sheet, and long and distinctive enough that searching the host's
// log for it shows whether the passphrase leaked there.
const QString kPassphrase = QStringLiteral("a long enough passphrase for Pelmora");

// A host with its window, whose bundle holds the real companions.
class WriteAccess : public ::testing::Test, protected InProcessHostScene {
  protected:
    // Prepares the bundle and window but leaves begin() to each test, because some need a stored
    // credential or a running core in place before the host first looks.
    void SetUp() override {
        ASSERT_TRUE(interactiveApplication().isInteractive());
        ::unsetenv("PELMORA_HEADLESS");
        bundle.useRealCompanions();
        view->installWindow();
        settle();
    }

    // The order matters: the core is stopped on the host's work context, settle() then delivers
    // what that posted while the window still exists, and only after that is the window destroyed.
    // Deferred deletions are sent by hand because no event loop is running here to carry them out.
    void TearDown() override {
        runOnWork(*host, [this] { host->stopCore(); });
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view->destroyWindowForTests();
    }

    // Waits for the state, then for the rest of the step that set it and what it posted to the window.
    bool reaches(HostState state) {
        if (!settleUntil([&] { return HostParts(host).status().state() == state; }, 30)) return false;
        // The state becomes visible in the middle of a step, so an empty task is queued behind it;
        // once that has run, the step is over and settle() can deliver its posts.
        runOnWork(*host, [] {});
        settle();
        return true;
    }

    // The provisioning state that the core on the port gives now, as "STATE account".
    QString provisioningState() {
        // Filled by reference inside the task and read after runOnWork returns. It stays empty if
        // no code is obtained or the request yields no body, so a failure shows up as a mismatch
        // in the caller's comparison. Each call requests a code afresh, so it also works after
        // another core has taken over the port.
        QString answer;
        runOnWork(*host, [&] {
            QString reason;
            if (!host->requestCode(&reason)) return;
            int64_t status = 0;
            const std::optional<QJsonObject> body = HostParts(host).loopback().requestJSON(
                "GET", "/instance/provisioning", std::nullopt, true, &status, nullptr);
            if (body) answer = body->value("state").toString() + " " + body->value("account").toString();
        });
        return answer;
    }

    // Looks the name up by user id, not through an environment variable. A user id without an
    // entry gives an empty string.
    static QString account() {
        const passwd* user = ::getpwuid(::getuid());
        return user ? QString::fromUtf8(user->pw_name) : QString();
    }

    QString detail() const { return view->windowForTests()->findChild<QLabel*>("detail")->text(); }
};

TEST_F(WriteAccess, OwnedCoreIsRestartedThroughTheSheetAndTakesTheCredential) {
    host->begin();
    ASSERT_TRUE(reaches(UNPROVISIONED)) << bundle.readLog().toStdString();
    ASSERT_EQ(HostParts(host).core().ownership(), CoreOwnership::owned);
    // Kept now, since core() reports the replacement process after the restart.
    const int32_t firstCore = HostParts(host).core().pid();
    QWidget* window = view->windowForTests();
    auto* setUp = window->findChild<QPushButton*>("setUpButton");
    ASSERT_TRUE(setUp->isVisible());
    setUp->click();
    settle();
    auto* sheet = window->findChild<QDialog*>("writeAccessSheet");
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QLineEdit*>("passphraseField")->setText(kPassphrase);
    sheet->findChild<QLineEdit*>("passphraseAgainField")->setText(kPassphrase);
    sheet->findChild<QPushButton*>("saveButton")->click();

    // READY by itself is not enough: the wait also lasts until the status has dropped the
    // fingerprint it held, so the log lines checked below have been written.
    ASSERT_TRUE(settleUntil(
        [&] {
            return HostParts(host).status().state() == READY &&
                   HostParts(host).status().provisionedFingerprint().isEmpty();
        },
        60))
        << bundle.readLog().toStdString();
    runOnWork(*host, [] {});
    settle();
    const QStringList log = bundle.logMessages();
    const qsizetype setUpLine =
        log.indexOf(QRegularExpression("^write access set up \\(fingerprint [0-9a-f]{16}\\)$"));
    ASSERT_NE(setUpLine, -1) << log.join('\n').toStdString();
    // From "write access set up (fingerprint 0123456789abcdef)" section() keeps
    // "0123456789abcdef)", and chopped(1) removes the closing bracket.
    const QString fingerprint = log[setUpLine].section("fingerprint ", 1).chopped(1);
    const QStringList expected = {
        "write access set up (fingerprint " + fingerprint + ")",
        "stopping Pelmora Core (owned, process " + QString::number(firstCore) + ")",
        "Pelmora Core stopped",
        "state=PREPARING ownership=none",
    };
    // Compares four consecutive lines, so the credential must be stored before the old core is
    // stopped, with nothing else logged in between.
    EXPECT_EQ(log.mid(setUpLine, expected.size()), expected);
    EXPECT_TRUE(log.contains("provisioning=PROVISIONED"));
    EXPECT_EQ(log.last(), "opening http://127.0.0.1:" + QString::number(port) + expectedPagePath());
    EXPECT_TRUE(log.contains("write access ready (fingerprint " + fingerprint + ")"));

    EXPECT_EQ(HostParts(host).core().ownership(), CoreOwnership::owned);
    EXPECT_NE(HostParts(host).core().pid(), firstCore);
    // Signal 0 delivers nothing and only tests whether the process exists. An ended child that
    // nobody has waited for would still be found, so this also shows that the host reaped it.
    EXPECT_EQ(::kill(firstCore, 0), -1) << "the first core has ended";
    EXPECT_TRUE(
        detail().endsWith("\n\nWrite access is set up (fingerprint " + fingerprint +
                          "). Pelmora Core has restarted.\n書き込みアクセスを設定しました（fingerprint " +
                          fingerprint + "）。Pelmora Core を再起動しました。"))
        << detail().toStdString();
    EXPECT_EQ(provisioningState(), "PROVISIONED " + account());
    EXPECT_FALSE(bundle.readLog().contains(kPassphrase));
}

TEST_F(WriteAccess, ANewPassphraseFromTheMenuReplacesTheOldOneAndTheOwnedCoreTakesIt) {
    const QString old = QStringLiteral("the passphrase that was forgotten, long enough");
    // Stored before begin(), so the first core already reads a credential at start and the host
    // goes straight to READY.
    ASSERT_EQ(runPelmo(bundle, old.toUtf8() + "\n").status, 0);
    host->begin();
    ASSERT_TRUE(reaches(READY)) << bundle.readLog().toStdString();
    const int32_t firstCore = HostParts(host).core().pid();
    view->installMenu();
    QMenuBar* bar = interactiveApplication().mainMenu();
    QMenu* menu = bar->actions().first()->menu();
    // popup() returns at once, unlike exec(), and emits aboutToShow, so anything the menu updates
    // on opening is done before the item's visibility is read.
    menu->popup({});
    menu->close();
    QAction* again = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QString::fromUtf8("Set Up Write Access Again…")) again = action;
    }
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->isVisible());
    again->trigger();
    settle();
    auto* sheet = view->windowForTests()->findChild<QDialog*>("writeAccessSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->windowTitle().startsWith("Set Up Write Access Again"))
        << sheet->windowTitle().toStdString();
    const QString informative = sheet->findChild<QLabel*>("writeAccessInformative")->text();
    EXPECT_TRUE(informative.startsWith("The passphrase set up now stops working once you save a new one."))
        << informative.toStdString();
    EXPECT_TRUE(informative.contains(QString::fromUtf8("今のパスフレーズは使えなくなります")));
    sheet->findChild<QLineEdit*>("passphraseField")->setText(kPassphrase);
    sheet->findChild<QLineEdit*>("passphraseAgainField")->setText(kPassphrase);
    sheet->findChild<QPushButton*>("saveButton")->click();

    ASSERT_TRUE(settleUntil(
        [&] {
            // The state was READY before Save was clicked, so without the process comparison this
            // wait could end at once, with the old core still running.
            return HostParts(host).status().state() == READY && HostParts(host).core().pid() != firstCore &&
                   HostParts(host).status().provisionedFingerprint().isEmpty();
        },
        60))
        << bundle.readLog().toStdString();
    runOnWork(*host, [] {});
    settle();
    // Exactly one line: the set-up done by the command before begin() is not in the host's log,
    // only the one made through the sheet.
    EXPECT_TRUE(bundle.logMessages()
                    .filter(QRegularExpression("^write access set up \\(fingerprint [0-9a-f]{16}\\)$"))
                    .size() == 1);
    EXPECT_EQ(::kill(firstCore, 0), -1) << "the core that knew the old passphrase has ended";
    // Only the new passphrase opens the credential now.
    EXPECT_TRUE(storedCredentialTakes(bundle, kPassphrase.toUtf8()));
    EXPECT_FALSE(storedCredentialTakes(bundle, old.toUtf8()));
    // Detached first, so that the application is not left pointing at a deleted menu bar when
    // later tests use it.
    interactiveApplication().setMainMenu(nullptr);
    delete bar;
}

TEST_F(WriteAccess, CoreThatWasAlreadyRunningIsLeftAloneAndTakesTheCredentialWhenItStartsAgain) {
    auto core = std::make_unique<CoreProcess>(bundle, port);
    // The core must be listening before begin(), so that the host finds it there and counts it as
    // external instead of starting its own.
    ASSERT_TRUE(core->waitUntilListening(10)) << core->logText().toStdString();
    host->begin();
    ASSERT_TRUE(reaches(UNPROVISIONED)) << bundle.readLog().toStdString();
    ASSERT_EQ(HostParts(host).core().ownership(), CoreOwnership::external);
    EXPECT_FALSE(view->windowForTests()->findChild<QPushButton*>("setUpButton")->isVisible())
        << "only a core this host started is offered the set-up";

    // What the sheet's Save posts.
    runOnWork(*host, [this] { host->provisionWithSecret(kPassphrase, PassphraseSheet::first); });
    settle();
    const QString notice = QStringLiteral(
        "Write access is set up. The Pelmora Core that is running was not started by this app, so it was "
        "left running; it uses the new credential the next time it starts.\n\n"
        "書き込みアクセスを設定しました。実行中の Pelmora Core はこのアプリが起動したものではないため、"
        "停止していません。次回の起動時から新しい設定が使われます。");
    EXPECT_EQ(HostParts(host).status().notice(), notice);
    EXPECT_TRUE(detail().endsWith("\n\n" + notice)) << detail().toStdString();
    EXPECT_EQ(HostParts(host).status().state(), UNPROVISIONED);
    // Success with signal 0 means that the process still exists.
    EXPECT_EQ(::kill(core->pid(), 0), 0) << "the running core was left running";
    EXPECT_TRUE(bundle.logMessages().filter("stopping").isEmpty());
    EXPECT_EQ(provisioningState(), "UNPROVISIONED " + account())
        << "a running core keeps what it read at start";

    // The old core must be gone before the next line: make_unique starts the new process before
    // the assignment destroys the old object, and both use the same port.
    core->signal(SIGTERM);
    EXPECT_EQ(core->waitForExit(10), 0);
    core = std::make_unique<CoreProcess>(bundle, port);
    ASSERT_TRUE(core->waitUntilListening(10)) << core->logText().toStdString();
    EXPECT_EQ(provisioningState(), "PROVISIONED " + account());
}

}  // namespace
