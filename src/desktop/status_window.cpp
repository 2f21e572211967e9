#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>

#include "desktop/desktop_application.h"
#include "desktop/desktop_view.h"
#include "desktop/running_notice.h"
#include "desktop/spinner.h"
#include "platform/main_queue.h"
#include "platform/weak_action.h"

namespace {

// How long a start at login waits for a tray: long enough for a panel that the session starts beside
// Pelmora, short enough that without one the window still comes up with the session.
constexpr std::chrono::seconds trayPatience(8);

// The content's usual size. Its width is fixed; a long message, the already-running paragraph or a
// notice may need more height, and the window grows rather than cut the text off.
constexpr int contentWidth = 500;
constexpr int contentHeight = 210;

QPushButton* addButton(QHBoxLayout* row, const QString& title, const QString& name,
                       std::function<void()> action) {
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    if (action) QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    row->addWidget(button);
    return button;
}

// Keys as users of GTK and KDE applications expect them: Enter or Return presses the button that has
// the focus, and that button is drawn as the one they press. One press acts once: a key held down acts
// once, not with each repeat, and the key's release is kept from the button, which under GTK desktops'
// themes would take it for a second press while the first is still drawn.
class ButtonKeys final : public QObject {
  public:
    explicit ButtonKeys(QWidget* window) : QObject(window) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) button->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr) return false;
        if (event->type() == QEvent::FocusIn) {
            for (QPushButton* other : button->parentWidget()->findChildren<QPushButton*>())
                other->setDefault(other == button);
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* keyEvent = static_cast<QKeyEvent*>(event);
            if (keyEvent->key() != Qt::Key_Return && keyEvent->key() != Qt::Key_Enter) return false;
            if (event->type() == QEvent::KeyRelease) {
                lastRelease_ = keyEvent->timestamp();
            } else if (!isRepeat(*keyEvent)) {
                button->animateClick();
            }
            return true;
        }
        return false;
    }

  private:
    // An X server repeats a held key as a release and a press of the same time, which Qt does not
    // always mark as a repeat when the pair reaches it apart (a busy machine).
    bool isRepeat(const QKeyEvent& press) const {
        return press.isAutoRepeat() || (lastRelease_ != 0 && press.timestamp() == lastRelease_);
    }

    quint64 lastRelease_ = 0;
};

// Tells when the window it watches is closed, as its close button closes it.
class CloseWatch final : public QObject {
  public:
    CloseWatch(QWidget* window, std::function<void()> onClose)
        : QObject(window), onClose_(std::move(onClose)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) onClose_();
        return false;
    }

  private:
    std::function<void()> onClose_;
};

void fitToText(QWidget* content) {
    // A window not shown yet hears of no text change (its labels count as hidden), so the layout would
    // measure the texts it cached before.
    content->layout()->invalidate();
    content->setFixedHeight(std::max(contentHeight, content->layout()->totalHeightForWidth(contentWidth)));
}

// Measures the window's texts each time it is about to show, before it is mapped. A window that stays
// hidden (a tray icon in its place) then lays out no text: its bilingual lines would map the CJK fonts,
// bold and regular, for nothing. The first show also centres it on the screen.
class FitBeforeShow final : public QObject {
  public:
    FitBeforeShow(QWidget* window, QWidget* content) : QObject(window), window_(window), content_(content) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // A show that the platform reports (a window restored from its icon) finds the texts measured.
        if (event->type() != QEvent::Show || event->spontaneous()) return false;
        fitToText(content_);
        // Now, not when the layout's request comes round: the window is mapped in its new size.
        window_->layout()->activate();
        if (!centred_) {
            centred_ = true;
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                window_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window_->size(),
                                                         screen->availableGeometry()));
            }
        }
        return false;
    }

  private:
    QWidget* window_;
    QWidget* content_;
    bool centred_ = false;
};

// The font of a label whose bilingual text needs no OpenType shaping: English and Japanese read the same
// without it (English may lose a font's finer kerning and its ligatures), and shaping would load each CJK
// font's substitution and positioning tables with a copy of them in memory. Text in a script that cannot
// do without shaping is still shaped.
QFont unshaped(QFont font) {
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

void bringForward(QWidget* statusWindow) {
    if (DesktopApplication* app = DesktopApplication::shared()) app->bringForward(statusWindow);
}

}  // namespace

std::shared_ptr<DesktopView> DesktopView::create(const std::shared_ptr<HostCommands>& host) {
    return std::shared_ptr<DesktopView>(new DesktopView(host));
}

DesktopView::DesktopView(const std::shared_ptr<HostCommands>& host) : host_(host) {}

DesktopView::~DesktopView() = default;

void DesktopView::makeTexts() {
    headline = new QLabel(QStringLiteral("Starting Pelmora…"));
    headline->setObjectName(QStringLiteral("headline"));
    // Titles and messages may come from the runner; they are shown as written, never as markup.
    headline->setTextFormat(Qt::PlainText);
    // A long title from the runner, or a long Japanese line, wraps instead of being cut off.
    headline->setWordWrap(true);
    QFont headlineFont = unshaped(headline->font());
    headlineFont.setPointSize(15);
    headlineFont.setBold(true);
    headline->setFont(headlineFont);

    detail = new QLabel();
    detail->setObjectName(QStringLiteral("detail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setFixedWidth(456);
    detail->setFont(unshaped(detail->font()));
    detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);

    spinner = new Spinner();
    spinner->setObjectName(QStringLiteral("spinner"));
}

QHBoxLayout* DesktopView::makeButtonRow() {
    auto* buttons = new QHBoxLayout();
    openButton = addButton(buttons, QStringLiteral("Open Control Center"), QStringLiteral("openButton"),
                           weakAction(host_, &HostCommands::reopen));
    setUpButton = addButton(buttons, QStringLiteral("Set Up Write Access…"), QStringLiteral("setUpButton"),
                            weakAction(host_, &HostCommands::setUpWriteAccess));
    retryButton = addButton(buttons, QStringLiteral("Try Again"), QStringLiteral("retryButton"),
                            weakAction(host_, &HostCommands::retryFromButton));
    detailsButton = addButton(buttons, QStringLiteral("Details…"), QStringLiteral("detailsButton"),
                              weakAction(weak_from_this(), &DesktopView::detailsFromButton));
    quitButton = addButton(buttons, QStringLiteral("Quit"), QStringLiteral("quitButton"), [] {
        if (Application* app = Application::shared()) app->terminate();
    });
    buttons->addStretch();
    return buttons;
}

void DesktopView::installWindow() {
    auto* statusWindow = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    statusWindow->setObjectName(QStringLiteral("statusWindow"));
    statusWindow->setWindowTitle(QStringLiteral("Pelmora"));

    makeTexts();
    QHBoxLayout* buttons = makeButtonRow();

    auto* top = new QHBoxLayout();
    top->addWidget(spinner);
    top->addWidget(headline, 1);

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("statusContent"));
    content->setFixedSize(contentWidth, contentHeight);
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(14);
    stack->setContentsMargins(22, 20, 22, 20);
    stack->addLayout(top);
    stack->addWidget(detail);
    stack->addLayout(buttons);
    // The rows keep to the top; what is left over stays empty below them.
    stack->addStretch();

    // Linux has no global menu bar, so the application's menu sits atop the window (where its
    // shortcuts also work); the window grows by its height rather than take it from the content.
    auto* frame = new QVBoxLayout(statusWindow);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->setSizeConstraint(QLayout::SetFixedSize);
    if (DesktopApplication* app = DesktopApplication::shared();
        app != nullptr && app->mainMenu() != nullptr) {
        frame->setMenuBar(app->mainMenu());
    }
    frame->addWidget(content);
    new ButtonKeys(content);
    new CloseWatch(statusWindow, weakAction(weak_from_this(), &DesktopView::windowClosed));
    new FitBeforeShow(statusWindow, content);

    window = statusWindow;
    const std::shared_ptr<HostCommands> host = host_.lock();
    if (host) host->present();
    // A start at login shows the window once it knows whether a tray icon leads back to it.
    if (!host || !host->startsQuietly()) showWindow();
}

void DesktopView::windowClosed() {
    DesktopApplication* app = DesktopApplication::shared();
    if (app == nullptr || app->hasVisibleTrayIcon()) return;
    // Nothing of Pelmora is left on the screen: say once how to get back.
    if (!runningNotice_) {
        runningNotice_ = std::make_unique<RunningNotice>(
            weakAction(weak_from_this(), &DesktopView::showWindow), [app] { app->terminate(); });
    }
    runningNotice_->show();
}

void DesktopView::present(const Presentation& shown, const QString& trayToolTip) {
    if (DesktopApplication* app = DesktopApplication::shared()) {
        app->setTrayToolTip(shown.trayNotice.isEmpty()
                                ? trayToolTip
                                : trayToolTip + QStringLiteral("\n\n") + shown.trayNotice);
    }
    offerSetUpAgain(shown.setUpAgain);
    if (window.load() == nullptr) return;
    headline->setText(shown.headline);
    detail->setText(shown.detail);
    if (shown.spinner) {
        spinner->startAnimation();
    } else {
        spinner->stopAnimation();
    }
    spinner->setVisible(shown.spinner);
    openButton->setVisible(shown.open);
    setUpButton->setVisible(shown.setUp);
    retryButton->setVisible(shown.failure);
    detailsButton->setVisible(shown.failure);
    // A hidden window measures when it shows again.
    if (window.load()->isVisible()) fitToText(detail->parentWidget());
    // The keyboard starts where the state points, and stays where the user took it until the state
    // points elsewhere.
    QPushButton* primary = primaryButton(shown);
    if (primary != focusedPrimary_) {
        primary->setFocus();
        focusedPrimary_ = primary;
    }
}

QPushButton* DesktopView::primaryButton(const Presentation& shown) const {
    if (shown.failure) return retryButton;
    if (shown.setUp) return setUpButton;
    if (shown.open) return openButton;
    return quitButton;
}

QWidget* DesktopView::windowForTests() const {
    return window.load();
}

void DesktopView::destroyWindowForTests() {
    delete window.exchange(nullptr);
}

void DesktopView::showWindow() {
    postToMain([weak = weak_from_this()] {
        if (const std::shared_ptr<DesktopView> view = weak.lock()) bringForward(view->window.load());
    });
}

void DesktopView::showWindowUnlessATrayComes() {
    postToMain([weak = weak_from_this()] {
        DesktopApplication* app = DesktopApplication::shared();
        if (app == nullptr) return;
        app->whenTrayIconShows(trayPatience, [weak](bool trayShown) {
            const std::shared_ptr<DesktopView> view = weak.lock();
            if (view && !trayShown) bringForward(view->window.load());
        });
    });
}

bool DesktopView::tookOverFromAnotherVersion() const {
    const DesktopApplication* app = DesktopApplication::shared();
    return app != nullptr && app->tookOverFromAnotherVersion();
}

void DesktopView::requestAttention() {
    postToMainAfter(0.9, [weak = weak_from_this()] {
        const std::shared_ptr<DesktopView> view = weak.lock();
        if (!view) return;
        QWidget* statusWindow = view->window.load();
        // The user is at the window already: there is nothing to bring forward or to ask for, and the
        // display's round trip would only wake the idle host.
        if (statusWindow != nullptr && statusWindow->isActiveWindow()) return;
        bringForward(statusWindow);
        if (DesktopApplication* app = DesktopApplication::shared()) app->requestUserAttention(statusWindow);
    });
}
