#include "host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "common/posix_paths.h"
#include "common/strict_utf8.h"
#include "platform/bundle.h"
#include "platform/signal_source.h"
#include "ui/tray_tooltip.h"

namespace {

// Only a regular file takes log lines: a FIFO or device in the log's place must not block the host.
int openForAppending(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::shared_ptr<PLHost> PLHost::init() {
    std::shared_ptr<PLHost> host(new PLHost());
    const char* headlessValue = std::getenv("PELMORA_HEADLESS");
    host->headless = headlessValue != nullptr && headlessValue[0] != '\0';

    const QString unresolved = mainBundlePath();
    std::array<char, PATH_MAX> resolved{};
    host->bundlePath = unresolved;
    if (::realpath(unresolved.toUtf8().constData(), resolved.data()) != nullptr) {
        if (auto text = decodeUtf8Strictly(QByteArray(resolved.data()))) host->bundlePath = *text;
    }
    host->runnerPath = host->bundlePath + QStringLiteral("/Contents/MacOS/pelmora");
    host->work = std::make_unique<SerialQueue>("pelmo.host");
    host->view = std::make_shared<NullHostView>();
    return host;
}

PLHost::~PLHost() = default;

void PLHost::setState(HostState newState) {
    state = newState;
    attentionAsked = false;
    log(QStringLiteral("state=%1 ownership=%2").arg(PLStateName(newState), PLOwnershipName(ownership)));
    present();
}

void PLHost::present() {
    view->present(PLPresentation(state, ownership, credentialAccount.get(), errorTitle.get(), errorMessage.get(),
                                 notice.get(), browserFailed),
                  PLTrayToolTip(state));
}

void PLHost::askForAttention() {
    // One test-and-set, so two threads asking at once still ask only once.
    if (attentionAsked.exchange(true)) return;
    log(QStringLiteral("asking for attention (state=%1)").arg(PLStateName(state)));
    view->requestAttention();
}

void PLHost::askForAttentionAgain() {
    attentionAsked = false;
    askForAttention();
}

void PLHost::log(const QString& message) {
    const QString path = logPath.get();
    if (path.isNull()) return;
    const QByteArray line =
        (QString::fromLatin1(utcTimestamp()) + QStringLiteral(" host: ") + message + QLatin1Char('\n'))
            .toUtf8();
    const QByteArray file = path.toUtf8();
    int fd = openForAppending(file);
    if (fd < 0) {
        // Private whatever the umask: the log tells when and how the user's Pelmora ran.
        const int created = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (created >= 0) ::close(created);
        fd = openForAppending(file);
    }
    if (fd < 0) return;
    // One write of the whole line to a file opened for appending: lines from two threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    ::close(fd);
}
