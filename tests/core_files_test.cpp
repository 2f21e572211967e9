// The user's files in the core's data folder when they are damaged, when the core is killed while it
// writes them and when the disk is full: nothing of the user's is lost unseen.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "support/core_client.h"
#include "support/file_facts.h"
#include "support/full_disk.h"
#include "support/host_bundle.h"
#include "support/provisioning_command.h"

namespace {

// The same passphrase sets up write access in pelmo and then authorises each save, so both uses
// have to stay in step.
constexpr char kPassphrase[] = "a passphrase long enough to be taken";

QString dataFolderIn(const HostBundle& bundle) {
    return bundle.home() + "/.local/share/pelmora";
}

// Truncation makes the bytes the whole content of the file, however long it was before. A short
// write counts as failure, while an empty array succeeds because zero bytes written equals its
// size.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The names in folder that match pattern, hidden ones included.
QStringList namesIn(const QString& folder, const QString& pattern) {
    // Anchoring makes the pattern cover the whole name. Without it, settings\.json\..* would also
    // find .settings.json.0123456789abcdef, and the tests could not tell files kept aside from the
    // copies of a save.
    const QRegularExpression match(QRegularExpression::anchoredPattern(pattern));
    QStringList names;
    // AllEntries alone leaves out names that begin with a dot, which the copies of a save do.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        if (match.match(name).hasMatch()) names << name;
    return names;
}

// A bundle with write access set up and a core started on it.
struct Provisioned {
    // The order matters: pelmo has to finish before the core is started on the same bundle. A
    // failure of pelmo is only recorded here, because a constructor cannot use ASSERT; each test
    // asserts provisioned itself.
    Provisioned() {
        provisioned = runPelmo(bundle, QByteArray(kPassphrase) + "\n").status == 0;
        core = std::make_unique<Core>(bundle);
    }
    // Declared before core so that it is destroyed after it: the core's home outlives the core.
    HostBundle bundle;
    bool provisioned = false;
    // Held by pointer because it can only be made in the constructor's body, once pelmo has run.
    std::unique_ptr<Core> core;
};

// Each round damages the file, restarts the core, checks what status, disk and log say, then
// saves. That save puts a good file back, which the next round damages in turn, and the save of
// the last round is what the final restart reads.
TEST(CoreFiles, DamagedSettingsAreKeptAsideAndSaidAndOnlyThenReplacedBySave) {
    Provisioned setUp;
    ASSERT_TRUE(setUp.provisioned);
    Core& core = *setUp.core;
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    ASSERT_EQ(core.saveSettings(core.signIn(), "Lab", kPassphrase, "the note of the lab").status, 200);
    const QString folder = dataFolderIn(setUp.bundle);
    const QString file = folder + "/settings.json";
    // Taken from a real save, so that the half of it used below is a truncated file of the core's
    // own format.
    const QByteArray whole = QByteArray::fromStdString(readAll(file));
    ASSERT_TRUE(whole.contains("the note of the lab"));

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // The garbled bytes need the explicit length of 25 (3 raw bytes and 22 characters) because the
    // second one is zero and would otherwise end the string. The oversized note alone has 65536
    // characters; its JSON is well formed, so only the size can be the reason it is refused.
    const Case cases[] = {
        {"cut in half", whole.left(whole.size() / 2), "it is not in the expected format"},
        {"empty", "", "it is not in the expected format"},
        {"garbled", QByteArray("\x7f\x00\xff{\"display_name\": \"Lab\"", 25),
         "it is not in the expected format"},
        {"past its size limit",
         "{\"display_name\": \"Lab\", \"note\": \"" + QByteArray(qsizetype{64} * 1024, 'n') + "\"}",
         "it is not a regular file of the expected size"},
    };
    // Names carry a time in whole seconds, so two quick starts could arrive at the same one; the
    // optional -N ending in the pattern below allows for that. A repeated name would leave this
    // set smaller than the number of cases.
    std::set<QString> keptFiles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(file, c.bytes));
        // Mode 0644, wider than the 0600 expected of the kept file, so the check below proves that
        // keeping it aside narrows the mode.
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        core.restart();
        ASSERT_TRUE(core.listening()) << core.log().toStdString();
        const std::string session = core.signIn();
        const QJsonObject status = core.status(session).json();
        EXPECT_EQ(status.value("settings").toObject(), (QJsonObject{{"display_name", ""}, {"note", ""}}));
        const QJsonObject unreadable = status.value("unreadable_settings").toObject();
        EXPECT_EQ(unreadable.value("state"), "kept-aside");
        const QString kept = unreadable.value("path").toString();
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(file) +
                                       R"(\.unreadable-\d{8}T\d{6}Z(-\d+)?$)")
                        .match(kept)
                        .hasMatch())
            << kept.toStdString();
        EXPECT_EQ(QByteArray::fromStdString(readAll(kept)), c.bytes);
        EXPECT_EQ(modeOf(kept), 0600u);
        // The damaged file was moved, not copied: until the next save there is no settings.json at
        // all.
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_TRUE(
            core.log().contains(QStringLiteral("could not read the instance settings: %1; kept it as %2")
                                    .arg(QString::fromLatin1(c.reason), kept)))
            << core.log().toStdString();
        keptFiles.insert(kept);

        // A save writes new settings and leaves the kept file as it was.
        ASSERT_EQ(core.saveSettings(session, c.name, kPassphrase).status, 200);
        EXPECT_EQ(core.status(session).json().value("settings").toObject().value("display_name"), c.name);
        EXPECT_EQ(QByteArray::fromStdString(readAll(kept)), c.bytes);
    }
    // Each start kept its own file, none over another.
    EXPECT_EQ(keptFiles.size(), std::size(cases));
    // Counted on disk as well, so that an extra file which status never mentioned would show.
    EXPECT_EQ(namesIn(folder, R"(settings\.json\.unreadable-.*)").size(), qsizetype(std::size(cases)));
    // A good file is read and nothing is said.
    core.restart();
    ASSERT_TRUE(core.listening());
    const QJsonObject status = core.status(core.signIn()).json();
    // The name saved in the last round, "past its size limit".
    EXPECT_EQ(status.value("settings").toObject().value("display_name"), cases[std::size(cases) - 1].name);
    EXPECT_FALSE(status.contains("unreadable_settings"));
}

TEST(CoreFiles, ASettingsFileThatCannotBeMovedOrOpenedStaysAndNoSaveReplacesIt) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        bool (*put)(const QString& path);
        const char* logged;
    };
    const Case cases[] = {
        {"a file the account may not read",
         [](const QString& path) {
             return writeFile(path, R"({"display_name":"Lab","note":""})") &&
                    QFile::setPermissions(path, QFileDevice::Permissions());
         },
         "could not read the instance settings: it cannot be opened: Permission denied; left it in place"},
        {"a folder", [](const QString& path) { return QDir().mkpath(path + "/inside"); },
         "could not read the instance settings: it is not a regular file of the expected size; cannot keep "
         "it "
         "aside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root may read any file.
        if (::geteuid() == 0 && c.name == cases[0].name) continue;
        Provisioned setUp;
        ASSERT_TRUE(setUp.provisioned);
        const QString file = dataFolderIn(setUp.bundle) + "/settings.json";
        ASSERT_TRUE(c.put(file));
        Core& core = *setUp.core;
        ASSERT_TRUE(core.listening()) << core.log().toStdString();
        const std::string session = core.signIn();
        // The whole object is compared, so an additional key would fail too.
        EXPECT_EQ(core.status(session).json().value("unreadable_settings").toObject(),
                  (QJsonObject{{"state", "left-in-place"}, {"path", file}}));
        EXPECT_TRUE(core.log().contains(c.logged)) << core.log().toStdString();

        const Answer refused = core.saveSettings(session, "Other", kPassphrase);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.json().value("reason"), "settings-unreadable");
        // Only type and size are asked for here, which works while the file still has no read
        // permission. It shows that the refused save did not empty it.
        EXPECT_TRUE(QFileInfo(file).isDir() || QFileInfo(file).size() > 0);
        // Gives the owner access again so that the content can be read back; a folder needs the
        // execute bit to be entered.
        ASSERT_TRUE(QFile::setPermissions(
            file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        EXPECT_TRUE(QFileInfo(file).isDir() || readAll(file) == R"({"display_name":"Lab","note":""})");
        EXPECT_EQ(namesIn(dataFolderIn(setUp.bundle), R"(settings\.json\..*)"), QStringList());
    }
}

TEST(CoreFiles, AKillDuringSavesLeavesNoCopyBehindAndTheSettingsWhole) {
    Provisioned setUp;
    ASSERT_TRUE(setUp.provisioned);
    Core& core = *setUp.core;
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const QString folder = dataFolderIn(setUp.bundle);
    // Sixteen hex digits after the name mark a copy of a save. 0123456789abcdef fits and has to
    // go; kept-by-someone does not and has to stay.
    const QString copies = R"(\.settings\.json\.[0-9a-f]{16})";
    // What a save killed between writing its copy and renaming it leaves, and a file that is not that.
    ASSERT_TRUE(writeFile(folder + "/.settings.json.0123456789abcdef", R"({"display_name":"half)"));
    ASSERT_TRUE(writeFile(folder + "/.settings.json.kept-by-someone", "not a copy of a save"));
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::string session = core.signIn();
        // Written by one thread and read by the other, hence atomic. The set of names needs no
        // lock, because this thread reads it only after the join.
        std::atomic<int> saved = 0;
        std::atomic<bool> killed = false;
        std::set<std::string> sent;
        std::thread saver([&] {
            for (int i = 0; !killed; ++i) {
                const std::string name = "round " + std::to_string(round) + " save " + std::to_string(i);
                // Noted before the request goes out: a save can reach the disk and the core die
                // before it answers, and that name is a valid result as well.
                sent.insert(name);
                if (core.saveSettings(session, name, kPassphrase, std::string(1500, 'n')).status == 200)
                    ++saved;
            }
        });
        // Killed in the middle of the saves that follow the third.
        while (saved < 3) std::this_thread::yield();
        core.process().signal(SIGKILL);
        // Set only after the signal, so that the saver is still sending when the core dies.
        killed = true;
        // Joined before the new core starts, so that no save of this round can reach it.
        saver.join();
        core.startAgain();
        ASSERT_TRUE(core.listening()) << core.log().toStdString();

        EXPECT_EQ(namesIn(folder, copies), QStringList());
        EXPECT_TRUE(QFile::exists(folder + "/.settings.json.kept-by-someone"));
        const QJsonObject status = core.status(core.signIn()).json();
        EXPECT_FALSE(status.contains("unreadable_settings")) << core.log().toStdString();
        const std::string name =
            status.value("settings").toObject().value("display_name").toString().toStdString();
        // At least three saves of this round were answered with 200, so the name has to come from
        // this round; one such as "round 1 save 4" found in round 2 would mean that confirmed
        // saves were lost.
        EXPECT_TRUE(sent.contains(name)) << name;
    }
}

// Does not use Provisioned, because the disk has to be in place at the data folder before pelmo
// and the core write there. It stays unfilled through the setup and the first save, so that the
// second save is the one that meets the full disk.
TEST(CoreFilesAsRoot, ASaveOnAFullDiskSaysSoAndChangesNothing) {
    HostBundle bundle;
    const QString folder = dataFolderIn(bundle);
    ASSERT_TRUE(QDir().mkpath(folder));
    FullDisk disk(folder, FullDisk::Filled::later);
    // A disk that cannot be set up skips the test; once it is there, failing to fill it is an
    // error.
    if (!disk.problem().isEmpty()) GTEST_SKIP() << disk.problem().toStdString();
    ASSERT_EQ(runPelmo(bundle, QByteArray(kPassphrase) + "\n").status, 0);
    Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const std::string session = core.signIn();
    ASSERT_EQ(core.saveSettings(session, "Before", kPassphrase).status, 200);
    // Kept as raw bytes, so the comparison after the refused save catches even a change that
    // status would not show.
    const std::string before = readAll(folder + "/settings.json");

    disk.fill();
    ASSERT_TRUE(disk.problem().isEmpty()) << disk.problem().toStdString();
    const Answer refused = core.saveSettings(session, "After", kPassphrase, std::string(1900, 'n'));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json(), (QJsonObject{{"error", "no space is left on the disk; nothing was changed"},
                                           {"reason", "no-space"}}));
    EXPECT_EQ(core.status(session).json().value("settings").toObject().value("display_name"), "Before");
    EXPECT_EQ(readAll(folder + "/settings.json"), before);
    // The unfinished copy is removed as well, so a failed save takes up no space on the full disk.
    EXPECT_EQ(namesIn(folder, R"(\.settings\.json\..*)"), QStringList());
    EXPECT_TRUE(
        core.log().contains("cannot save the instance settings: cannot write settings.json: No space left "
                            "on device"))
        << core.log().toStdString();
}

}  // namespace
