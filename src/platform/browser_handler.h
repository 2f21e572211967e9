#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the desktop runs to open an address with the user's web browser.
struct BrowserCommand {
    QString program;  // as the entry names it: a full path, or a name to look up in PATH
    QStringList arguments;
    QString desktopFile;  // the entry it came from
};

// The facts of a desktop entry that its Exec field codes expand to.
struct DesktopEntryFacts {
    QString path;  // %k
    QString name;  // %c
    QString icon;  // %i
};

// The desktop's handler of http addresses (the default for x-scheme-handler/http in the mimeapps.list
// files of the XDG config and data folders), set to open the local file filePath; none, with the reason,
// when no usable entry is named. Desktop entries come from the XDG data folders' applications/ folders.
std::optional<BrowserCommand> PLWebBrowserCommand(const QString& filePath, QString* reason);

// The program and arguments of an Exec value (its string escapes already undone) for one local file:
// quoting and escapes as desktop entries define them, %f and %F the file's path, %u and %U its file URL.
// None, with the reason, when the value breaks the rules or takes neither a file nor a URL.
std::optional<QStringList> PLExpandDesktopExec(const QString& exec, const QString& filePath,
                                               const DesktopEntryFacts& entry, QString* reason);
