/*
 * Builds a private Wayland session, a D-Bus bus and a headless sway, in a folder of its own and
 * under a scratch account where one can be made. The constructor works in strict order, account,
 * folder, configuration, bus, compositor, and stops at the first step that sets failure_. From
 * then on the session is driven by command-line tools such as swaymsg, gdbus and wtype, run with
 * the settings from environment(). Long-running children write to files in the folder, and the
 * waiting methods poll those files or sway's window tree.
 */
#include "support/wayland_desktop.h"

#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "support/file_facts.h"
#include "support/host_bundle.h"

namespace {

// Seconds allowed for each start-up wait, not for the whole session.
constexpr double kPatience = 20;

// The %1 becomes the path of the bus socket in the run folder. The policy lets any client own any
// name, so a test program can take whichever service name it needs.
const QString kBusConfig = QStringLiteral(
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:path=%1</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n");

// Windows raised for a launcher's token take the focus; the default only marks them.
const QString kSwayConfig = QStringLiteral(
    "output HEADLESS-1 resolution 1280x800\n"
    "xwayland disable\n"
    "focus_on_window_activation focus\n");

// Walks sway's tree depth first. Outputs, workspaces and plain containers have no app_id and are
// only passed through. Floating windows sit in an array of their own and would be missed if only
// "nodes" were followed. A missing array reads as empty, which ends the recursion.
void collectViews(const QJsonObject& node, std::vector<WaylandDesktop::View>* views) {
    if (node.contains(QStringLiteral("app_id")) && !node.value(QStringLiteral("app_id")).isNull()) {
        views->push_back({node.value(QStringLiteral("name")).toString(),
                          node.value(QStringLiteral("app_id")).toString(),
                          node.value(QStringLiteral("focused")).toBool()});
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
    }
}

}  // namespace

WaylandDesktop::WaylandDesktop() {
    // When scratch accounts are not possible, account_ stays null and the session runs as the
    // current user; command() and take() then change nothing.
    if (whyNoScratchAccounts().empty()) {
        account_ = std::make_unique<ScratchAccount>("pelmorawl");
        if (!account_->created()) {
            failure_ = QString::fromStdString(account_->failure());
            return;
        }
    }
    // The process id separates test programs running side by side, and the object's address
    // separates desktops alive within one process.
    folder_ = QDir::tempPath() + "/pelmora-wayland-" + QString::number(::getpid()) + "-" +
              QString::number(reinterpret_cast<quintptr>(this), 16);
    // The run folder serves as XDG_RUNTIME_DIR, which has to be open to its owner alone, hence
    // mode 0700 below.
    QDir().mkpath(folder_ + "/run");
    QDir().mkpath(folder_ + "/home");
    ::chmod(folder_.toUtf8().constData(), 0700);
    ::chmod((folder_ + "/run").toUtf8().constData(), 0700);
    writeScript(folder_ + "/bus.conf", kBusConfig.arg(folder_ + "/run/bus").toUtf8());
    writeScript(folder_ + "/sway.conf", kSwayConfig.toUtf8());
    // Comes after both configurations are written and before the first launch, since the bus and
    // sway run as the account and need its folder.
    if (!take(folder_)) {
        failure_ = "cannot hand the session's folder to its account";
        return;
    }

    // The bus comes first because sway is started with its address. With --nofork the daemon
    // remains the child that was launched, so the destructor can signal it; its socket file
    // appearing marks it as up.
    bus_ = launch("dbus-daemon", {"--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"},
                  folder_ + "/bus.txt");
    if (!bus_ || !waitUntil([this] { return QFile::exists(folder_ + "/run/bus"); }, kPatience)) {
        failure_ = "the session bus did not start: " + QString::fromStdString(readAll(folder_ + "/bus.txt"));
        return;
    }
    // No screen, graphics card or input device is needed: outputs are virtual, drawing is done by
    // pixman in software, and libinput may find no devices.
    sway_ = launch("sway", {"-c", folder_ + "/sway.conf"}, folder_ + "/sway.txt",
                   {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
    // Sway picks its socket names itself, so they are looked up in the run folder. The members are
    // set during the search because the closing swaymsg call already needs them; it runs only once
    // both are known, and its success shows that sway answers and not merely that the files exist.
    const auto socketsFound = [this] {
        const QDir run(folder_ + "/run");
        const QStringList displays = run.entryList({"wayland-*"}, QDir::System);
        const QStringList ipc = run.entryList({"sway-ipc.*.sock"}, QDir::System);
        for (const QString& name : displays) {
            if (!name.endsWith(".lock")) waylandDisplay_ = name;
        }
        if (!ipc.isEmpty()) swaySocket_ = run.filePath(ipc.first());
        return !waylandDisplay_.isEmpty() && !swaySocket_.isEmpty() &&
               sway({"-t", "get_version"}).status == 0;
    };
    if (!sway_ || !waitUntil(socketsFound, kPatience)) {
        failure_ = "sway did not start (" +
                   QDir(folder_ + "/run").entryList(QDir::System | QDir::Files).join(' ') + "; " +
                   QString::fromStdString(sway({"-t", "get_version"}).error) +
                   "): " + QString::fromStdString(readAll(folder_ + "/sway.txt")).right(2000);
    }
}

// Clients go before the compositor, and the compositor before the bus. The account is a member, so
// it is destroyed after this body, when its processes have been dealt with.
WaylandDesktop::~WaylandDesktop() {
    for (const auto& child : {otherWindow_, panel_, sway_, bus_}) {
        if (!child) continue;
        child->signal(SIGTERM);
        waitForExitOrKill(*child, 10);
    }
    // The name is empty when the account could not be created, and an empty QDir path means the
    // working directory, which must not be removed.
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
    // Whatever of the session outlived it (a core its host left behind), so that the account can go.
    if (!account_) return;
    // pgrep exits with 1 when no process matches, so the wait below ends once the account has none
    // left.
    const std::string uid = std::to_string(account_->uid());
    runTool("pkill", {"-KILL", "-u", uid});
    // The account can be removed only once they are gone.
    waitUntil([&] { return runTool("pgrep", {"-u", uid}).status == 1; }, 10);
}

QStringList WaylandDesktop::environment() const {
    return {"WAYLAND_DISPLAY=" + waylandDisplay_,
            "XDG_RUNTIME_DIR=" + folder_ + "/run",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder_ + "/run/bus",
            "SWAYSOCK=" + swaySocket_,
            "QT_QPA_PLATFORM=wayland",
            "XDG_SESSION_TYPE=wayland",
            "DISPLAY",
            "XDG_CURRENT_DESKTOP",
            "XDG_SESSION_DESKTOP",
            "DESKTOP_SESSION",
            "KDE_FULL_SESSION",
            "QT_QPA_PLATFORMTHEME",
            "QT_STYLE_OVERRIDE",
            "QT_SCALE_FACTOR",
            "XDG_ACTIVATION_TOKEN",
            "DESKTOP_STARTUP_ID",
            "LSAN_OPTIONS=suppressions=" + QStringLiteral(PELMORA_TEST_SOURCE_DIR) +
                "/support/lsan-wayland.supp"};
}

// The first element is always the program to execute, with or without an account in front;
// runAsSession() relies on that when it splits the line.
QStringList WaylandDesktop::command(const QString& program, const QStringList& arguments) const {
    return account_ ? account_->command(program, arguments) : QStringList{program} + arguments;
}

bool WaylandDesktop::take(const QString& path) const {
    return !account_ || account_->take(path);
}

std::shared_ptr<ChildProcess> WaylandDesktop::launch(const QString& program, const QStringList& arguments,
                                                     const QString& outputFile,
                                                     const QStringList& extra) const {
    // The search uses this process's PATH. If nothing is found the bare name is kept, so the
    // attempt still runs and its error lands in the output file.
    const QString found = QStandardPaths::findExecutable(program);
    const QStringList line = command(found.isEmpty() ? program : found, arguments);
    ChildOptions options;
    options.executable = "/bin/sh";
    // $0 is the output file and "$@" the command, so neither is parsed as shell text. Both output
    // streams go to the file, and exec replaces the shell with the command.
    options.arguments = {"-c", "output=$0; exec \"$@\" >\"$output\" 2>&1", outputFile.toStdString()};
    for (const QString& part : line) options.arguments.push_back(part.toStdString());
    QStringList entries = {"PATH=" + qEnvironmentVariable("PATH"), "HOME=" + folder_ + "/home",
                           "LC_ALL=C.UTF-8"};
    // Only what is known: sway would take an empty SWAYSOCK for the path of its own socket.
    for (const QString& entry : environment() + extra) {
        // Drops the bare names, which mean removal, and values not known yet: "DISPLAY" and
        // "SWAYSOCK=" go, "WLR_BACKENDS=headless" stays.
        if (entry.contains('=') && !entry.endsWith('=')) entries.append(entry);
    }
    for (const QString& entry : entries) options.environment.push_back(entry.toStdString());
    std::string error;
    return ChildProcess::launch(options, nullptr, &error);
}

ToolRun WaylandDesktop::runAsSession(const QString& program, const QStringList& arguments) const {
    const QStringList line = command(program, arguments);
    std::vector<std::string> rest;
    for (qsizetype i = 1; i < line.size(); ++i) rest.push_back(line[i].toStdString());
    return runTool(line.first().toStdString(), rest,
                   environment() + QStringList{"HOME=" + folder_ + "/home", "LC_ALL=C.UTF-8"});
}

bool WaylandDesktop::startPanel(Tray tray) {
    // A new start gets a new output file and a line count of zero. With the old file, the earlier
    // panel's "ready" would pass for the new one's.
    stopPanel();
    panelOutput_ = folder_ + "/panel-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".txt";
    panelLinesTaken_ = 0;
    QStringList arguments{"panel"};
    if (tray == Tray::none) arguments.append("--no-watcher");
    panel_ = launch(PELMORA_TEST_BIN_DIR "/pelmora_fake_panel", arguments, panelOutput_,
                    {"QT_QPA_PLATFORM=offscreen"});
    if (!panel_) return false;
    // The wait also ends when the panel exits, so a crash does not cost the full time; that is why
    // isRunning() is asked again afterwards.
    const bool ready = waitUntil(
        [this] {
            return QString::fromStdString(readAll(panelOutput_)).contains("ready\n") || !panel_->isRunning();
        },
        kPatience);
    return ready && panel_->isRunning();
}

void WaylandDesktop::stopPanel() {
    if (!panel_) return;
    panel_->signal(SIGTERM);
    waitForExitOrKill(*panel_, 10);
    panel_.reset();
}

// Lines are consumed in order. With "ready", "a 1", "b 1", "a 2" and nothing taken, prefix "b"
// returns "b 1" and sets the count to 3; prefix "a" then returns "a 2", and "a 1" is never seen. A
// timeout gives an empty string and leaves the count alone.
QString WaylandDesktop::waitForPanelLine(const QString& prefix, double seconds) {
    QString found;
    waitUntil(
        [&] {
            const QStringList lines =
                QString::fromStdString(readAll(panelOutput_)).split('\n', Qt::SkipEmptyParts);
            for (int i = panelLinesTaken_; i < lines.size(); ++i) {
                if (!lines[i].startsWith(prefix)) continue;
                panelLinesTaken_ = i + 1;
                found = lines[i];
                return true;
            }
            return false;
        },
        seconds);
    return found;
}

ToolRun WaylandDesktop::call(const QString& destination, const QString& path, const QString& method,
                             const QStringList& arguments) const {
    // After "--", so that a negative number is taken for an argument.
    return runAsSession("gdbus", QStringList{"call", "--session", "--dest", destination, "--object-path",
                                             path, "--method", method, "--"} +
                                     arguments);
}

// Output that is not valid JSON parses to an empty object, so the result is an empty list and not
// an error.
std::vector<WaylandDesktop::View> WaylandDesktop::views() const {
    std::vector<View> views;
    const ToolRun tree = sway({"-t", "get_tree"});
    collectViews(QJsonDocument::fromJson(QByteArray::fromStdString(tree.output)).object(), &views);
    return views;
}

// With present false this waits for the last view of that id to go.
bool WaylandDesktop::waitForView(const QString& appId, bool present, double seconds) const {
    return waitUntil(
        [&] {
            const std::vector<View> shown = views();
            const bool there = std::any_of(shown.begin(), shown.end(),
                                           [&](const View& view) { return view.appId == appId; });
            return there == present;
        },
        seconds);
}

// One and the same view must have the id and the focus; a matching window behind another does not
// count.
bool WaylandDesktop::waitForFocus(const QString& appId, double seconds) const {
    return waitUntil(
        [&] {
            const std::vector<View> shown = views();
            return std::any_of(shown.begin(), shown.end(),
                               [&](const View& view) { return view.appId == appId && view.focused; });
        },
        seconds);
}

ToolRun WaylandDesktop::sway(const QStringList& command) const {
    return runAsSession("swaymsg", command);
}

ToolRun WaylandDesktop::type(const QStringList& arguments) const {
    return runAsSession("wtype", arguments);
}

QString WaylandDesktop::activationToken() const {
    return QString::fromStdString(runAsSession(PELMORA_TEST_BIN_DIR "/pelmora_activation_token", {}).output)
        .trimmed();
}

// Waits for the focus and not just for the window, so that on return the window under test has
// lost it. The id here must match the one that the helper program gives its window.
bool WaylandDesktop::startOtherWindow(const QString& title) {
    otherWindow_ =
        launch(PELMORA_TEST_BIN_DIR "/pelmora_fake_panel", {"window", title}, folder_ + "/other.txt");
    return otherWindow_ && waitForFocus("another-application", kPatience);
}
