/*
 * Puts a shell script in the browser's place and reads back what it recorded.
 * interactiveEnvironment comes first: it makes the folders, writes the script under both names,
 * registers it for http addresses and returns the entries for the host's environment. Openings
 * leave numbered files in the bundle's pages folder, which pagesOpened and argumentsOpened read
 * from 0 upwards. The page's mode and token go to single files that a later opening overwrites.
 */
#include "support/fake_browser.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "support/scoped_home.h"

namespace {

QString mimeappsList(const HostBundle& bundle) {
    return bundle.home() + "/.config/mimeapps.list";
}

}  // namespace

QString browserStandIn(const HostBundle& bundle) {
    return bundle.root() + "/bin/web-browser";
}

void registerDesktopEntry(const HostBundle& bundle, const QString& id, const QString& mimeType,
                          const QString& exec) {
    const QString applications = bundle.home() + "/.local/share/applications";
    QDir().mkpath(applications);
    writeScript(applications + "/" + id,
                ("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + exec + "\n").toUtf8());
    QDir().mkpath(bundle.home() + "/.config");
    QFile list(mimeappsList(bundle));
    // Asked before open, because opening for append creates the file. The section's heading is
    // written once, and later calls add only their own line below it.
    const bool fresh = !list.exists();
    if (!list.open(QIODevice::Append)) return;
    if (fresh) list.write("[Default Applications]\n");
    list.write((mimeType + "=" + id + ";\n").toUtf8());
}

QStringList interactiveEnvironment(const HostBundle& bundle) {
    for (const char* folder : {"/bin", "/run", "/pages", "/xdg-config", "/xdg-data"})
        QDir().mkpath(bundle.root() + folder);
    // The page is the last argument. Each opening takes the next free number at once (mkdir is atomic), so
    // that openings at the same moment keep a page each; the copy is renamed into place whole.
    const QByteArray standIn =
        QStringLiteral(
            "#!/bin/sh\n"
            "pages='%1/pages'\n"
            "n=0; while ! mkdir \"$pages/slot-$n\" 2>/dev/null; do n=$((n+1)); done\n"
            "for url; do :; done\n"
            "page=$(printf '%s' \"$url\" | sed 's|^file://||; s|%20| |g')\n"
            "stat -c %a \"$page\" > '%1/page-mode'\n"
            "printf '%s' \"$XDG_ACTIVATION_TOKEN\" > '%1/page-token'\n"
            "printf '%s\\n' \"$(basename \"$0\")\" \"$@\" > \"$pages/args-$n\"\n"
            "cp \"$page\" \"$pages/.page-$n\" && mv \"$pages/.page-$n\" \"$pages/page-$n.html\"\n")
            .arg(bundle.root())
            .toUtf8();
    writeScript(bundle.root() + "/bin/xdg-open", standIn);
    writeScript(browserStandIn(bundle), standIn);
    // registerDesktopEntry appends, so without this a repeated call would keep the old entries.
    QFile::remove(mimeappsList(bundle));
    registerDesktopEntry(bundle, "pelmora-test-browser.desktop", "x-scheme-handler/http",
                         browserStandIn(bundle) + " %u");
    ::chmod((bundle.root() + "/run").toUtf8().constData(), 0700);
    // For HostProcess a name without "=" removes that variable, so PELMORA_HEADLESS, which
    // headlessEnvironment sets, is dropped again here. The old PATH stays at the end because the
    // script needs mkdir, sed, stat and cp.
    return {"PELMORA_HEADLESS",
            "QT_QPA_PLATFORM=offscreen",
            "XDG_RUNTIME_DIR=" + bundle.root() + "/run",
            "XDG_CONFIG_HOME",
            "XDG_CURRENT_DESKTOP",
            "XDG_CONFIG_DIRS=" + bundle.root() + "/xdg-config",
            "XDG_DATA_DIRS=" + bundle.root() + "/xdg-data",
            "PATH=" + bundle.root() + "/bin:" + qEnvironmentVariable("PATH")};
}

QStringList pagesOpened(const HostBundle& bundle) {
    QStringList pages;
    // Counting ends at the first number without a page: with pages 0 and 2 in place and 1 still
    // being copied, the result is page 0 alone.
    for (int n = 0; QFile::exists(bundle.root() + "/pages/page-" + QString::number(n) + ".html"); ++n) {
        QFile page(bundle.root() + "/pages/page-" + QString::number(n) + ".html");
        if (page.open(QIODevice::ReadOnly)) pages << QString::fromUtf8(page.readAll());
    }
    return pages;
}

QList<QStringList> argumentsOpened(const HostBundle& bundle) {
    QList<QStringList> openings;
    for (int n = 0;; ++n) {
        QFile arguments(bundle.root() + "/pages/args-" + QString::number(n));
        if (!arguments.open(QIODevice::ReadOnly)) break;
        QStringList lines = QString::fromUtf8(arguments.readAll()).split('\n');
        // The script ends each argument with a newline, so "xdg-open\nurl\n" splits into three
        // parts. Only the last empty one goes, and an empty last argument is kept.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        openings << lines;
    }
    return openings;
}

QString lastPageToken(const HostBundle& bundle) {
    QFile token(bundle.root() + "/page-token");
    if (!token.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(token.readAll());
}

QString lastPageMode(const HostBundle& bundle) {
    QFile mode(bundle.root() + "/page-mode");
    if (!mode.open(QIODevice::ReadOnly)) return {};
    // stat ends its output with a newline; the token is written without one and needs no trimming.
    return QString::fromUtf8(mode.readAll().trimmed());
}

QStringList redirectPagesIn(const QString& home) {
    QStringList pages;
    const QDir folder(sessionFolderIn(home));
    for (const QString& name : folder.entryList({"open-control-center-*.html"}, QDir::Files | QDir::System))
        pages << folder.filePath(name);
    return pages;
}

QString redirectPageIn(const QString& home) {
    const QStringList pages = redirectPagesIn(home);
    return pages.isEmpty() ? sessionFolderIn(home) + "/open-control-center-none.html" : pages.first();
}
