/*
 * Builds the host from its environment and ties its parts together. Operations on the core are
 * passed to the road, which reports back through the host, for instance with setState. Waiting
 * steps are queued on the serial work queue and screen updates are posted to the main thread; both
 * hold the host weakly, so one that arrives after the host is gone does nothing.
 */
#include "host/host.h"

#include <array>
#include <climits>
#include <cstdlib>

#include "common/strict_utf8.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/signal_source.h"
#include "service/loopback.h"
#include "ui/diagnostics.h"
#include "ui/tray_tooltip.h"

HostSetup PLHost::setupFromEnvironment() {
    HostSetup setup;
    const char* headlessValue = std::getenv("PELMORA_HEADLESS");
    // Any text counts, so PELMORA_HEADLESS=0 is headless too.
    setup.headless = headlessValue != nullptr && headlessValue[0] != '\0';
    const char* atLogin = std::getenv("PELMORA_AT_LOGIN");
    // Headless wins when both variables are set.
    setup.quietStart = !setup.headless && atLogin != nullptr && atLogin[0] != '\0';
    const QString unresolved = mainBundlePath();
    std::array<char, PATH_MAX> resolved{};
    setup.bundlePath = unresolved;
    // A path that cannot be resolved, or whose resolved form is not strict UTF-8, leaves the
    // unresolved one in place.
    if (::realpath(unresolved.toUtf8().constData(), resolved.data()) != nullptr) {
        if (auto text = decodeUtf8Strictly(QByteArray(resolved.data()))) setup.bundlePath = *text;
    }
    return setup;
}

// Fills only what the caller left empty, so a test can replace a single part. With the bundle at
// /opt/Pelmora, the runner becomes /opt/Pelmora/Contents/MacOS/pelmora.
std::shared_ptr<PLHost> PLHost::init(HostSetup setup) {
    if (setup.runnerPath.isEmpty())
        setup.runnerPath = setup.bundlePath + QStringLiteral("/Contents/MacOS/pelmora");
    if (!setup.launcher) setup.launcher = std::make_shared<SystemLauncher>();
    if (!setup.coreLink) setup.coreLink = std::make_shared<LoopbackClient>();
    if (!setup.urlOpener) setup.urlOpener = std::make_shared<SystemUrlOpener>();
    // The constructor is private, which rules out make_shared; the shared owner is what makes
    // weak_from_this work.
    return std::shared_ptr<PLHost>(new PLHost(std::move(setup)));
}

// Members are built in the order the header declares them, so setup_ is ready when road_ reads it.
// No shared owner exists yet, so work queued from here would find no host.
PLHost::PLHost(HostSetup setup)
    : setup_(std::move(setup)),
      work_(std::make_unique<SerialQueue>("pelmo.host")),
      view_(std::make_shared<NullHostView>()),
      road_(setup_.runnerPath, setup_.launcher, setup_.coreLink, *this) {
    status_.setQuietStart(setup_.quietStart);
}

// Defined here because the header only declares SignalSource, and destroying its unique_ptr needs
// the full type.
PLHost::~PLHost() = default;

// The locked pointer keeps the host alive until the task returns.
void PLHost::onWork(std::function<void(PLHost&)> task) {
    work_->async([weak = weak_from_this(), task = std::move(task)] {
        if (const std::shared_ptr<PLHost> host = weak.lock()) task(*host);
    });
}

void PLHost::runOnWork(std::function<void()> step) {
    onWork([step = std::move(step)](PLHost&) { step(); });
}

void PLHost::adoptSettings(const RunnerSettings& settings) {
    road_.adoptSettings(settings);
    log_.setPath(settings.logPath);
}

int32_t PLHost::runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut) {
    return road_.runLauncher(mode, output, error, outputCut);
}

bool PLHost::prepare() {
    return road_.prepare();
}

HealthResult PLHost::health() {
    return road_.health();
}

void PLHost::begin() {
    road_.begin();
}

void PLHost::startCore() {
    road_.startCore();
}

void PLHost::stopCore() {
    road_.stopCore();
}

// The model changes before the refresh is posted, so that refresh cannot show the state from
// before the call.
void PLHost::setState(HostState newState) {
    status_.setState(newState);
    log(QStringLiteral("state=%1 ownership=%2")
            .arg(PLStateName(newState), PLOwnershipName(road_.core().ownership())));
    present();
}

void PLHost::present() {
    // The content is read on the main thread, where it is shown: whichever caller posts last and
    // whatever changed after its call, the refresh that runs last reads the latest.
    postToMain([weak = weak_from_this()] {
        const std::shared_ptr<PLHost> host = weak.lock();
        if (!host) return;
        host->view_->present(host->status_.presentation(host->road_.core().ownership()),
                             PLTrayToolTip(host->status_.state()));
    });
}

void PLHost::askForAttention() {
    if (!status_.takeAttention()) return;
    log(QStringLiteral("asking for attention (state=%1)").arg(PLStateName(status_.state())));
    view_->requestAttention();
}

// The permission has to come first, or a request already used up would be refused again.
void PLHost::askForAttentionAgain() {
    status_.allowAttentionAgain();
    askForAttention();
}

void PLHost::tellNotice(const QString& notice) {
    status_.setNotice(notice);
    present();
    askForAttentionAgain();
}

// One copy of the settings serves both the version and the core's log path, so they belong
// together even if new settings are adopted meanwhile.
QString PLHost::diagnostics() const {
    const RunnerSettings shown = road_.settings();
    return PLDiagnostics(shown.version, status_.failure(), log_.path(), shown.coreLogPath);
}
