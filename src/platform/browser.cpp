#include "platform/browser.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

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

bool writePrivatePage(const QString& path, const QString& url) {
    QSaveFile page(path);
    if (!page.open(QIODevice::WriteOnly)) return false;
    page.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString html = QStringLiteral(
                             "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                             "<meta name=\"referrer\" content=\"no-referrer\"><title>Pelmora</title>"
                             "<script>location.replace(%1);</script></head><body></body></html>\n")
                             .arg(scriptString(url));
    page.write(html.toUtf8());
    return page.commit();
}

}  // namespace
#endif

#ifdef __APPLE__
bool BrowserOpener::open(const QString& url, const QString&) {
    // Launch Services takes the exact URL without any command line.
    const QByteArray bytes = url.toUtf8();
    CFURLRef target = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()),
                                           bytes.size(), kCFStringEncodingUTF8, nullptr);
    if (!target) return false;
    const OSStatus status = LSOpenCFURLRef(target, nullptr);
    CFRelease(target);
    return status == noErr;
}
#else
bool BrowserOpener::open(const QString& url, const QString& pageFolder) {
    const QString path = pageFolder + QStringLiteral("/open-control-center.html");
    // Writing the next page replaces the one before it.
    if (!writePrivatePage(path, url)) return false;
    const unsigned generation = ++generation_;
    postToMainAfter(kPageLifetimeSeconds, [this, generation, path] {
        if (generation == generation_) QFile::remove(path);
    });
    ChildOptions opener;
    opener.executable = "xdg-open";
    opener.searchPath = true;
    opener.arguments = {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString()};
    for (char** entry = environ; entry && *entry; ++entry) opener.environment.emplace_back(*entry);
    std::string launchError;
    // The child is reaped by its own waiter; nothing here waits for the browser.
    return ChildProcess::launch(opener, nullptr, &launchError) != nullptr;
}
#endif
