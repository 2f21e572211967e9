/*
 * Replaces the desktop's browser with a shell script and reads back what the script recorded.
 * interactiveEnvironment lays out the folders and the script and returns the changes to the host's
 * environment, so it must be called before the host starts; the reading functions then look at the
 * files below the bundle's root.
 */
#include "support/fake_browser.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "support/scoped_home.h"

QStringList interactiveEnvironment(const HostBundle& bundle) {
    QDir().mkpath(bundle.root() + "/bin");
    QDir().mkpath(bundle.root() + "/run");
    QDir().mkpath(bundle.root() + "/pages");
    writeScript(bundle.root() + "/bin/xdg-open",
                QStringLiteral("#!/bin/sh\n"
                               "page=$(printf '%s' \"$1\" | sed 's|^file://||; s|%20| |g')\n"
                               "n=$(ls '%1/pages' | wc -l)\n"
                               "stat -c %a \"$page\" > '%1/page-mode'\n"
                               "printf '%s' \"$XDG_ACTIVATION_TOKEN\" > '%1/page-token'\n"
                               "cp \"$page\" '%1/pages/page-'$n.html\n")
                    .arg(bundle.root())
                    .toUtf8());
    ::chmod((bundle.root() + "/run").toUtf8().constData(), 0700);
    // The bare name makes HostProcess remove that variable instead of setting it.
    return {"PELMORA_HEADLESS", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + bundle.root() + "/run",
            "PATH=" + bundle.root() + "/bin:" + qEnvironmentVariable("PATH")};
}

QStringList pagesOpened(const HostBundle& bundle) {
    QStringList pages;
    // Stops at the first number that is missing.
    for (int n = 0; QFile::exists(bundle.root() + "/pages/page-" + QString::number(n) + ".html"); ++n) {
        QFile page(bundle.root() + "/pages/page-" + QString::number(n) + ".html");
        if (page.open(QIODevice::ReadOnly)) pages << QString::fromUtf8(page.readAll());
    }
    return pages;
}

QString lastPageToken(const HostBundle& bundle) {
    QFile token(bundle.root() + "/page-token");
    if (!token.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(token.readAll());
}

QString lastPageMode(const HostBundle& bundle) {
    QFile mode(bundle.root() + "/page-mode");
    if (!mode.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(mode.readAll().trimmed());
}

QString redirectPageIn(const QString& home) {
    return sessionFolderIn(home) + "/open-control-center.html";
}
