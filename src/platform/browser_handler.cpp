/*
 * Finds the installed program that the desktop uses for http addresses and builds the command that
 * makes it open a given file. PLWebBrowserCommand walks the mimeapps.list files in order of
 * preference and hands each desktop file id it finds to commandOf. That locates the id's desktop
 * entry, checks that it can run, and lets PLExpandDesktopExec turn its Exec value into a program
 * and arguments. A step that fails writes its reason and yields none, and the search goes on with
 * the next id. Environment and files are read afresh on each call.
 */
#include "platform/browser_handler.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include "common/data_folder.h"

namespace {

constexpr char kScheme[] = "x-scheme-handler/http";
// Larger than any real mimeapps.list or desktop entry; a bigger file is not read.
constexpr qint64 kLargestKeyFile = 1 << 20;

using Group = QHash<QString, QString>;
using KeyFile = QHash<QString, Group>;

// The absolute folders that a colon-separated XDG list names, or the fallback when it names none.
QStringList xdgFolders(const char* variable, const QStringList& fallback) {
    // Relative folders are dropped, and the fallback replaces the list only when nothing is left:
    // "share:/opt/share" gives just /opt/share, while "share" alone gives the fallback.
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (folder.startsWith(QLatin1Char('/'))) folders << folder;
    }
    return folders.isEmpty() ? fallback : folders;
}

QStringList dataFolders() {
    // The user's own data folder comes first, so that an entry there wins over a system one with
    // the same id.
    return QStringList{QString::fromStdString(xdgFolder("XDG_DATA_HOME", ".local/share"))} +
           xdgFolders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

// The mimeapps.list files, most preferred first: the desktop's own before the common one, in the config
// folders, then in the data folders' applications/.
QStringList mimeappsFiles() {
    // With XDG_CURRENT_DESKTOP set to "ubuntu:GNOME" the names are ubuntu-mimeapps.list,
    // gnome-mimeapps.list and mimeapps.list, in that order.
    QStringList names;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        names << desktop.toLower() + QStringLiteral("-mimeapps.list");
    }
    names << QStringLiteral("mimeapps.list");
    QStringList folders = {QString::fromStdString(xdgFolder("XDG_CONFIG_HOME", ".config"))};
    folders += xdgFolders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    for (const QString& data : dataFolders()) folders << data + QStringLiteral("/applications");
    QStringList files;
    // The folder is the outer loop: the common file in a preferred folder still comes before a
    // desktop's own file in the next folder.
    for (const QString& folder : folders) {
        for (const QString& name : names) files << folder + QLatin1Char('/') + name;
    }
    return files;
}

// The groups and keys of a desktop-entry-style file; localized keys ("Name[ja]") are left out, and of
// a key given twice the first counts.
std::optional<KeyFile> readKeyFile(const QString& path) {
    QFile file(path);
    // A missing file has size 0 and passes the first test, then fails to open, so it also gives
    // none.
    if (file.size() > kLargestKeyFile || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    KeyFile groups;
    Group* group = nullptr;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            // A group that appears a second time gets a null pointer, which makes the loop skip
            // its keys. The pointer into the hash stays good because groups grows only here, where
            // the pointer is replaced at once.
            group = groups.contains(name) ? nullptr : &groups[name];
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!group || equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        if (key.contains(QLatin1Char('[')) || group->contains(key)) continue;
        QString value = line.mid(equals + 1);
        while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t'))) value.remove(0, 1);
        group->insert(key, value);
    }
    return groups;
}

// A string value with its escapes undone (\s \n \t \r \\); none when it has another escape.
std::optional<QString> unescapeValue(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            text += value[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the value escapes
        // nothing and spoils it.
        if (++i == value.size()) return std::nullopt;
        switch (value[i].unicode()) {
            case 's':
                text += QLatin1Char(' ');
                break;
            case 'n':
                text += QLatin1Char('\n');
                break;
            case 't':
                text += QLatin1Char('\t');
                break;
            case 'r':
                text += QLatin1Char('\r');
                break;
            case '\\':
                text += QLatin1Char('\\');
                break;
            default:
                return std::nullopt;
        }
    }
    return text;
}

// The items of a list value, split at unescaped semicolons.
QStringList listValue(const QString& value) {
    // Empty items are dropped and the last semicolon may be missing: "a.desktop;;b\;c.desktop"
    // gives "a.desktop" and "b;c.desktop". A backslash before any other character is kept as it
    // is.
    QStringList items;
    QString item;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size() && value[i + 1] == QLatin1Char(';')) {
            item += QLatin1Char(';');
            ++i;
        } else if (value[i] == QLatin1Char(';')) {
            if (!item.isEmpty()) items << item;
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!item.isEmpty()) items << item;
    return items;
}

// The paths below applications/ that a desktop file id may stand for: each dash may be a folder's end.
QStringList relativePathsOf(const QString& id) {
    // The id itself comes first, then each dash doubles the list: "a-b-c.desktop" adds
    // "a/b-c.desktop", then "a-b/c.desktop" and "a/b/c.desktop". Eight dashes reach the limit of
    // 256 paths, and later dashes stay dashes, so a long id cannot make the list explode.
    QStringList paths = {id};
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash >= 0 && paths.size() < 256;
         dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        // The count is taken before the inner loop, which appends to the list it reads. Positions
        // found in id fit every path, since one character replaces one.
        const qsizetype known = paths.size();
        for (qsizetype i = 0; i < known; ++i) {
            QString path = paths[i];
            path[dash] = QLatin1Char('/');
            paths << path;
        }
    }
    return paths;
}

// An absolute path must be an executable file and a bare name must be found on the search path. A
// relative path with a slash in it never counts as installed.
bool installed(const QString& program) {
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo file(program);
        return file.isFile() && file.isExecutable();
    }
    return !program.contains(QLatin1Char('/')) && !QStandardPaths::findExecutable(program).isEmpty();
}

// The command of the desktop entry with this id, from the most preferred data folder that has it.
std::optional<BrowserCommand> commandOf(const QString& id, const QString& filePath, QString* reason) {
    // An id is a name, not a path: it may hold no slash of its own, and only relativePathsOf turns
    // dashes into folders.
    const bool wellFormed = id.endsWith(QStringLiteral(".desktop")) && !id.startsWith(QLatin1Char('.')) &&
                            !id.contains(QLatin1Char('/'));
    if (!wellFormed) {
        *reason = QStringLiteral("%1 is not a desktop entry's name").arg(id);
        return std::nullopt;
    }
    QString path;
    // The first file found settles the matter, even if it proves unusable below. So a user's entry
    // with Hidden=true masks the system's entry of the same id instead of falling through to it.
    for (const QString& data : dataFolders()) {
        for (const QString& relative : relativePathsOf(id)) {
            const QString candidate = data + QStringLiteral("/applications/") + relative;
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        }
        if (!path.isEmpty()) break;
    }
    if (path.isEmpty()) {
        *reason = QStringLiteral("%1 is not installed").arg(id);
        return std::nullopt;
    }
    const std::optional<KeyFile> file = readKeyFile(path);
    // A file that could not be read gives an empty group, which the check of Type below refuses.
    const Group entry = file ? file->value(QStringLiteral("Desktop Entry")) : Group();
    const auto text = [&entry](const char* key) { return unescapeValue(entry.value(QLatin1String(key))); };
    // This undoes the value's own escapes; PLExpandDesktopExec undoes the quoting afterwards.
    // Written in the file as "a\\$b" with its quotes, the argument becomes "a\$b" here and a$b
    // there.
    const std::optional<QString> exec = text("Exec");
    if (entry.value(QStringLiteral("Type")) != QLatin1String("Application") ||
        entry.value(QStringLiteral("Hidden")) == QLatin1String("true") || !exec || exec->isEmpty()) {
        *reason = QStringLiteral("%1 is not an application that can be run").arg(path);
        return std::nullopt;
    }
    // A missing TryExec reads as an empty string and passes; none means a bad escape, and the
    // entry is refused.
    const std::optional<QString> tryExec = text("TryExec");
    if (!tryExec || (!tryExec->isEmpty() && !installed(*tryExec))) {
        *reason = QStringLiteral("%1 names a program that is not installed").arg(path);
        return std::nullopt;
    }
    const DesktopEntryFacts facts{path, text("Name").value_or(QString()), text("Icon").value_or(QString())};
    QString problem;
    std::optional<QStringList> arguments = PLExpandDesktopExec(*exec, filePath, facts, &problem);
    if (!arguments) {
        *reason = QStringLiteral("%1: %2").arg(path, problem);
        return std::nullopt;
    }
    // There is a first argument to take, because PLExpandDesktopExec fails rather than return an
    // empty list.
    const QString program = arguments->takeFirst();
    if (!installed(program)) {
        *reason = QStringLiteral("%1 names a program that is not installed").arg(path);
        return std::nullopt;
    }
    return BrowserCommand{program, *arguments, path};
}

}  // namespace

std::optional<BrowserCommand> PLWebBrowserCommand(const QString& filePath, QString* reason) {
    *reason = QStringLiteral("no desktop entry opens http addresses");
    // Defaults first, in every file; then what the files add, unless a more preferred one removed it.
    QStringList added;
    // Ids removed by the files read so far. They hold back additions only, never defaults.
    QSet<QString> removed;
    for (const QString& path : mimeappsFiles()) {
        const std::optional<KeyFile> file = readKeyFile(path);
        if (!file) continue;
        const QString scheme = QLatin1String(kScheme);
        // A default that works is returned at once, while additions are only collected. So a
        // default in the last file still wins over an addition in the first.
        for (const QString& id :
             listValue(file->value(QStringLiteral("Default Applications")).value(scheme))) {
            if (std::optional<BrowserCommand> command = commandOf(id, filePath, reason)) return command;
        }
        for (const QString& id : listValue(file->value(QStringLiteral("Added Associations")).value(scheme))) {
            if (!removed.contains(id)) added << id;
        }
        // Recorded after this file's additions, so a removal affects only the less preferred files
        // that follow.
        for (const QString& id : listValue(file->value(QStringLiteral("Removed Associations")).value(scheme)))
            removed.insert(id);
    }
    for (const QString& id : added) {
        // When every id fails, reason keeps the message of the last one tried.
        if (std::optional<BrowserCommand> command = commandOf(id, filePath, reason)) return command;
    }
    return std::nullopt;
}

std::optional<QStringList> PLExpandDesktopExec(const QString& exec, const QString& filePath,
                                               const DesktopEntryFacts& entry, QString* reason) {
    const QString fileURL = QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
    // Outside quotes these stand for the shell, which never runs here: an entry that has them unquoted
    // is malformed, not a command to guess at.
    const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
    const auto fail = [reason](const QString& why) {
        *reason = why;
        return std::nullopt;
    };
    QStringList arguments;
    int targets = 0;  // %f %F %u %U: the file, at most once
    qsizetype i = 0;
    // Only a space separates arguments; an unquoted tab is among the reserved characters and
    // fails.
    const auto atArgumentEnd = [&exec](qsizetype at) {
        return at == exec.size() || exec[at] == QLatin1Char(' ');
    };
    while (i < exec.size()) {
        if (exec[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        // A quote can open only at the start of an argument. In the middle of one, as in a"b", it
        // meets the reserved check below.
        if (exec[i] == QLatin1Char('"')) {
            QString argument;
            for (++i;; ++i) {
                if (i == exec.size()) return fail(QStringLiteral("a quote is not closed"));
                const QChar c = exec[i];
                if (c == QLatin1Char('"')) break;
                if (c == QLatin1Char('\\')) {
                    if (++i == exec.size() || !QStringLiteral("\"`$\\").contains(exec[i]))
                        return fail(QStringLiteral("a backslash inside quotes escapes nothing"));
                    argument += exec[i];
                } else if (c == QLatin1Char('%')) {
                    if (++i == exec.size() || exec[i] != QLatin1Char('%'))
                        return fail(QStringLiteral("a field code inside quotes"));
                    argument += QLatin1Char('%');
                } else {
                    argument += c;
                }
            }
            // Steps over the closing quote, after which a space or the end must follow: "a"b is
            // refused. An empty pair of quotes still adds an empty argument.
            if (!atArgumentEnd(++i)) return fail(QStringLiteral("a quoted argument goes on after its quote"));
            arguments << argument;
            continue;
        }
        QString argument;
        bool literal = false;  // an unquoted argument that is only field codes may expand to nothing
        for (; !atArgumentEnd(i); ++i) {
            const QChar c = exec[i];
            if (reserved.contains(c)) return fail(QStringLiteral("an unquoted %1").arg(c));
            if (c != QLatin1Char('%')) {
                argument += c;
                literal = true;
                continue;
            }
            if (++i == exec.size()) return fail(QStringLiteral("a lone % at the end"));
            // A character outside Latin-1 becomes 0 here and ends in the default case, which
            // reports the original character.
            const char code = exec[i].toLatin1();
            // True when nothing has been gathered for this argument and the code ends it. %F, %U
            // and %i need that, so --open=%U fails where --open=%u is accepted.
            const bool alone = argument.isEmpty() && !literal && atArgumentEnd(i + 1);
            if ((code == 'F' || code == 'U' || code == 'i') && !alone)
                return fail(QStringLiteral("%%%1 inside an argument").arg(QLatin1Char(code)));
            switch (code) {
                case '%':
                    argument += QLatin1Char('%');
                    literal = true;
                    break;
                case 'f':
                case 'F':
                case 'u':
                case 'U':
                    // The count runs over the whole value, so "%f %u" fails at its second code.
                    if (++targets > 1) return fail(QStringLiteral("more than one file or URL field code"));
                    argument += code == 'f' || code == 'F' ? filePath : fileURL;
                    literal = true;
                    break;
                case 'i':
                    // Adds its two arguments directly. The argument being built stays empty and
                    // not literal, so nothing more is added for it after the loop.
                    if (!entry.icon.isEmpty()) arguments << QStringLiteral("--icon") << entry.icon;
                    break;
                case 'c':
                    // Does not set literal, so an entry without a name adds no empty argument; a
                    // name with spaces stays one argument.
                    argument += entry.name;
                    break;
                case 'k':
                    argument += entry.path;
                    break;
                // Codes that desktops no longer give a value; they expand to nothing.
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    break;
                default:
                    return fail(QStringLiteral("an unknown field code %%%1").arg(exec[i]));
            }
        }
        if (literal || !argument.isEmpty()) arguments << argument;
    }
    if (arguments.isEmpty()) return fail(QStringLiteral("no program"));
    if (arguments.first().contains(QLatin1Char('/')) && !arguments.first().startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("a relative path to the program"));
    // Without a field code for the file, the program would start but never be told what to open.
    if (targets == 0) return fail(QStringLiteral("the entry takes no file or URL"));
    return arguments;
}
