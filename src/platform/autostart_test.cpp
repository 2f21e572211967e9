/*
 * Runs AutostartEntry and PLDesktopExec against real files, with a fresh QTemporaryDir in each
 * test so that the user's own login item is never touched. What enable() wrote is judged from
 * outside the class: execLineOf() reads the Exec value back from the file and validationOf() hands
 * the file to desktop-file-validate. isEnabled() is also fed entries written by hand, since
 * enable() writes no Hidden key. The entry caches nothing, so a single AutostartEntry can serve a
 * whole test while the file beneath it changes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

#include "platform/autostart.h"
#include "support/file_facts.h"
#include "support/run_tool.h"
#include "support/scoped_home.h"

namespace {

// What desktop-file-validate says of the entry; empty when it finds nothing wrong.
std::string validationOf(const QString& path) {
    const ToolRun run = runTool("desktop-file-validate", {path.toStdString()});
    // Output counts even with status 0, so a mere warning or hint from the tool makes the result
    // non-empty and fails the test.
    if (run.status == 0 && run.output.empty() && run.error.empty()) return {};
    return "status " + std::to_string(run.status) + ": " + run.output + run.error;
}

// The program that the entry's Exec line starts, after the variable that marks a start at login.
QString execLineOf(const QString& path) {
    const QString text = QString::fromStdString(readAll(path));
    // Must match the start of the Exec line in enable() byte for byte; if that changes alone, this
    // finds no line and returns an empty string.
    const QString quiet = QStringLiteral("Exec=env PELMORA_AT_LOGIN=1 ");
    for (const QString& line : text.split('\n')) {
        // The value comes back as it stands in the file, still quoted and escaped, so it compares
        // directly with what PLDesktopExec() returns.
        if (line.startsWith(quiet)) return line.mid(quiet.size());
    }
    return {};
}

TEST(Autostart, EntryAppearsValidAndPrivateThenGoes) {
    QTemporaryDir scratch;
    // Neither the configuration folder nor its autostart folder exists yet.
    const AutostartEntry entry(scratch.filePath("config/autostart"));
    // With no folder there is no file to open, which isEnabled() reports as off rather than as an
    // error.
    EXPECT_FALSE(entry.isEnabled());
    QString reason;
    ASSERT_TRUE(entry.enable("/opt/Pelmora.app/Contents/MacOS/pelmora-host", &reason))
        << reason.toStdString();
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(entry.path(), scratch.filePath("config/autostart/pelmora.desktop"));
    EXPECT_EQ(validationOf(entry.path()), "");
    EXPECT_EQ(execLineOf(entry.path()), "/opt/Pelmora.app/Contents/MacOS/pelmora-host");
    EXPECT_EQ(modeOf(entry.path()), 0600);
    // The folder's mode matters as well as the file's: enable() made it and must leave it closed
    // to other users.
    EXPECT_EQ(modeOf(scratch.filePath("config/autostart")), 0700);

    // Written again for a moved host: replaced whole, no temporary file left beside it.
    ASSERT_TRUE(entry.enable("/srv/Pelmora.app/Contents/MacOS/pelmora-host", &reason))
        << reason.toStdString();
    EXPECT_EQ(execLineOf(entry.path()), "/srv/Pelmora.app/Contents/MacOS/pelmora-host");
    // QDir::Hidden makes the listing include names that start with a dot, so a leftover temporary
    // file of that kind would show up too.
    EXPECT_EQ(QDir(scratch.filePath("config/autostart")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"pelmora.desktop"});

    ASSERT_TRUE(entry.disable(&reason)) << reason.toStdString();
    EXPECT_FALSE(QFile::exists(entry.path()));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_TRUE(entry.disable(&reason)) << "an entry that is not there counts as removed";
}

// One path and the Exec value expected for it, in the form the file holds: after the quoting and
// after the doubling of backslashes.
struct ExecCase {
    QString program;
    QString exec;
};

TEST(Autostart, ExecIsQuotedAsDesktopEntriesAsk) {
    // A backslash grows in three steps: one in the path becomes two inside the quotes, four after
    // the value's own escape, and eight in a C++ literal. A double quote in the path becomes \"
    // and then \\" in the file. A percent sign is doubled but forces no quoting, so /opt/100%
    // gives a bare /opt/100%%, while a space alone is enough to put quotes around the whole path.
    // Letters outside ASCII pass through unchanged.
    const std::vector<ExecCase> cases = {
        {"/usr/lib/pelmora/Pelmora.app/Contents/MacOS/pelmora-host",
         "/usr/lib/pelmora/Pelmora.app/Contents/MacOS/pelmora-host"},
        {"/home/ann/My Apps/pelmora-host", "\"/home/ann/My Apps/pelmora-host\""},
        {"/opt/100%/pelmora-host", "/opt/100%%/pelmora-host"},
        {"/opt/a \"b\" $c `d` 50%/pelmora-host",
         "\"/opt/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` 50%%/pelmora-host\""},
        {"/opt/back\\slash/pelmora-host", "\"/opt/back\\\\\\\\slash/pelmora-host\""},
        {"/opt/it's#1 (new) & <more>;*?~|/pelmora-host", "\"/opt/it's#1 (new) & <more>;*?~|/pelmora-host\""},
        {QString::fromUtf8("/home/はなこ/Pelmora.app/Contents/MacOS/pelmora-host"),
         QString::fromUtf8("/home/はなこ/Pelmora.app/Contents/MacOS/pelmora-host")},
    };
    QTemporaryDir scratch;
    const AutostartEntry entry(scratch.path());
    // The cases share one entry, so each enable() after the first also replaces the file of the
    // case before.
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // Checked twice, as returned and as read back, so that a change made while the entry's
        // text is put together or encoded would show as well.
        EXPECT_EQ(PLDesktopExec(c.program), c.exec);
        QString reason;
        ASSERT_TRUE(entry.enable(c.program, &reason)) << reason.toStdString();
        EXPECT_EQ(execLineOf(entry.path()), c.exec);
        EXPECT_EQ(validationOf(entry.path()), "");
    }
}

TEST(Autostart, RefusesAProgramItCannotWriteAndKeepsTheEarlierEntry) {
    QTemporaryDir scratch;
    const AutostartEntry entry(scratch.path());
    QString reason;
    // Puts a good entry in place first; the last check of the test needs something that a refused
    // call could have damaged.
    ASSERT_TRUE(entry.enable("/opt/pelmora-host", &reason));
    // A relative path is refused for its first character, the other two for a control character. A
    // line feed let through would end the Exec line early and leave "feed/pelmora-host" as a line
    // of its own in the entry.
    for (const QString& program : {QString("pelmora-host"), QString("/opt/line\nfeed/pelmora-host"),
                                   QString("/opt/tab\there/pelmora-host")}) {
        EXPECT_EQ(PLDesktopExec(program), std::nullopt) << program.toStdString();
        EXPECT_FALSE(entry.enable(program, &reason)) << program.toStdString();
        EXPECT_EQ(reason, "the host's path cannot be written in a desktop entry");
    }
    // Holds because enable() asks PLDesktopExec() before it makes a folder or writes a file, so a
    // refusal leaves the disk as it was.
    EXPECT_EQ(execLineOf(entry.path()), "/opt/pelmora-host");
}

TEST(Autostart, PlantedLinkIsReplacedNotFollowed) {
    QTemporaryDir scratch;
    const AutostartEntry entry(scratch.filePath("autostart"));
    // The folder has to exist before enable() runs here, or the link could not be placed in it.
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("autostart")));
    QFile target(scratch.filePath("elsewhere"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("untouched");
    target.close();
    // The link sits at the entry's own name and points at the file outside; a plain open for
    // writing would go through it and overwrite that file.
    ASSERT_TRUE(QFile::link(target.fileName(), entry.path()));
    QString reason;
    ASSERT_TRUE(entry.enable("/opt/pelmora-host", &reason)) << reason.toStdString();
    EXPECT_EQ(readAll(target.fileName()), "untouched");
    // isFile() follows links and would be true for the planted one as well, so isSymLink() is
    // needed to prove that the link is gone.
    EXPECT_TRUE(QFileInfo(entry.path()).isFile() && !QFileInfo(entry.path()).isSymLink());
}

TEST(Autostart, FolderThatIsAFileFailsWithAReason) {
    QTemporaryDir scratch;
    QFile file(scratch.filePath("autostart"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const AutostartEntry entry(scratch.filePath("autostart"));
    QString reason;
    EXPECT_FALSE(entry.enable("/opt/pelmora-host", &reason));
    // Only the start is compared, because the rest is the reason that makeFolders() gives.
    EXPECT_TRUE(reason.startsWith("cannot make " + scratch.filePath("autostart") + ": "))
        << reason.toStdString();
    EXPECT_FALSE(entry.isEnabled());
}

// An entry's whole text and whether isEnabled() should report it as on; name only labels a
// failure.
struct HiddenCase {
    const char* name;
    QByteArray text;
    bool enabled;
};

TEST(Autostart, AnEntryMarkedHiddenIsOff) {
    // The parser trims around the equals sign, so "Hidden = true" counts. A new group header ends
    // the main group, so Hidden under [Desktop Action X] has no effect. The comment line yields
    // the key "# Hidden", which is not "Hidden". An entry without an Exec line still counts as on,
    // since only the Hidden key is looked at.
    const std::vector<HiddenCase> cases = {
        {"hidden", "[Desktop Entry]\nType=Application\nExec=/opt/pelmora-host\nHidden=true\n", false},
        {"hidden, spaced", "[Desktop Entry]\nHidden = true\n", false},
        {"not hidden", "[Desktop Entry]\nType=Application\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nType=Application\n[Desktop Action X]\nHidden=true\n",
         true},
        {"a comment", "[Desktop Entry]\n# Hidden=true\n", true},
    };
    QTemporaryDir scratch;
    const AutostartEntry entry(scratch.path());
    for (const HiddenCase& c : cases) {
        QFile file(entry.path());
        // The cases reuse one path, so the earlier text has to go: the second is shorter than the
        // first, whose tail would otherwise remain.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closing flushes the buffered text; isEnabled() opens the file anew and would not see
        // bytes still held here.
        file.close();
        EXPECT_EQ(entry.isEnabled(), c.enabled) << c.name;
    }
}

TEST(Autostart, DefaultFolderFollowsAnAbsoluteXdgConfigHome) {
    QTemporaryDir scratch;
    // The fallback cases expect .config below scratch, so the home folder has to lie there for the
    // whole test.
    const ScopedHome home(scratch.path());
    const std::vector<std::pair<QString, QString>> cases = {
        {scratch.filePath("settings"), scratch.filePath("settings/autostart")},
        {"relative/settings", scratch.filePath(".config/autostart")},
        {"", scratch.filePath(".config/autostart")},
    };
    for (const auto& [configHome, folder] : cases) {
        // Lives for one pass of the loop, so each case sees its own value only.
        const ScopedVariable variable("XDG_CONFIG_HOME", configHome);
        EXPECT_EQ(AutostartEntry::defaultFolder(), folder) << configHome.toStdString();
    }
}

}  // namespace
