// The write-access sheet through its real widgets on the offscreen platform, and the provisioning run
// against small provisioning commands of the tests' own.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <future>

#include "desktop/desktop_view.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"

namespace {

// Checks how a passphrase travels from the sheet to the provisioning command and how the outcome
// comes back as notice, log and state. The first tests call the host directly with shell scripts
// standing in for the command; the later ones click and type in the sheet on the status window.
// Both build on a host in a temporary folder, where the script, the log and the captured input lie
// side by side. Work set off by the widgets runs partly on the host's queue, so those tests
// alternate between settling the event loop and draining the queue before they look.
const QString kRefused =
    QStringLiteral("Write access was not set up.\n書き込みアクセスは設定されませんでした。\n\n");
const QString kMismatch = QStringLiteral(
    "The two passphrases were different. Nothing was saved.\n"
    "2つのパスフレーズが一致しません。何も保存されませんでした。");
const QString kLeftRunning = QStringLiteral(
    "Write access is set up. The Pelmora Core that is running was not started by this app, so it was left "
    "running; it uses the new credential the next time it starts.\n\n"
    "書き込みアクセスを設定しました。実行中の Pelmora Core はこのアプリが起動したものではないため、"
    "停止していません。次回の起動時から新しい設定が使われます。");
// The log line that goes with kLeftRunning: the tests expect the two together after a success
// beside a core that the host did not start.
const QString kLeftRunningLine = QStringLiteral(
    "write access set up; the running Pelmora Core was not started here, so it was left running");
const QString kAttention = QStringLiteral("asking for attention (state=UNPROVISIONED)");

// A host in UNPROVISIONED beside a core it did not start, whose bundle holds a provisioning command
// of the test's. The command's standard input, when it reads it, lands in the file "input".
class ProvisioningHost {
  public:
    // Runs after the member initialisers, so the folder, host and view exist already. The log path
    // set here is the file that log() reads, and useRunning gives the external ownership that the
    // run cases check for afterwards.
    ProvisioningHost() {
        QDir().mkpath(dir.filePath("Contents/MacOS"));
        HostParts(host).adoptSettings({.port = 1,
                                       .version = {},
                                       .dataPath = dir.filePath("data"),
                                       .logPath = dir.filePath("host.log"),
                                       .coreLogPath = {}});
        HostParts(host).status().setState(UNPROVISIONED);
        HostParts(host).core().useRunning();
    }

    // Puts the script where the host looks for the command in its bundle. Each body can use
    // $input, the path that input() reads back, and names derived from it such as
    // $input.arguments.
    void writeCommand(const QString& body) const {
        writeScript(dir.filePath("Contents/MacOS/pelmo"),
                    ("#!/bin/sh\ninput='" + dir.filePath("input") + "'\n" + body + "\n").toUtf8());
    }
    // What the command read, or none when it never ran or never read.
    std::optional<QByteArray> input() const {
        // A file that is missing and one that is empty give different results: no value for the
        // first, an empty array for the second. A test that expects std::nullopt therefore checks
        // that the script did not get as far as creating the file.
        QFile file(dir.filePath("input"));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll();
    }
    QStringList log() const { return logMessagesIn(dir.filePath("host.log")); }
    // Waits until every task posted to the host's queue so far has run.
    void drain() const {
        std::promise<void> done;
        HostParts(host).work().async([&done] { done.set_value(); });
        done.get_future().wait();
    }

    // Declared before the host and the view: both initialisers depend on the folder, and as
    // members are destroyed in reverse order it is removed after them.
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host =
        PLHost::init(HostSetup{.headless = false, .bundlePath = dir.path(), .runnerPath = {}});
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
};

// One run and what it must leave behind. A null command means that no script is written, so there
// is nothing to start; the last two members have defaults that most cases keep.
struct RunCase {
    const char* name;
    QString command;
    QString notice;
    QStringList log;
    QString secret = QStringLiteral("correct horse battery staple");
    PassphraseSheet sheet = PassphraseSheet::first;
};

TEST(ProvisioningRun, TellsEachOutcomeOfTheCommand) {
    // Fills both outputs with 512 KiB before it reads, far more than a pipe holds by default on
    // Linux. A host that wrote the whole passphrase first, or read one output to its end before
    // the other, would block for good. The output stays below the 1 MiB limit, and its zero bytes
    // become spaces because JSON allows them before the object, so the fingerprint can still be
    // parsed.
    const QString flood =
        "head -c 524288 /dev/zero | tr '\\0' ' '; head -c 524288 /dev/zero >&2; cat > \"$input\"; ";
    // The long secrets matter: 300000 characters do not fit in a default pipe, so the host is
    // still writing when a command that reads nothing ends, and that must count as a success all
    // the same. In the last case 2000000 spaces come before the JSON, past the 1048576 bytes kept,
    // so the fingerprint is cut off and logged as unknown. A command killed by signal 9 is logged
    // with status 9.
    const std::vector<RunCase> cases = {
        {"a refusal with the marker",
         "cat >/dev/null; printf 'PROVISIONING REFUSED: Too short.\\n短すぎます。\\n' >&2; exit 65",
         kRefused + "Too short.\n短すぎます。",
         {"write access not set up (status 65)", kAttention}},
        {"a refusal in place of the passphrase that works",
         "cat >/dev/null; printf 'PROVISIONING REFUSED: Too short.\\n' >&2; exit 65",
         "The passphrase was not changed; the one set up still works.\n"
         "パスフレーズは変更されていません。設定済みのパスフレーズを引き続き使えます。\n\nToo short.",
         {"write access not set up (status 65)", kAttention},
         QStringLiteral("correct horse battery staple"),
         PassphraseSheet::replacing},
        {"a refusal with a value to hide",
         "printf 'PROVISIONING REFUSED: store failed, token=abc123 ' >&2; exit 73",
         kRefused + "store failed, token=[redacted]",
         {"write access not set up (status 73)", kAttention}},
        {"a refusal with nothing on standard error",
         "exit 1",
         kRefused,
         {"write access not set up (status 1)", kAttention}},
        {"a refusal that is not UTF-8",
         "printf 'bad \\377' >&2; exit 2",
         kRefused,
         {"write access not set up (status 2)", kAttention}},
        {"a command ended by a signal",
         "kill -9 $$",
         kRefused,
         {"write access not set up (status 9)", kAttention}},
        {"success with a fingerprint",
         "echo '{\"fingerprint\": \"0f3a9c21d4e5b6a7\"}'",
         kLeftRunning,
         {"write access set up (fingerprint 0f3a9c21d4e5b6a7)", kLeftRunningLine}},
        {"success with output that is not JSON",
         "echo saved",
         kLeftRunning,
         {"write access set up (fingerprint unknown)", kLeftRunningLine}},
        {"success with a JSON array",
         "echo '[\"0f3a\"]'",
         kLeftRunning,
         {"write access set up (fingerprint unknown)", kLeftRunningLine}},
        {"success with a fingerprint that is not a string",
         "echo '{\"fingerprint\": 42}'",
         kLeftRunning,
         {"write access set up (fingerprint 42)", kLeftRunningLine}},
        {"a command that cannot start",
         {},
         QStringLiteral("Write access could not be set up: the provisioning command did not start.\n"
                        "書き込みアクセスを設定できませんでした。設定コマンドを開始できません。"),
         {"the provisioning command did not start: No such file or directory", kAttention}},
        {"a command that ends without reading its input",
         "echo '{\"fingerprint\": \"f\"}'",
         kLeftRunning,
         {"write access set up (fingerprint f)", kLeftRunningLine},
         QString(300000, 'p')},
        {"a command that floods both outputs before it reads",
         flood + "echo '{\"fingerprint\": \"big\"}'",
         kLeftRunning,
         {"write access set up (fingerprint big)", kLeftRunningLine},
         QString(100000, 'q')},
        // The credential was written; only what the command said of it is past what the host reads.
        {"a command whose output passes 1 MiB",
         "cat >/dev/null; head -c 2000000 /dev/zero | tr '\\0' ' '; echo '{\"fingerprint\": \"lost\"}'",
         kLeftRunning,
         {"the provisioning command wrote more than 1 MiB; only the first 1 MiB was kept",
          "write access set up (fingerprint unknown)", kLeftRunningLine}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so that no notice, log line or input of an earlier case can
        // satisfy a later one.
        ProvisioningHost provisioning;
        if (!c.command.isNull()) provisioning.writeCommand(c.command);
        // The checks follow without a drain, so they rely on the run being over when this call
        // returns.
        provisioning.host->provisionWithSecret(c.secret, c.sheet);
        EXPECT_EQ(HostParts(provisioning.host).status().notice(), c.notice);
        // The whole list is compared: an extra log line fails the case just as a missing one does.
        EXPECT_EQ(provisioning.log(), c.log);
        EXPECT_EQ(HostParts(provisioning.host).core().ownership(), CoreOwnership::external)
            << "nothing was restarted";
        // Also after a success: the core left running does not have the new credential yet, so the
        // state must not move on by itself.
        EXPECT_EQ(HostParts(provisioning.host).status().state(), UNPROVISIONED);
        // True for the flooding case, whose script saves what it reads. The line feed is the
        // host's addition to the secret.
        if (c.command.contains("cat > \"$input\"")) {
            EXPECT_EQ(provisioning.input(), c.secret.toUtf8() + "\n");
        }
    }
}

TEST(ProvisioningRun, RunsTheBundlesCommandInRootWithTheHostsOwnEnvironment) {
    ::setenv("PELMORA_TEST_BYTES", "caf\xe9", 1);
    // Made after the variable is set. Its value ends in the byte E9, which is not valid UTF-8
    // there, so an environment passed through a text conversion would arrive changed.
    ProvisioningHost provisioning;
    // Records the argument count, the first argument and the working directory, one to a line.
    // /proc/$$/environ holds the environment the shell was started with, so variables that the
    // shell sets for itself later do not show up in it.
    provisioning.writeCommand(
        "printf '%s\\n' \"$#\" \"$1\" \"$PWD\" > \"$input.arguments\"\n"
        "cat /proc/$$/environ > \"$input.environment\"\n"
        "cat > \"$input\"\n"
        "echo '{\"fingerprint\": \"f\"}'");
    provisioning.host->provisionWithSecret("correct horse battery staple", PassphraseSheet::first);
    std::string expected;
    // Builds the same layout as /proc uses, each entry followed by a zero byte, in the same order.
    // It has to happen while the test's variable is still set, or the two would differ by that
    // entry.
    for (char** entry = environ; *entry; ++entry) expected.append(*entry).push_back('\0');
    ::unsetenv("PELMORA_TEST_BYTES");

    QFile arguments(provisioning.dir.filePath("input.arguments"));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // One argument, provision, and the root folder as working directory.
    EXPECT_EQ(arguments.readAll(), "1\nprovision\n/\n");
    QFile environment(provisioning.dir.filePath("input.environment"));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    EXPECT_EQ(environment.readAll().toStdString(), expected) << "no variable added, none changed";
    EXPECT_EQ(provisioning.input(), "correct horse battery staple\n");
    // Read as raw bytes, so that the passphrase would be found anywhere in the file, not just in
    // the parsed messages.
    QFile log(provisioning.dir.filePath("host.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("correct horse")) << "the passphrase never reaches the log";
}

// The sheet as the status window shows it, driven through its widgets.
class WriteAccessSheet : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without an application that can
        // show widgets.
        ASSERT_TRUE(interactiveApplication().isInteractive());
        ::unsetenv("PELMORA_HEADLESS");
        provisioning.view->installWindow();
        HostParts(provisioning.host).status().setCredentialAccount("admin");
        // The command that the sheet tests share: it accepts whatever it reads, so a refusal of an
        // entry can come from the host alone. A test that expects no input relies on this script
        // being ready to record one.
        provisioning.writeCommand("cat > \"$input\"; echo '{\"fingerprint\": \"f\"}'");
        settle();
    }

    void TearDown() override {
        settle();
        // Widgets closed with deleteLater wait for this event, which plain event processing
        // outside a running loop may leave queued. It is sent by hand so that they are gone before
        // the window is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        provisioning.view->destroyWindowForTests();
    }

    QWidget* window() const { return provisioning.view->windowForTests(); }

    // Opens the sheet as its button does; the sheet that is showing.
    QDialog* openSheet() {
        provisioning.host->setUpWriteAccess();
        settle();
        // A closed sheet can still be a child of the window until its deferred deletion, so the
        // visible one is picked rather than the first one found.
        for (auto* sheet : window()->findChildren<QDialog*>("writeAccessSheet")) {
            if (sheet->isVisible()) return sheet;
        }
        ADD_FAILURE() << "no sheet is showing";
        return nullptr;
    }

    // Types the two entries, closes the sheet with the named button and waits for what that set off.
    void closeWith(QDialog* sheet, const QString& first, const QString& second, const char* button) {
        // Both fields are looked up before the click, since the checks after it need them while
        // the sheet is closing.
        auto* firstField = sheet->findChild<QLineEdit*>("passphraseField");
        auto* secondField = sheet->findChild<QLineEdit*>("passphraseAgainField");
        firstField->setText(first);
        secondField->setText(second);
        sheet->findChild<QPushButton*>(button)->click();
        // Checked right after the click, before any event is processed: the entries must be wiped
        // by the button's own handler, for Cancel as for Save, and not merely vanish with the
        // widgets later.
        EXPECT_TRUE(firstField->text().isEmpty());
        EXPECT_TRUE(secondField->text().isEmpty());
        // The first settle runs what the click posted, drain waits for the work on the host's
        // queue, and the second settle delivers what that work posted back to the main thread.
        // Without the last one the notice and the labels could still be the old ones.
        settle();
        provisioning.drain();
        settle();
        // Deletes the closed sheet now, so that a later search by name does not find it. The sheet
        // pointer must not be used after this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ProvisioningHost provisioning;
};

TEST_F(WriteAccessSheet, IsAnAlertOnTheStatusWindowWithTwoMaskedFieldsThatAScreenReaderCanUse) {
    HostParts(provisioning.host).core().adopt(nullptr);
    // Goes through the host, where the fixture's constructor sets the state on the status part
    // alone; the button must be visible after it.
    provisioning.host->setState(UNPROVISIONED);
    settle();
    auto* setUp = window()->findChild<QPushButton*>("setUpButton");
    ASSERT_TRUE(setUp->isVisible());
    setUp->click();
    settle();
    // A QPointer turns null if the sheet is deleted, so a sheet that did not last fails the next
    // check instead of leaving a dangling pointer.
    const QPointer<QDialog> sheet = window()->findChild<QDialog*>("writeAccessSheet");
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->findChild<QLabel*>("writeAccessMessage")->text(), "Set Up Write Access");
    EXPECT_EQ(
        sheet->findChild<QLabel*>("writeAccessInformative")->text(),
        "Choose a passphrase for this computer. You will type it in the Control Center when you make a "
        "change. Only a salted hash of it is kept, in your Pelmora data folder; it is not shown again. "
        "At least 24 characters.\n\n"
        "このコンピュータのパスフレーズを決めてください。変更を行うときにコントロールセンターで入力します。"
        "ソルト付きのハッシュとして Pelmora のデータフォルダにのみ保存され、再表示されません。24 文字以上。");

    // The height follows from the fields below: 24 for the first, a gap of 6, and 24 for the
    // second, which starts at 30 and ends at 54.
    EXPECT_EQ(sheet->findChild<QWidget*>("passphraseFields")->size(), QSize(300, 54));
    const struct {
        const char* name;
        QString placeholder;
        QRect geometry;
    } fields[] = {
        {"passphraseField", "Passphrase / パスフレーズ", QRect(0, 0, 300, 24)},
        {"passphraseAgainField", "Passphrase again / パスフレーズ（再入力）", QRect(0, 30, 300, 24)},
    };
    for (const auto& expected : fields) {
        SCOPED_TRACE(expected.name);
        auto* field = sheet->findChild<QLineEdit*>(expected.name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->placeholderText(), expected.placeholder);
        EXPECT_EQ(field->geometry(), expected.geometry);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr);
        // The fields are told apart by their placeholders, which vanish once something is typed,
        // so the same text must also be the accessible name.
        EXPECT_EQ(accessible->text(QAccessible::Name), expected.placeholder);
        // Tells a screen reader that this is a password field, so that it can avoid speaking the
        // characters.
        EXPECT_TRUE(accessible->state().passwordEdit);
    }
    EXPECT_EQ(sheet->focusWidget(), sheet->findChild<QLineEdit*>("passphraseField")) << "typing starts there";

    auto* save = sheet->findChild<QPushButton*>("saveButton");
    auto* cancel = sheet->findChild<QPushButton*>("cancelButton");
    ASSERT_TRUE(save && cancel);
    EXPECT_EQ(save->text(), "Save");
    // Return in a field presses the dialog's default button, so this must be Save and not Cancel.
    EXPECT_TRUE(save->isDefault());
    EXPECT_EQ(cancel->text(), "Cancel");
    for (QPushButton* button : {save, cancel}) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), button->text());
    }
}

// Asked for twice (a quick second press, the other menu), the sheet opens once: two open sheets would
// each replace the passphrase. And a first set-up's sheet saved once write access exists replaces
// nothing: it brings the sheet that says the old passphrase stops working.
TEST_F(WriteAccessSheet, OneSheetAtATimeAndAFirstSetUpNeverReplacesOneThatCameMeanwhile) {
    // Lists the visible sheets and leaves out closed ones that still wait for deletion, so its
    // size is the number of sheets a user sees.
    const auto showing = [&] {
        QList<QDialog*> sheets;
        for (auto* sheet : window()->findChildren<QDialog*>("writeAccessSheet")) {
            if (sheet->isVisible()) sheets.append(sheet);
        }
        return sheets;
    };
    const auto titled = [](QDialog* sheet, const QString& title) {
        for (auto* label : sheet->findChildren<QLabel*>()) {
            if (label->text() == title) return true;
        }
        return false;
    };
    // All three requests come before the test settles, like presses that arrive before the first
    // sheet is up. The title checked below shows that the first request won, not the one to set up
    // again.
    provisioning.host->setUpWriteAccess();
    provisioning.host->setUpWriteAccess();
    provisioning.host->setUpWriteAccessAgain();
    settle();
    ASSERT_EQ(showing().size(), 1);
    QDialog* first = showing().front();
    EXPECT_TRUE(titled(first, "Set Up Write Access"));

    // Write access comes to exist while the sheet stays open.
    ASSERT_TRUE(QDir().mkpath(provisioning.dir.filePath("data/credentials")));
    // An empty file is enough: here the host goes by the credential's existence under the data
    // path, not by its content.
    QFile credential(provisioning.dir.filePath("data/credentials/write-access"));
    ASSERT_TRUE(credential.open(QIODevice::WriteOnly));
    credential.close();
    closeWith(first, "correct horse battery staple", "correct horse battery staple", "saveButton");
    EXPECT_EQ(provisioning.input(), std::nullopt) << "the command never ran";
    EXPECT_TRUE(HostParts(provisioning.host)
                    .status()
                    .notice()
                    .startsWith("Write access was set up meanwhile, so this passphrase replaced nothing."));
    // The single line also shows that no outcome of a run was logged.
    EXPECT_EQ(provisioning.log(),
              QStringList{
                  "write access was set up meanwhile; the passphrase of the first set-up replaced nothing"});
    // The sheet that was saved is gone, and the one showing now was opened by the host in answer
    // to that save.
    ASSERT_EQ(showing().size(), 1);
    EXPECT_TRUE(titled(showing().front(), "Set Up Write Access Again"));
    // Closes the second sheet without saving, so that none is left open for TearDown.
    showing().front()->reject();
}

// The entries are equal and would be saved by the other button, so the choice of Cancel is all
// that can keep the command from running.
TEST_F(WriteAccessSheet, CancelWithEqualEntriesSavesAndShowsNothing) {
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // Taken while the sheet is open, so that the comparison below shows what closing it changed.
    const QString detail = window()->findChild<QLabel*>("detail")->text();
    closeWith(sheet, "correct horse battery staple", "correct horse battery staple", "cancelButton");
    EXPECT_EQ(provisioning.input(), std::nullopt) << "nothing was run";
    EXPECT_TRUE(HostParts(provisioning.host).status().notice().isEmpty());
    EXPECT_EQ(window()->findChild<QLabel*>("detail")->text(), detail);
    EXPECT_TRUE(provisioning.log().isEmpty());
}

TEST_F(WriteAccessSheet, SaveHandsEqualEntriesToTheCommandAsUtf8AndALineFeed) {
    // The different entries are one letter apart, at the end, and must not reach the command. Two
    // empty entries do reach it, as a lone line feed: the sheet compares the entries but leaves
    // their length to the command, and this one accepts any. The key emoji takes two UTF-16 units
    // in a QString and must arrive as the four bytes F0 9F 94 91.
    const struct {
        const char* name;
        QString first;
        QString second;
        std::optional<QByteArray> input;
        QString notice;
        QStringList log;
    } cases[] = {
        {"different entries",
         "correct horse battery staple",
         "correct horse battery stapler",
         std::nullopt,
         kMismatch,
         {kAttention}},
        {"two empty entries",
         "",
         "",
         "\n",
         kLeftRunning,
         {"write access set up (fingerprint f)", kLeftRunningLine}},
        {"outside ASCII",
         "パスフレーズ é 🔑 — ok",
         "パスフレーズ é 🔑 — ok",
         "\xe3\x83\x91\xe3\x82\xb9\xe3\x83\x95\xe3\x83\xac\xe3\x83\xbc\xe3\x82\xba \xc3\xa9 \xf0\x9f\x94\x91 "
         "\xe2\x80\x94 ok\n",
         kLeftRunning,
         {"write access set up (fingerprint f)", kLeftRunningLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log, the captured input and the notice of the case
        // before are cleared first. An input file left behind would pass for a passphrase that
        // this case handed over.
        QFile::remove(provisioning.dir.filePath("host.log"));
        QFile::remove(provisioning.dir.filePath("input"));
        HostParts(provisioning.host).status().setNotice({});
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        closeWith(sheet, c.first, c.second, "saveButton");
        EXPECT_EQ(provisioning.input(), c.input);
        EXPECT_EQ(HostParts(provisioning.host).status().notice(), c.notice);
        // The status window shows the notice as the last paragraph of its detail text, after a
        // blank line.
        EXPECT_TRUE(window()->findChild<QLabel*>("detail")->text().endsWith("\n\n" + c.notice));
        EXPECT_EQ(provisioning.log(), c.log);
    }
}

TEST_F(WriteAccessSheet, EnterSavesAlsoAfterTheFocusWentRoundItsButtons) {
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // QApplication::focusWidget gives a widget of the active window, so without this the focus
    // check below could not hold.
    QApplication::setActiveWindow(sheet);
    auto* firstField = sheet->findChild<QLineEdit*>("passphraseField");
    firstField->setText("correct horse battery staple");
    sheet->findChild<QLineEdit*>("passphraseAgainField")->setText("correct horse battery staple");
    // As Tab takes it: over Save and Cancel, and back to the first field.
    for (const char* name : {"saveButton", "cancelButton"})
        sheet->findChild<QWidget*>(name)->setFocus(Qt::TabFocusReason);
    // In a QDialog an auto-default button becomes the default while it has the focus. With the
    // focus back in a field, the default must be Save again and not stay with Cancel, which had it
    // last.
    firstField->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), firstField);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The line edit does not consume Return, so the event goes on to the dialog, which clicks its
    // default button.
    QApplication::sendEvent(firstField, &enter);
    settle();
    // As in closeWith: the queue's work must be over, and its results delivered, before the input
    // is read.
    provisioning.drain();
    settle();
    EXPECT_EQ(provisioning.input(), QByteArray("correct horse battery staple\n"));
}

}  // namespace
