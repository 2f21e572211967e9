#include "platform/autostart.h"

#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <span>

#include "common/data_folder.h"
#include "common/private_file.h"

namespace {

// Characters that make the desktop entry rules quote an argument (tab and line feed among them, but
// control characters are refused before).
const QString reservedCharacters = QStringLiteral(" \"'\\><~|&;$*?#()`");

}  // namespace

QString AutostartEntry::defaultFolder() {
    return QString::fromStdString(xdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart");
}

bool AutostartEntry::isEnabled() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool inMainGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
        } else if (const qsizetype equals = line.indexOf('='); inMainGroup && equals > 0) {
            // The session ignores an entry that a user or another tool marked Hidden.
            if (line.left(equals).trimmed() == "Hidden" && line.mid(equals + 1).trimmed() == "true")
                return false;
        }
    }
    return true;
}

bool AutostartEntry::enable(const QString& program, QString* reason) const {
    const std::optional<QString> exec = PLDesktopExec(program);
    if (!exec) {
        *reason = QStringLiteral("the host's path cannot be written in a desktop entry");
        return false;
    }
    const QByteArray entry = QStringLiteral(
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Pelmora\n"
                                 "Comment=Starts Pelmora when you log in\n"
                                 "Comment[ja]=ログイン時に Pelmora を起動します\n"
                                 // A start at login is quiet: the host opens no browser then.
                                 "Exec=env PELMORA_AT_LOGIN=1 %1\n"
                                 "Icon=pelmora\n"
                                 "Terminal=false\n")
                                 .arg(*exec)
                                 .toUtf8();
    const std::string folderPath = QFile::encodeName(folder_).toStdString();
    std::string why;
    if (!makeFolders(folderPath, &why)) {
        *reason = QStringLiteral("cannot make %1: %2").arg(folder_, QString::fromStdString(why));
        return false;
    }
    const int folder = openPrivateFolder(folderPath, &why);
    const bool written =
        folder >= 0 && writeFileAtomically(folder, "pelmora.desktop",
                                           std::span<const char>(entry.constData(), entry.size()), &why);
    if (folder >= 0) ::close(folder);
    if (!written) *reason = QString::fromStdString(why);
    return written;
}

bool AutostartEntry::disable(QString* reason) const {
    if (::unlink(QFile::encodeName(path()).constData()) == 0 || errno == ENOENT) return true;
    *reason =
        QStringLiteral("cannot remove %1: %2").arg(path(), QString::fromStdString(describeError(errno)));
    return false;
}

std::optional<QString> PLDesktopExec(const QString& program) {
    if (!program.startsWith(QLatin1Char('/'))) return std::nullopt;
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control) return std::nullopt;
    }
    // Field codes start with %, so a literal one is doubled, quoted or not.
    QString argument = program;
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (std::any_of(argument.begin(), argument.end(),
                    [](QChar c) { return reservedCharacters.contains(c); })) {
        QString quoted;
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // The value's own escape comes last: each backslash, the quoting's included, is written twice.
    return argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}
