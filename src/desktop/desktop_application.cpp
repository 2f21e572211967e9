#include "desktop/desktop_application.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPixmapCache>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "desktop/app_icon.h"
#include "desktop/startup_notification.h"
#include "desktop/tray_watch.h"
#include "platform/no_display.h"

namespace {

// A plain widget that is a window of its own (the status window) is a window to screen readers, as
// other applications' main windows are, rather than Qt's default for a widget, a filler.
QAccessibleInterface* plainWindowAccessible(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (className == QLatin1String("QWidget") && widget != nullptr && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// Long enough to be seen, like one bounce of a Dock icon; the mark then clears itself instead of staying
// until the window is activated.
constexpr int attentionMilliseconds = 1000;

// The application's own windows, as a window manager shows them: not the tray icon's (it bypasses the
// window manager to live inside the tray), nor menus and tooltips.
bool isApplicationWindow(const QWidget* widget) {
    const Qt::WindowType type = widget->windowType();
    return (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) &&
           !widget->windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

// Qt ends a program whose display cannot be reached (a DISPLAY or WAYLAND_DISPLAY that names no
// server) with a fatal message and an abort; the user gets the host's own answer instead. The platform's
// warnings on the way there would only say the same at more length.
void answerNoDisplay(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtFatalMsg) return;
    static_cast<void>(std::fputs(kNoDisplayAnswer, stderr));
    ::_exit(EX_UNAVAILABLE);
}

std::unique_ptr<QApplication> connectToDisplay(int& argc, char** argv) {
    // Before the display is opened, which takes the window class from the name: the class that the
    // launcher entry names (StartupWMClass), and the name a StatusNotifier panel shows.
    QCoreApplication::setApplicationName(QStringLiteral("Pelmora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pelmora"));
    const QtMessageHandler previous = qInstallMessageHandler(answerNoDisplay);
    auto gui = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return gui;
}

// When the display server or compositor goes away, Qt says so and ends the process on the spot. The
// saying is the one moment the host gets: it stops its core and ends in its own way first.
void watchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool lost = message.contains(QLatin1String("connection broke")) ||
                      message.contains(QLatin1String("connection experienced a fatal error"));
    if (type == QtWarningMsg && lost) {
        if (DesktopApplication* app = DesktopApplication::shared()) app->loseDisplay();
    }
    static_cast<void>(
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData()));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

DesktopApplication::DesktopApplication(int& argc, char** argv)
    : Application(connectToDisplay(argc, argv), /*interactive=*/true) {
    qInstallMessageHandler(watchForLostDisplay);
    // The process ends without unwinding, so nothing else would take the reopen socket away with it.
    endProcess = [this, end = std::move(endProcess)](int status) {
        singleInstance_.removeSocket();
        end(status);
    };
    auto* gui = static_cast<QApplication*>(qtApplication());
    // Closing the status window only hides it; the application keeps running.
    gui->setQuitOnLastWindowClosed(false);
    // The style keeps what it drew of the window's buttons in Qt's pixmap cache, whose timer then wakes
    // the idle host 30 s later to let go of it. The window is drawn seldom; drawing its buttons afresh
    // costs less than that wake-up and the memory.
    QPixmapCache::setCacheLimit(0);
    QGuiApplication::setWindowIcon(appIcon());
    QAccessible::installFactory(plainWindowAccessible);
    // Lets the desktop match the windows to the installed launcher entry and its icon (the Wayland app
    // id), and name the tray item and the notifications as the launcher does.
    QGuiApplication::setDesktopFileName(QStringLiteral("pelmora"));
    // Pelmora never restores windows: the session manager must not start it again with the session.
    QObject::connect(gui, &QGuiApplication::saveStateRequest, gui,
                     [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
    // A logout quits as every quit does, and the session waits while this runs: the owned core is
    // stopped before the session ends.
    QObject::connect(gui, &QGuiApplication::commitDataRequest, gui, [this](QSessionManager&) {
        terminate();
        while (terminationPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
}

void DesktopApplication::loseDisplay() {
    if (displayLost_.exchange(true)) return;
    if (delegate()) delegate()->applicationLostDisplay();
    endProcess(kDisplayLostStatus);
}

DesktopApplication::~DesktopApplication() = default;

DesktopApplication* DesktopApplication::shared() {
    return dynamic_cast<DesktopApplication*>(Application::shared());
}

void DesktopApplication::setActivationPolicy(ActivationPolicy policy) {
    if (policy == ActivationPolicy::regular) installTrayIcon();
}

void DesktopApplication::installTrayIcon() {
    // The offscreen platform draws into memory: no tray can ever show its icon, and there is no session
    // bus of its screen to watch.
    if (trayWatch_ || QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    // A panel that starts after the host (at login) gets the icon once it is there.
    trayWatch_ = std::make_unique<TrayWatch>([this] { makeTrayIcon(); });
}

void DesktopApplication::makeTrayIcon() {
    if (trayIcon_) return;
    trayIcon_ = std::make_unique<QSystemTrayIcon>(appIcon());
    trayIcon_->setToolTip(trayToolTip_);
    if (desktopDelegate_ != nullptr) {
        QMenu* menu = desktopDelegate_->makeTrayMenu();
        QObject::connect(trayIcon_.get(), &QObject::destroyed, menu, &QObject::deleteLater);
        trayIcon_->setContextMenu(menu);
    }
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger) return;
                         reopen();
                         if (desktopDelegate_ != nullptr) desktopDelegate_->applicationTrayClicked();
                     });
    trayIcon_->show();
    for (const std::function<void()>& shown : std::exchange(onTrayIcon_, {})) shown();
}

void DesktopApplication::whenTrayIconShows(std::chrono::milliseconds patience,
                                           std::function<void(bool shown)> then) {
    if (hasVisibleTrayIcon() || !trayWatch_) {
        QMetaObject::invokeMethod(
            qtApplication(), [then = std::move(then), shown = hasVisibleTrayIcon()] { then(shown); },
            Qt::QueuedConnection);
        return;
    }
    // Whichever comes first answers, the icon or the end of the patience.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(then));
    const auto answer = [pending](bool shown) {
        if (*pending) std::exchange(*pending, nullptr)(shown);
    };
    onTrayIcon_.emplace_back([answer] { answer(true); });
    QTimer::singleShot(patience, qtApplication(), [answer] { answer(false); });
}

bool DesktopApplication::activateForReopen() {
    // Reopening activates the application, and an activated application shows what Hide hid.
    unhide();
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* widget) {
        return isApplicationWindow(widget) && widget->isVisible();
    });
}

void DesktopApplication::becomeSoleInstance(const LaunchClaim& claim) {
    singleInstance_.listen(
        claim,
        [this](const LaunchTokens& tokens) {
            handedTokens_ = tokens;
            reopen();
        },
        [this](const QString& version) {
            if (delegate()) delegate()->applicationReplacedBy(version);
            terminate();
        });
}

void DesktopApplication::hide() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isApplicationWindow(widget) || !widget->isVisible()) continue;
        hidden_.emplace_back(widget);
        widget->hide();
    }
}

void DesktopApplication::unhide() {
    // Windows before their sheets, so that each sheet opens over its window again.
    std::stable_partition(hidden_.begin(), hidden_.end(),
                          [](const QPointer<QWidget>& widget) { return widget && !widget->parentWidget(); });
    for (const QPointer<QWidget>& widget : hidden_) {
        if (widget) widget->show();
    }
    hidden_.clear();
}

void DesktopApplication::activateIgnoringOtherApps() {
    unhide();
    if (QWidget* active = QApplication::activeWindow()) active->raise();
}

QByteArray DesktopApplication::activationTokenForBrowser() {
    // With a tray icon a reopen brings no window forward, so the launch's token is the browser's: the
    // Control Center's tab comes forward instead of opening behind other windows.
    if (QGuiApplication::platformName() != QLatin1String("wayland") || !hasVisibleTrayIcon()) return {};
    return std::exchange(handedTokens_.activationToken, QByteArray());
}

void DesktopApplication::bringForward(QWidget* window) {
    if (window == nullptr) return;
    window->show();
    window->raise();
    const LaunchTokens tokens = std::exchange(handedTokens_, LaunchTokens());
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (wayland && !tokens.activationToken.isEmpty()) {
        // Qt activates the window with the token it finds here, and takes it away again; a tray's
        // click leaves its own token there the same way.
        qputenv("XDG_ACTIVATION_TOKEN", tokens.activationToken);
    } else if (!wayland && !tokens.startupId.isEmpty()) {
        activateWithStartupId(window, tokens.startupId);
    }
    const bool tokenless = wayland && qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN");
    window->activateWindow();
    activateIgnoringOtherApps();
    if (tokenless) requestUserAttention(window);
}

void DesktopApplication::requestUserAttention(QWidget* window) {
    if (window) QApplication::alert(window, attentionMilliseconds);
}

bool DesktopApplication::hasVisibleTrayIcon() const {
    return trayIcon_ && trayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopApplication::setTrayToolTip(const QString& text) {
    trayToolTip_ = text;
    if (trayIcon_) trayIcon_->setToolTip(text);
}
