#include "platform/browser.h"

#include <dirent.h>
#include <unistd.h>

#include <QUrl>

#include <string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "common/posix_paths.h"
#include "common/private_file.h"
#include "common/session_proof.h"
#include "common/wipe_secret.h"
#include "platform/browser_handler.h"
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
// Every page's name starts so, and so does a half-written copy's after its dot.
constexpr std::string_view kPagePrefix = "open-control-center";
// The first argument that makes this program the relay between the host and the opener.
constexpr char kRelayOption[] = "--pelmora-open-relay";
// An opener that fails says so at once; one that is still running by then has handed the page on, or
// is the browser itself.
constexpr auto kVerdictWait = std::chrono::seconds(2);

// A JavaScript string literal that holds text exactly, whatever characters it has.
QString scriptString(const QString& text) {
    QString literal = QStringLiteral("\"");
    // Room for the longest escapes at once, and the closing quote added in place: the text holds a code,
    // and a buffer left behind as it grows or is copied is not wiped.
    literal.reserve(6 * text.size() + 2);
    for (QChar c : text) {
        const bool plain = c.isLetterOrNumber() && c.unicode() < 0x80;
        if (plain || QStringLiteral(":/?#=.%-_&").contains(c)) {
            literal += c;
        } else {
            literal += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

SecretBytes redirectPage(const SecretText& url) {
    const SecretText literal(scriptString(url.text()));
    const SecretText page(
        QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                       "<meta name=\"referrer\" content=\"no-referrer\"><title>Pelmora</title>"
                       "<script>location.replace(%1);</script></head><body></body></html>\n")
            .arg(literal.text()));
    return PLToSecretUtf8(page.text());
}

// A name that no other opening has: quick openings each keep their own page and code.
std::string freshPageName() {
    std::array<unsigned char, 8> tag{};
    ::arc4random_buf(tag.data(), tag.size());
    return std::string(kPagePrefix) + '-' + PLToHex(tag) + ".html";
}

// A page, an older host's page of the one fixed name, or a copy that a killed write left.
bool isPageName(std::string_view name) {
    if (name.starts_with('.')) name.remove_prefix(1);
    return name.starts_with(kPagePrefix);
}

// The relay's report, as a failure (empty when the opener took the page).
QString verdictOf(const std::string& report, const QString& opener) {
    if (report == "running\n" || report.ends_with("\nrunning\n") || report.ends_with("\nended 0\n"))
        return {};
    if (const size_t ended = report.rfind("\nended "); ended != std::string::npos)
        return QStringLiteral("%1 exited with status %2")
            .arg(opener, QString::fromStdString(report.substr(ended + 7)).trimmed());
    if (report.starts_with("unstarted "))
        return QStringLiteral("%1 could not be started: %2")
            .arg(opener, QString::fromStdString(report.substr(10)).trimmed());
    return QStringLiteral("%1 could not be started: its relay ended without a word").arg(opener);
}

void writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// The relay: started by open() as a copy of this very program, it starts the opener, waits a moment
// for its verdict, reports it and ends. So the opener, and a browser that it runs as its own child
// (xdg-open does on some desktops), is never the host's child: it is handed to the system's reaper
// when the relay ends, outlives a host that quits, and is never stopped with it. A double fork inside
// the host would copy the host's memory, session key included; the relay is a fresh program. It runs
// before main so that every program that opens a browser through this class can be its own relay.
// The command line comes from /proc, not from the constructor's arguments, which not every C library
// hands the constructor of a shared library such as the bundle's, where this file is.
__attribute__((constructor)) void runAsRelay() {
    std::string commandLine;
    if (FILE* file = std::fopen("/proc/self/cmdline", "re")) {
        std::array<char, 4096> buffer{};
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
            commandLine.append(buffer.data(), n);
        static_cast<void>(std::fclose(file));
    }
    std::vector<std::string> arguments;
    for (size_t at = 0; at < commandLine.size();) {
        const size_t end = commandLine.find('\0', at);
        arguments.push_back(commandLine.substr(at, end - at));
        at = end == std::string::npos ? commandLine.size() : end + 1;
    }
    if (arguments.size() < 3 || arguments[1] != kRelayOption) return;
    ChildOptions opener;
    opener.executable = arguments[2];
    opener.searchPath = true;
    opener.inheritEnvironment = true;
    opener.arguments.assign(arguments.begin() + 3, arguments.end());
    std::string error;
    const std::shared_ptr<ChildProcess> child = ChildProcess::launch(opener, nullptr, &error);
    if (!child) {
        writeAll("unstarted " + error + "\n");
    } else {
        std::string report = "started " + std::to_string(child->pid()) + "\n";
        if (child->waitForExitUntil(std::chrono::steady_clock::now() + kVerdictWait)) {
            report += "ended " + std::to_string(child->terminationStatus()) + "\n";
        } else {
            report += "running\n";
        }
        writeAll(report);
    }
    // Without unwinding: the waiter thread still waits for an opener that runs on.
    ::_exit(0);
}

}  // namespace
#endif

BrowserOpener::~BrowserOpener() {
    if (folder_ >= 0) ::close(folder_);
}

#ifdef __APPLE__
void BrowserOpener::open(SecretText url, const QString&, Outcome outcome) {
    // Launch Services takes the exact URL without any command line; what it copies is its own.
    const SecretBytes bytes = PLToSecretUtf8(url.text());
    CFURLRef target = CFURLCreateWithBytes(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()),
                                           kCFStringEncodingUTF8, nullptr);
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
void BrowserOpener::open(SecretText url, const QString& pageFolder, Outcome outcome) {
    const QByteArray activationToken = activationToken_ ? activationToken_() : QByteArray();
    const auto fail = [&outcome](const QString& failure) {
        postToMain([outcome = std::move(outcome), failure] { outcome(failure); });
    };
    std::string reason;
    if (folder_ < 0 || folderPath_ != pageFolder) {
        const int folder = openPrivateFolder(pageFolder.toStdString(), &reason);
        if (folder < 0) {
            fail(QStringLiteral("the redirect page could not be written: %1")
                     .arg(QString::fromStdString(reason)));
            return;
        }
        // The pages of another folder go first: removePage() knows only one.
        removePage();
        if (folder_ >= 0) ::close(folder_);
        folder_ = folder;
        folderPath_ = pageFolder;
    }
    // Written as the core writes its key file: a fresh file of its own name, renamed into place, so
    // that a reader never sees half a page and a link planted at the name is replaced, not followed.
    const std::string name = freshPageName();
    const SecretBytes page = redirectPage(url);
    const bool written = writeFileAtomically(folder_, name, page.text(), &reason, Durability::ephemeral);
    if (!written) {
        fail(
            QStringLiteral("the redirect page could not be written: %1").arg(QString::fromStdString(reason)));
        return;
    }
    pages_.push_back(name);
    postToMainAfter(kPageLifetimeSeconds, [this, name] { removeOnePage(name); });

    const QString path = pageFolder + QLatin1Char('/') + QString::fromStdString(name);
    QString why;
    std::optional<BrowserCommand> command = PLWebBrowserCommand(path, &why);
    if (!command) {
        // Where the desktop names no web browser, its general opener decides.
        command = BrowserCommand{
            QStringLiteral("xdg-open"), {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}, {}};
    }
    const QString openerName = command->program.section(QLatin1Char('/'), -1);
    ChildOptions relay;
    relay.executable = executablePath();
    relay.arguments = {kRelayOption, command->program.toStdString()};
    for (const QString& argument : command->arguments) relay.arguments.push_back(argument.toStdString());
    relay.output = ChildOptions::Stream::pipe;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!activationToken.isEmpty() && std::string_view(*entry).starts_with("XDG_ACTIVATION_TOKEN="))
            continue;
        relay.environment.emplace_back(*entry);
    }
    // The browser that the opener starts or reaches comes forward with the launch's token.
    if (!activationToken.isEmpty())
        relay.environment.push_back("XDG_ACTIVATION_TOKEN=" + activationToken.toStdString());
    const unsigned opening = ++openings_;
    const auto judged = [this, opening, outcome](const QString& failure) {
        postToMain([this, opening, outcome, failure] {
            if (opening < judged_) return;
            judged_ = opening;
            outcome(failure);
        });
    };
    std::string launchError;
    // The relay ends within moments of the opener's start, with its report on its output, which the
    // pipe keeps for the read after the relay has been reaped.
    const auto launched = ChildProcess::launch(
        relay,
        [judged, openerName](const std::shared_ptr<ChildProcess>& child) {
            std::string report;
            child->readOutputs(&report, nullptr);
            judged(verdictOf(report, openerName));
        },
        &launchError);
    if (!launched) {
        judged(QStringLiteral("%1 could not be started: %2")
                   .arg(openerName, QString::fromStdString(launchError)));
    }
}

void BrowserOpener::removeOnePage(const std::string& name) {
    const auto page = std::find(pages_.begin(), pages_.end(), name);
    if (page == pages_.end()) return;
    pages_.erase(page);
    ::unlinkat(folder_, name.c_str(), 0);
}

void BrowserOpener::removePage() {
    for (const std::string& name : pages_) ::unlinkat(folder_, name.c_str(), 0);
    pages_.clear();
}

void BrowserOpener::removeLeftoverPage(const QString& pageFolder) {
    std::string reason;
    const int folder = openPrivateFolder(pageFolder.toStdString(), &reason);
    if (folder < 0) return;
    // The listing reads a copy of the descriptor, which it closes.
    const int listed = ::dup(folder);
    if (DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed)) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(entries)) {
            if (isPageName(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(entries);
        for (const std::string& name : names) ::unlinkat(folder, name.c_str(), 0);
    } else if (listed >= 0) {
        ::close(listed);
    }
    ::close(folder);
}
#endif
