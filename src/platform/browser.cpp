#include "platform/browser.h"

#include <unistd.h>

#include <QUrl>

#include <string.h>

#include <string_view>

#include "common/private_file.h"
#include "platform/child_process.h"
#include "platform/main_queue.h"

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>
#endif

extern char** environ;

#ifndef __APPLE__
namespace {

// The page stays readable only while the code in it is still valid.
constexpr double kPageLifetimeSeconds = 120;
constexpr char kPageName[] = "open-control-center.html";

// A JavaScript string literal that holds text exactly, whatever characters it has.
QString scriptString(const QString& text) {
    QString literal = QStringLiteral("\"");
    for (QChar c : text) {
        const bool plain = c.isLetterOrNumber() && c.unicode() < 0x80;
        if (plain || QStringLiteral(":/?#=.%-_&").contains(c)) {
            literal += c;
        } else {
            literal += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return literal + QLatin1Char('"');
}

QByteArray redirectPage(const QString& url) {
    return QStringLiteral(
               "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
               "<meta name=\"referrer\" content=\"no-referrer\"><title>Pelmora</title>"
               "<script>location.replace(%1);</script></head><body></body></html>\n")
        .arg(scriptString(url))
        .toUtf8();
}

}  // namespace
#endif

BrowserOpener::~BrowserOpener() {
    if (folder_ >= 0) ::close(folder_);
}

#ifdef __APPLE__
void BrowserOpener::open(const QString& url, const QString&, Outcome outcome, const QByteArray&) {
    // Launch Services takes the exact URL without any command line.
    const QByteArray bytes = url.toUtf8();
    CFURLRef target = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()),
                                           bytes.size(), kCFStringEncodingUTF8, nullptr);
    OSStatus status = paramErr;
    if (target) {
        status = LSOpenCFURLRef(target, nullptr);
        CFRelease(target);
    }
    const QString failure =
        status == noErr ? QString() : QStringLiteral("Launch Services answered %1").arg(status);
    postToMain([outcome = std::move(outcome), failure] { outcome(failure); });
}

void BrowserOpener::removePage() {}

void BrowserOpener::removeLeftoverPage(const QString&) {}
#else
void BrowserOpener::open(const QString& url, const QString& pageFolder, Outcome outcome,
                         const QByteArray& activationToken) {
    const auto fail = [&outcome](const QString& failure) {
        postToMain([outcome = std::move(outcome), failure] { outcome(failure); });
    };
    std::string reason;
    const int folder = openPrivateFolder(pageFolder.toStdString(), &reason);
    if (folder < 0) {
        fail(
            QStringLiteral("the redirect page could not be written: %1").arg(QString::fromStdString(reason)));
        return;
    }
    if (folder_ >= 0) ::close(folder_);
    folder_ = folder;
    // Written as the core writes its key file: a fresh file of its own name, renamed into place. So the
    // next page replaces the one before it, and a link planted at the page's name is replaced, not
    // followed.
    QByteArray page = redirectPage(url);
    const bool written = writeFileAtomically(folder_, kPageName, page, &reason, Durability::ephemeral);
    ::explicit_bzero(page.data(), static_cast<size_t>(page.size()));
    if (!written) {
        fail(
            QStringLiteral("the redirect page could not be written: %1").arg(QString::fromStdString(reason)));
        return;
    }
    pageWritten_ = true;
    const unsigned generation = ++generation_;
    postToMainAfter(kPageLifetimeSeconds, [this, generation] {
        if (generation == generation_) removePage();
    });
    const QString path = pageFolder + QLatin1Char('/') + QLatin1String(kPageName);
    ChildOptions opener;
    opener.executable = "xdg-open";
    opener.searchPath = true;
    opener.arguments = {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString()};
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!activationToken.isEmpty() && std::string_view(*entry).starts_with("XDG_ACTIVATION_TOKEN="))
            continue;
        opener.environment.emplace_back(*entry);
    }
    // The browser that the opener starts or reaches comes forward with the launch's token.
    if (!activationToken.isEmpty())
        opener.environment.push_back("XDG_ACTIVATION_TOKEN=" + activationToken.toStdString());
    std::string launchError;
    // The child is reaped by its own waiter, whose report of the exit is the outcome: xdg-open tells
    // by its status whether a browser took the page.
    const auto launched = ChildProcess::launch(
        opener,
        [outcome](const std::shared_ptr<ChildProcess>& child) {
            const int status = child->terminationStatus();
            const QString failure =
                status == 0 ? QString() : QStringLiteral("xdg-open exited with status %1").arg(status);
            postToMain([outcome, failure] { outcome(failure); });
        },
        &launchError);
    if (!launched) {
        fail(QStringLiteral("xdg-open could not be started: %1").arg(QString::fromStdString(launchError)));
    }
}

void BrowserOpener::removePage() {
    if (!pageWritten_) return;
    pageWritten_ = false;
    ::unlinkat(folder_, kPageName, 0);
}

void BrowserOpener::removeLeftoverPage(const QString& pageFolder) {
    std::string reason;
    const int folder = openPrivateFolder(pageFolder.toStdString(), &reason);
    if (folder < 0) return;
    ::unlinkat(folder, kPageName, 0);
    ::close(folder);
}
#endif
