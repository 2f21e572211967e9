#include "host/host.h"

#include <array>
#include <climits>
#include <cstdlib>

#include "common/strict_utf8.h"
#include "platform/bundle.h"
#include "platform/signal_source.h"
#include "ui/tray_tooltip.h"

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
    view->present(PLPresentation(state, ownership, credentialAccount.get(), errorTitle.get(),
                                 errorMessage.get(), notice.get(), browserFailed),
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
    // A log that cannot be written to drops the line; what is wrong with the file is said once.
    const QByteArray text = message.toUtf8();
    logWriter.write(path.toStdString(), {text.constData(), static_cast<size_t>(text.size())});
}
