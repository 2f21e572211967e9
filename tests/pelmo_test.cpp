// The provisioning command as the host runs it: the built pelmo, the passphrase on its standard input.
#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/provisioning_command.h"

namespace {

// Exactly 24 characters, the fewest that pelmo takes.
constexpr char kPassphrase[] = "Twenty-four characters!!";

// Hidden is needed because a leftover copy's name starts with a dot. The list is sorted by name,
// so a test can compare it with a fixed one. An empty folder and one that does not exist both give
// an empty list.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(PelmoTest, RefusesAPassphraseThatCannotBeUsed) {
    struct Case {
        const char* name;
        QByteArray input;
    };
    // Where a case appends bytes to kPassphrase, that part alone would be accepted, so the refusal
    // must come from the added bytes: ed a0 80 would be U+D800 and f4 90 80 80 U+110000, neither
    // of which UTF-8 allows. The blank cases hold 24 characters, enough by count, so they are
    // refused for what they hold: the tabs and spaces are 12 pairs.
    const Case cases[] = {
        // 26 bytes but 23 characters: the count is of characters.
        {"too short", "\xc3\xa9\xc3\xa9\xc3\xa9" + QByteArray(20, 'a') + "\n"},
        {"too long", QByteArray(4097, 'a')},
        {"an overlong form", kPassphrase + QByteArray("\xc0\xaf")},
        {"a surrogate", kPassphrase + QByteArray("\xed\xa0\x80")},
        {"above U+10FFFF", kPassphrase + QByteArray("\xf4\x90\x80\x80")},
        {"empty", ""},
        {"24 NUL bytes", QByteArray(24, '\0') + "\n"},
        {"24 spaces", QByteArray(24, ' ') + "\n"},
        {"tabs and spaces", QByteArray("\t \t \t \t \t \t \t \t \t \t \t \t \r\n")},
        {"24 ideographic spaces", QByteArray("\xe3\x80\x80").repeated(24) + "\n"},
        {"an escape", kPassphrase + QByteArray("\x1b[2J\n")},
        {"a carriage return inside", "Twenty-four\rcharacters!!\n"},
        {"a C1 control", kPassphrase + QByteArray("\xc2\x85\n")},
        {"DEL", kPassphrase + QByteArray("\x7f\n")},
        {"a line separator", kPassphrase + QByteArray("\xe2\x80\xa8\n")},
        {"a paragraph separator", kPassphrase + QByteArray("\xe2\x80\xa9\n")},
    };
    // The cases share one bundle, since a refused run stores nothing; a credential stored by one
    // case would also fail the file check of those after it.
    HostBundle bundle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PelmoRun run = runPelmo(bundle, c.input);
        EXPECT_EQ(run.status, 65);
        EXPECT_EQ(run.error.rfind("PROVISIONING REFUSED: ", 0), 0u) << run.error;
        EXPECT_EQ(run.output, "");
        EXPECT_FALSE(QFile::exists(credentialFileIn(bundle)));
    }
}

// The second ending has no line feed, so the carriage return must also go when the input simply
// ends there. Were it kept, the run would be refused or the bare passphrase would not match what
// was stored.
TEST(PelmoTest, ALineFromAWindowsFileLosesItsCarriageReturn) {
    HostBundle bundle;
    for (const QByteArray& ending : {QByteArray("\r\n"), QByteArray("\r")}) {
        const PelmoRun run = runPelmo(bundle, kPassphrase + ending);
        ASSERT_EQ(run.status, 0) << run.error;
        EXPECT_TRUE(storedCredentialTakes(bundle, kPassphrase));
    }
}

TEST(PelmoTest, CopiesThatAKilledRunLeftAreRemovedByTheNext) {
    HostBundle bundle;
    ASSERT_EQ(runPelmo(bundle, QByteArray(kPassphrase) + "\n").status, 0);
    const QString folder = credentialFolderIn(bundle);
    // What a run killed between writing its copy and renaming it leaves, and a file that is not ours.
    for (const char* name : {".write-access.0123456789abcdef", ".write-access.fedcba9876543210", "notes"}) {
        QFile planted(folder + "/" + name);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("pelmora-write-access 1\n");
    }
    ASSERT_EQ(runPelmo(bundle, QByteArray(kPassphrase) + "\n").status, 0);
    // Leftover copies would show up here, as entriesOf lists dot files. That notes survives shows
    // the clean-up goes by name and does not empty the folder.
    EXPECT_EQ(entriesOf(folder), (QStringList{"notes", "write-access"}));
}

TEST(PelmoTest, ADataFolderThatIsALinkIsRefusedAsTheRunnerRefusesIt) {
    HostBundle bundle;
    const QString data = QFileInfo(credentialFolderIn(bundle)).path();
    const QString elsewhere = bundle.root() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Only the parent is made: QFile::link does not replace an existing file, so the data folder's
    // own name must still be free for the link.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(data).path()));
    ASSERT_TRUE(QFile::link(elsewhere, data));
    const PelmoRun run = runPelmo(bundle, QByteArray(kPassphrase) + "\n");
    EXPECT_EQ(run.status, 77);
    // The message names the folder that is wanted and the path at fault. Here both are the data
    // folder, so the same path appears twice in each language.
    EXPECT_EQ(run.error, ("PROVISIONING REFUSED: The folder " + data + " must be yours alone, but " + data +
                          " is a symbolic link. Move it aside, then provision again.\nフォルダ " + data +
                          " はあなた専用でなければなりません（" + data +
                          " is a symbolic link）。別の場所に移してから、もう一度設定してください。\n")
                             .toStdString());
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(entriesOf(elsewhere).isEmpty()) << "nothing was written through the link";
}

TEST(PelmoTest, AnyOtherCommandLineIsAUsageError) {
    // The first entry is an empty argument list, so pelmo run bare is covered too. The passphrase
    // given is a good one, which leaves the command line as the only cause of failure.
    const QStringList commandLines[] = {{}, {"provision", "extra"}, {"unknown"}, {"--help"}};
    HostBundle bundle;
    for (const QStringList& arguments : commandLines) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const PelmoRun run = runPelmo(bundle, QByteArray(kPassphrase) + "\n", arguments);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.error, "usage: pelmo provision\n");
        EXPECT_FALSE(QFile::exists(credentialFileIn(bundle)));
    }
}

TEST(PelmoTest, KeepsOnlyAnArgon2idHashInAPrivateFileThatEachRunReplaces) {
    HostBundle bundle;
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QRegularExpression answer(QStringLiteral("^\\{\"fingerprint\":\"([0-9a-f]{16})\"\\}\\n$"));
    // Argon2id at libsodium's interactive limits: 64 MiB and two passes.
    const QRegularExpression record(
        QStringLiteral(
            "^pelmora-write-access 1\\naccount=%1\\nhash=\\$argon2id\\$v=19\\$m=65536,t=2,p=1\\$[^\\n]+\\n$")
            .arg(QRegularExpression::escape(QString::fromUtf8(user->pw_name))));
    // The same passphrase twice: only the hash's salt tells the credentials apart. What follows the line
    // feed is not part of the passphrase, or it would be too long and not UTF-8.
    const QByteArray inputs[] = {QByteArray(kPassphrase) + "\n",
                                 kPassphrase + QByteArray("\n\xff", 2) + QByteArray(5000, 'x')};
    // Both start empty, so the first round's comparisons with them hold for any real output; the
    // second round is the one that shows a new salt and a replaced file.
    QString previousFingerprint;
    std::string previousRecord;
    for (const QByteArray& input : inputs) {
        const PelmoRun run = runPelmo(bundle, input);
        ASSERT_EQ(run.status, 0) << run.error;
        EXPECT_EQ(run.error, "");
        const QRegularExpressionMatch printed = answer.match(QString::fromStdString(run.output));
        ASSERT_TRUE(printed.hasMatch()) << run.output;

        EXPECT_EQ(entriesOf(credentialFolderIn(bundle)), QStringList{"write-access"});
        EXPECT_EQ(modeOf(credentialFolderIn(bundle)), 0700u);
        EXPECT_EQ(modeOf(credentialFileIn(bundle)), 0600u);
        const std::string stored = readAll(credentialFileIn(bundle));
        EXPECT_TRUE(record.match(QString::fromStdString(stored)).hasMatch()) << stored;
        // The fingerprint is the first 16 hex digits, 8 bytes, of the SHA-256 of the whole file,
        // so it changes with the salt even when the passphrase stays the same.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(stored), QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(printed.captured(1), QString::fromLatin1(digest.left(16)));
        EXPECT_NE(printed.captured(1), previousFingerprint);
        EXPECT_NE(stored, previousRecord);
        previousFingerprint = printed.captured(1);
        previousRecord = stored;
    }
    // The passphrase must not stand in clear in any file under the data and state folders, hidden
    // ones and subfolders included, not just in the credential file.
    for (const QString& folder : {bundle.home() + "/.local/share", bundle.home() + "/.local/state"}) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_EQ(readAll(path).find(kPassphrase), std::string::npos) << path.toStdString();
        }
    }
}

}  // namespace
