#include "platform/application.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/app_icon.h"

namespace {

Application* sharedApplication = nullptr;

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

// Headless, standard error belongs to the failure report alone; Qt's own notices (for example the
// one about a locale that is not UTF-8) are kept out of it.
void quietMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        static_cast<void>(std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()));
        std::abort();
    }
}

void endProcessNow(int status) {
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fflush(stderr));
    // Threads of the host may still be blocked in a request or a child's wait; no destructor
    // must run under them, so the process ends here without unwinding.
    ::_exit(status);
}

}  // namespace

Application::Application(int& argc, char** argv, bool interactive)
    : endProcess([this](int status) {
          // The redirect page holds a session code that still works; it must not outlast the host.
          browser_.removePage();
          endProcessNow(status);
      }),
      interactive_(interactive) {
    if (!interactive_) qInstallMessageHandler(quietMessageHandler);
    if (interactive_) {
        auto* gui = new QApplication(argc, argv);
        qtApplication_.reset(gui);
        // Closing the status window only hides it; the application keeps running.
        gui->setQuitOnLastWindowClosed(false);
        QGuiApplication::setWindowIcon(appIcon());
        // Lets the desktop match the windows to the installed launcher entry and its icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("pelmora"));
        QObject::connect(gui, &QGuiApplication::saveStateRequest, gui, [this](QSessionManager& manager) {
            if (defaultValue(QStringLiteral("ApplePersistenceIgnoreState")).toBool()) {
                manager.setRestartHint(QSessionManager::RestartNever);
            }
        });
    } else {
        qtApplication_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    sharedApplication = this;
}

Application::~Application() {
    trayIcon_.reset();
    sharedApplication = nullptr;
}

Application* Application::shared() {
    return sharedApplication;
}

void Application::registerDefaults(const std::map<QString, QVariant>& defaults) {
    for (const auto& [key, value] : defaults) defaults_[key] = value;
}

QVariant Application::defaultValue(const QString& key) const {
    auto found = defaults_.find(key);
    return found == defaults_.end() ? QVariant() : found->second;
}

void Application::setActivationPolicy(ActivationPolicy policy) {
    if (policy == ActivationPolicy::regular && interactive_) installTrayIcon();
}

void Application::setMainMenu(QMenuBar* menuBar) {
    mainMenu_ = menuBar;
}

void Application::installTrayIcon() {
    // Made even while no tray is there: Qt embeds the icon once one appears (a panel that starts after
    // the host at login).
    if (trayIcon_) return;
    trayIcon_ = std::make_unique<QSystemTrayIcon>(appIcon());
    trayIcon_->setToolTip(QStringLiteral("Pelmora"));
    // The menu is rebuilt from the delegate each time it opens, like a Dock menu.
    auto* menu = new QMenu();
    QObject::connect(trayIcon_.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        menu->clear();
        if (!delegate_) return;
        std::unique_ptr<QMenu> dockMenu(delegate_->applicationDockMenu());
        if (!dockMenu) return;
        for (QAction* action : dockMenu->actions()) {
            action->setParent(menu);
            menu->addAction(action);
        }
    });
    trayIcon_->setContextMenu(menu);
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) reopen();
                     });
    trayIcon_->show();
}

int Application::run() {
    QTimer::singleShot(0, qtApplication_.get(), [this] {
        if (delegate_) delegate_->applicationDidFinishLaunching();
    });
    return qtApplication_->exec();
}

void Application::reopen() {
    if (!delegate_) return;
    bool visible = false;
    if (interactive_) {
        // Reopening activates the application, and an activated application shows what Hide hid.
        unhide();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            visible = visible || (isApplicationWindow(widget) && widget->isVisible());
        }
    }
    // The delegate's answer tells whether the platform should bring a window forward itself; this
    // platform has no behaviour of its own for a reopen, so there is nothing more to do either way.
    delegate_->applicationShouldHandleReopen(visible);
}

bool Application::becomeSoleInstance() {
    if (!interactive_) return true;
    if (SingleInstance::handToRunningInstance()) return false;
    singleInstance_.listen([this] { reopen(); });
    return true;
}

void Application::terminate() {
    const TerminateReply reply = delegate_ ? delegate_->applicationShouldTerminate() : TerminateReply::now;
    if (reply == TerminateReply::now) endProcess(0);
    if (reply == TerminateReply::later) terminationPending_ = true;
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) return;
    terminationPending_ = false;
    if (shouldTerminate) endProcess(0);
}

void Application::hide() {
    if (!interactive_) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isApplicationWindow(widget) || !widget->isVisible()) continue;
        hidden_.emplace_back(widget);
        widget->hide();
    }
}

void Application::unhide() {
    // Windows before their sheets, so that each sheet opens over its window again.
    std::stable_partition(hidden_.begin(), hidden_.end(),
                          [](const QPointer<QWidget>& widget) { return widget && !widget->parentWidget(); });
    for (const QPointer<QWidget>& widget : hidden_) {
        if (widget) widget->show();
    }
    hidden_.clear();
}

void Application::activateIgnoringOtherApps() {
    if (!interactive_) return;
    unhide();
    if (QWidget* active = QApplication::activeWindow()) active->raise();
}

void Application::requestUserAttention(QWidget* window) {
    if (interactive_ && window) QApplication::alert(window, attentionMilliseconds);
}

bool Application::hasVisibleTrayIcon() const {
    return trayIcon_ && trayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void Application::setTrayToolTip(const QString& text) {
    if (trayIcon_) trayIcon_->setToolTip(text);
}
