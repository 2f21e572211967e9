// The status window through its real widgets: on the offscreen platform in this process, and on an
// X server (Xvfb) in a child run of this same test binary for the screenshots.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdlib>
#include <future>

#include "desktop/desktop_view.h"
#include "desktop/spinner.h"
#include "platform/child_process.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"
#include "support/recording_url_opener.h"
#include "support/scoped_home.h"
#include "ui/presentation.h"

namespace {

// The core's ownership as a scene needs it; an owned core needs no child for what the window shows.
void arrangeOwnership(CoreSupervision& core, CoreOwnership ownership) {
    if (ownership == CoreOwnership::owned) {
        core.adopt(nullptr);
    } else if (ownership == CoreOwnership::external) {
        core.useRunning();
    } else {
        core.forget();
    }
}

void arrangeFailure(PLHost& host, int32_t status, const QString& title, const QString& message = {}) {
    HostParts(host).status().recordFailure({.status = status, .title = title, .message = message});
}

const std::vector<const char*> controlNames = {"spinner",     "openButton",    "setUpButton",
                                               "retryButton", "detailsButton", "quitButton"};

// Records the headline that the status window holds each time it is shown.
class ShowWatcher : public QObject {
  public:
    std::vector<QString> headlines;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the whole application and sees the events of many objects, so the
        // name picks out the status window. The text is read within the event, before a later step
        // can replace it.
        if (event->type() == QEvent::Show && watched->objectName() == "statusWindow") {
            headlines.push_back(watched->findChild<QLabel*>("headline")->text());
        }
        return false;
    }
};

// A host with its window built as launching builds it, and every posted step run.
class StatusWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(interactiveApplication().isInteractive());
        qunsetenv("PELMORA_HEADLESS");
        HostSetup setup = PLHost::setupFromEnvironment();
        // Whatever a test opens goes to the recording opener, never to the machine's browser.
        setup.urlOpener = opener;
        host = PLHost::init(setup);
        view = attachDesktopView(host);
        qApp->installEventFilter(&firstShow);
        view->installWindow();
        settle();
        qApp->removeEventFilter(&firstShow);
        ASSERT_NE(view->windowForTests(), nullptr);
    }

    void TearDown() override {
        settle();
        view->destroyWindowForTests();
    }

    QWidget* window() const { return view->windowForTests(); }

    template <typename T>
    T* find(const char* name) const {
        // The search covers all descendants, so it also finds a sheet, whose parent is the window.
        // The check below is an EXPECT because ASSERT works only in functions that return void;
        // null is still returned after the failure is noted.
        T* found = window()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The controls that are not hidden, by name.
    std::vector<std::string> shownControls() const {
        std::vector<std::string> shown;
        for (const char* name : controlNames) {
            // isHidden() tells whether the control itself was hidden. isVisible() would be false
            // for all of them while the window is hidden, whatever the state shows.
            if (!find<QWidget>(name)->isHidden()) shown.emplace_back(name);
        }
        return shown;
    }

    void setState(HostState state, CoreOwnership ownership, const QString& account = {}) {
        arrangeOwnership(HostParts(host).core(), ownership);
        HostParts(host).status().setCredentialAccount(account);
        host->setState(state);
        settle();
    }

    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<PLHost> host;
    std::shared_ptr<DesktopView> view;
    ShowWatcher firstShow;
};

TEST_F(StatusWindow, TheStatesFirstButtonTakesTheFocusAndEnterOrReturnPressTheFocusedOne) {
    // Focus counts only inside the active window. Without this, setFocus() would just be
    // remembered by the window, and focusWidget() would not answer with the button.
    QApplication::setActiveWindow(window());
    const CoreOwnership owned = CoreOwnership::owned;
    // Each case points at another button than the one before it, so present() moves the focus
    // every time. In the first, both Open and Set Up are shown; primaryButton() asks for the set
    // up first, hence the expected name.
    const struct {
        HostState state;
        CoreOwnership ownership;
        QString account;
        const char* focused;
    } cases[] = {
        {UNPROVISIONED, owned, "admin", "setUpButton"},
        {READY, CoreOwnership::external, {}, "openButton"},
        {ERROR, owned, {}, "retryButton"},
        {STOPPING, owned, {}, "quitButton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused);
        setState(c.state, c.ownership, c.account);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focused);
    }

    // Where the user takes the focus, Enter and Return press that button, drawn as the one they press.
    setState(ERROR, owned);
    auto* details = find<QPushButton>("detailsButton");
    int presses = 0;
    QObject::connect(details, &QPushButton::clicked, details, [&presses] { ++presses; });
    // The focus event reaches ButtonKeys, which makes this button the default and takes that mark
    // from its siblings, among them Try Again, which the ERROR state had just focused.
    details->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(details->isDefault());
    EXPECT_FALSE(find<QPushButton>("retryButton")->isDefault());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        const int before = presses;
        // The event carries no timestamp and no release is ever sent, so isRepeat() does not take
        // the second key for a repetition of the first.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(details, &press);
        // animateClick() emits clicked() only after the button has been drawn pressed for a
        // moment, so the count is awaited. The comparison that follows demands exactly one more,
        // not at least one.
        settleUntil([&] { return presses != before; }, 2);
        EXPECT_EQ(presses, before + 1) << key;
        // The click also runs the button's own action, which opens a sheet over the window. It is
        // closed, and the focus set again, before the next key is tried.
        for (auto* sheet : window()->findChildren<QDialog*>()) sheet->reject();
        settle();
        details->setFocus(Qt::TabFocusReason);
    }
}

TEST_F(StatusWindow, IsBuiltAsAFixedCentredWindowShowingTheFirstState) {
    EXPECT_EQ(window()->windowTitle(), "Pelmora");
    // A screen reader meets a window (a frame), named as its title.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Pelmora");
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(find<QWidget>("statusContent")->size(), QSize(500, 210));
    // With no menu bar, the window is the content.
    EXPECT_EQ(window()->size(), QSize(500, 210));
    // Equal limits mean that the user cannot resize the window; the SetFixedSize constraint of the
    // frame's layout keeps them equal as the content grows.
    EXPECT_EQ(window()->minimumSize(), window()->maximumSize());
    const QRect screen = window()->screen()->availableGeometry();
    // Halving odd and even sizes rounds differently, so an offset of one pixel, in x and y
    // together, still counts as centred.
    EXPECT_LE((window()->geometry().center() - screen.center()).manhattanLength(), 1);

    auto* headline = find<QLabel>("headline");
    EXPECT_TRUE(headline->font().bold());
    EXPECT_EQ(headline->font().pointSize(), 15);
    EXPECT_EQ(headline->textFormat(), Qt::PlainText);
    auto* detail = find<QLabel>("detail");
    EXPECT_TRUE(detail->wordWrap());
    EXPECT_EQ(detail->width(), 456);
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);

    // The first presentation ran before the window was first shown: its creation text is never seen.
    const Presentation preparing = PLPresentation(PREPARING, CoreOwnership::none, {}, {}, {}, {});
    // The list has a single entry, so the window was also shown just once while it was built.
    EXPECT_EQ(firstShow.headlines, std::vector<QString>{preparing.headline});
    EXPECT_EQ(headline->text(), preparing.headline);
    EXPECT_EQ(detail->text(), preparing.detail);
    EXPECT_TRUE(find<Spinner>("spinner")->isAnimating());
    EXPECT_EQ(shownControls(), (std::vector<std::string>{"spinner", "quitButton"}));

    // The buttons' titles, left to right, with every one of them shown.
    std::vector<QString> titles;
    int right = 0;
    // The first state hides all buttons but Quit, and a hidden widget gets no place in the row.
    // The cast skips the spinner, which is in the list of names but is no button.
    for (const char* name : controlNames) {
        if (auto* button = qobject_cast<QPushButton*>(find<QWidget>(name))) button->show();
    }
    // A layout normally works out its positions later, from a posted event. Activating it now
    // makes the coordinates read below those of the full row.
    find<QWidget>("statusContent")->layout()->activate();
    for (const char* name : controlNames) {
        if (auto* button = qobject_cast<QPushButton*>(find<QWidget>(name))) {
            // Strictly beyond the right edge of the button before it: this proves both the order
            // and that no two overlap.
            EXPECT_GT(button->x(), right) << name;
            right = button->geometry().right();
            titles.push_back(button->text());
        }
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Open Control Center", "Set Up Write Access…", "Try Again",
                                            "Details…", "Quit"}));
}

struct ShownCase {
    const char* name;
    HostState state;
    CoreOwnership ownership;
    QString account;
    // Listed in the order of controlNames, because shownControls() answers in that order and the
    // two lists are compared whole.
    std::vector<std::string> shown;
};

TEST_F(StatusWindow, ShowsOnlyTheControlsOfEachState) {
    arrangeFailure(*host, 69, "Pelmora cannot start.", "Another application is using port 8080.");
    const auto owned = CoreOwnership::owned;
    const auto external = CoreOwnership::external;
    const std::vector<ShownCase> cases = {
        {"starting core", STARTING_CORE, owned, {}, {"spinner", "quitButton"}},
        {"account, owned", UNPROVISIONED, owned, "admin", {"openButton", "setUpButton", "quitButton"}},
        {"checking after a set up was offered", CHECKING, owned, {}, {"spinner", "quitButton"}},
        {"account, external", UNPROVISIONED, external, "admin", {"openButton", "quitButton"}},
        {"no account, owned", UNPROVISIONED, owned, {}, {"openButton", "quitButton"}},
        {"ready", READY, external, {}, {"openButton", "quitButton"}},
        {"error", ERROR, owned, {}, {"retryButton", "detailsButton", "quitButton"}},
        {"stopping", STOPPING, owned, {}, {"spinner", "quitButton"}},
        {"unknown", static_cast<HostState>(42), owned, {}, {"quitButton"}},
    };
    for (const ShownCase& c : cases) {
        setState(c.state, c.ownership, c.account);
        const Presentation expected =
            PLPresentation(c.state, c.ownership, c.account, HostParts(host).status().failure().title,
                           HostParts(host).status().failure().message, {});
        EXPECT_EQ(shownControls(), c.shown) << c.name;
        EXPECT_EQ(find<Spinner>("spinner")->isAnimating(), expected.spinner) << c.name;
        EXPECT_EQ(find<QLabel>("headline")->text(), expected.headline) << c.name;
        EXPECT_EQ(find<QLabel>("detail")->text(), expected.detail) << c.name;
    }
}

// The window's one test under ThreadSanitizer, whose suffix labels it: a thread of its own presents.
using StatusWindowThreads = StatusWindow;

TEST_F(StatusWindowThreads, EndsWithTheLatestValuesReadWhenShown) {
    arrangeFailure(*host, 70, "first failure");
    host->setState(ERROR);
    settle();
    // Changed without a presentation: the window keeps what it last read until it is presented again,
    // and then reads the value as it is when the main thread shows it, not as it was at the call.
    arrangeFailure(*host, 70, "second failure");
    settle();
    EXPECT_EQ(find<QLabel>("headline")->text(), "first failure");
    host->present();
    arrangeFailure(*host, 70, "third failure");
    settle();
    EXPECT_EQ(find<QLabel>("headline")->text(), "third failure");

    HostParts(host).core().adopt(nullptr);
    host->setState(CHECKING);
    std::async(std::launch::async, [this] {
        HostParts(host).core().useRunning();
        HostParts(host).status().setState(READY);
        HostParts(host).status().setNotice("Write access is set up.");
        host->present();
    }).wait();
    settle();
    EXPECT_EQ(find<QLabel>("headline")->text(), "Pelmora is ready\nPelmora の準備ができました");
    EXPECT_TRUE(find<QLabel>("detail")->text().endsWith("\n\nWrite access is set up."));
    EXPECT_EQ(shownControls(), (std::vector<std::string>{"openButton", "quitButton"}));
    EXPECT_FALSE(find<Spinner>("spinner")->isAnimating());
}

TEST_F(StatusWindow, ClosingHidesTheWindowAndShowWindowBringsTheSameOneBack) {
    // The pointer turns null by itself if the widget is deleted, which is how the test tells a
    // window that was closed and kept from one that was destroyed.
    const QPointer<QWidget> statusWindow = window();
    EXPECT_TRUE(statusWindow->close());
    settle();
    ASSERT_FALSE(statusWindow.isNull());
    EXPECT_TRUE(statusWindow->isHidden());
    view->showWindow();
    settle();
    EXPECT_TRUE(statusWindow->isVisible());
}

// Lines of the host log that contain text.
qsizetype logLines(const QString& path, const QString& text) {
    QFile file(path);
    // A log that does not exist yet counts as no lines. The match below is a case-sensitive part
    // of a line, so a caller can give just the start of a message.
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return QString::fromUtf8(file.readAll()).split('\n').filter(text).size();
}

TEST_F(StatusWindow, AsksForAttentionOncePerStateAndBringsTheWindowForwardLater) {
    QTemporaryDir folder;
    HostParts(host).hostLog().setPath(folder.filePath("host.log"));
    const QString asked = "asking for attention (state=UNPROVISIONED)";
    setState(UNPROVISIONED, CoreOwnership::owned);
    window()->hide();
    host->askForAttention();
    host->askForAttention();
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(), asked), 1);

    // The delayed step brings the window back; wait for it rather than for a time.
    settleUntil([&] { return !window()->isHidden(); }, 10);
    EXPECT_TRUE(window()->isVisible());

    host->askForAttentionAgain();
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(), asked), 2);
    setState(UNPROVISIONED, CoreOwnership::owned);
    host->askForAttention();
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(), asked), 3);
    host->setState(READY);
    host->askForAttention();
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(), "asking for attention (state=READY)"), 1);
}

TEST_F(StatusWindow, HeadlessHostShowsNothingAndAsksOncePerStateInTheLogOnly) {
    window()->hide();
    QTemporaryDir folder;
    const std::shared_ptr<PLHost> headless = PLHost::init();
    HostParts(headless).hostLog().setPath(folder.filePath("host.log"));
    HostParts(headless).view().installWindow();
    headless->setState(ERROR);
    HostParts(headless).view().showWindow();
    HostParts(headless).status().setState(static_cast<HostState>(42));
    headless->askForAttention();
    headless->askForAttention();
    EXPECT_EQ(logLines(HostParts(headless).hostLog().path(), "asking for attention (state=UNKNOWN)"), 1);
    EXPECT_EQ(logLines(HostParts(headless).hostLog().path(), "asking for attention"), 1);
    // Past the attention request's delay: still nothing on screen.
    QDeadlineTimer deadline(1500);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
    }
}

// A browser that cannot be opened is said: in the log with the opener's reason, and in the window in
// place of where the Control Center is, with the button that tries again, until an opening succeeds.
TEST_F(StatusWindow, ABrowserThatCannotBeOpenedIsSaidUntilAnOpeningSucceeds) {
    const QString opened =
        "The Control Center is open in your browser.\nコントロールセンターをブラウザで開きました。";
    const QString failed =
        "The browser could not be opened; Open Control Center tries again.\n"
        "ブラウザを開けませんでした。「Open Control Center」でもう一度開きます。";
    const QString code(64, QLatin1Char('a'));
    QTemporaryDir scratch;
    const ScopedHome home(scratch.filePath("home"));
    HostParts(host).hostLog().setPath(scratch.filePath("host.log"));
    setState(READY, CoreOwnership::owned);
    auto* detail = find<QLabel>("detail");
    EXPECT_EQ(detail->text(), opened);

    opener->answerFailure("xdg-open exited with status 3");
    // Each code in a buffer of its own, which its SecretText wipes: code stays to compare with.
    host->openControlCenterWithCode(SecretText(QString(64, QLatin1Char('a'))));
    // The opening, the browser's answer and the window's refresh are steps of the main queue, each
    // posted by the one before: a settle runs the first two, and the next the refresh.
    settle();
    settle();
    ASSERT_EQ(opener->openings().size(), 1U);
    EXPECT_TRUE(opener->openings()[0].url.text().endsWith("#pelmora-code=" + code))
        << opener->openings()[0].url.text().toStdString();
    // The redirect page goes where only this account can read it.
    EXPECT_EQ(opener->openings()[0].pageFolder, sessionFolderIn(scratch.filePath("home")));
    EXPECT_EQ(detail->text(), failed);
    EXPECT_FALSE(find<QPushButton>("openButton")->isHidden());
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(),
                       "could not open the browser: xdg-open exited with status 3"),
              1);
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(), "could not open the browser: "), 1);

    // A later opening that works clears the notice.
    opener->answerFailure({});
    host->openControlCenterWithCode(SecretText(QString(64, QLatin1Char('a'))));
    settle();
    settle();
    EXPECT_EQ(opener->openings().size(), 2U);
    EXPECT_EQ(detail->text(), opened);
    EXPECT_EQ(logLines(HostParts(host).hostLog().path(), "could not open the browser: "), 1);
    HostParts(host).hostLog().setPath(QString());
}

TEST_F(StatusWindow, QuitButtonAsksTheApplicationToTerminate) {
    DesktopApplication& app = interactiveApplication();
    std::vector<int> ended;
    // The replacement keeps the test process running and records the status instead. It refers to
    // a local list, so the former function must be back before the test returns; click() runs the
    // button's action before it returns, which makes it possible to restore it right after.
    const auto endProcess = app.endProcess;
    app.endProcess = [&ended](int status) { ended.push_back(status); };
    find<QPushButton>("quitButton")->click();
    app.endProcess = endProcess;
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(StatusWindow, DetailsSheetShowsTheReportOfThatMoment) {
    arrangeFailure(*host, 70, "Pelmora did not finish starting.", "Pelmora Core could not be started.");
    setState(ERROR, CoreOwnership::none);
    // Taken before the click and with nothing changed in between, so it can be compared with the
    // sheet's text word for word.
    const QString report = host->diagnostics();
    find<QPushButton>("detailsButton")->click();
    settle();

    const QPointer<QDialog> sheet = find<QDialog>("detailsSheet");
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    // Modal for its parent window only; other windows of the application stay usable.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), window());
    EXPECT_EQ(find<QLabel>("detailsMessage")->text(), "Details");
    EXPECT_EQ(find<QLabel>("detailsInformative")->text(),
              "For someone helping you. It holds no password or credential.");
    auto* text = find<QPlainTextEdit>("detailsText");
    EXPECT_EQ(text->toPlainText(), report);
    EXPECT_NE(report.indexOf("Pelmora did not finish starting. (status 70)"), -1);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->size(), QSize(520, 260));
    // What a reader sees of a fixed-pitch font: narrow and wide glyphs take the same room. (Some
    // fixed-pitch fonts, Noto Sans Mono among them, do not carry the flag that says so.)
    const QFontMetrics metrics(text->font());
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('.')), metrics.horizontalAdvance(QLatin1Char('M')));
    EXPECT_EQ(text->font().pointSize(), 11);
    EXPECT_EQ(text->font().weight(), QFont::Normal);

    // The sheet keeps the report it opened with.
    arrangeFailure(*host, 70, "Pelmora Core stopped unexpectedly.");
    settle();
    EXPECT_EQ(text->toPlainText(), report);

    const QList<QAbstractButton*> buttons = sheet->findChild<QDialogButtonBox*>()->buttons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->text(), "Close");
    buttons.first()->click();
    // An object given to deleteLater() is not freed by simply handling events at this level, so
    // its deferred deletion is asked for by name. Only then does the guarded pointer turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(window()->isVisible());
}

// Every visible control has the room its text needs, inside the margins, in rows that do not overlap.
void expectNothingClipped(QWidget* content, const std::string& name) {
    // Applies any pending layout first, since the geometry read below would otherwise be that of
    // the texts shown before.
    content->layout()->activate();
    EXPECT_EQ(content->width(), 500) << name;
    EXPECT_GE(content->height(), 210) << name;
    // The margins are those that installWindow() gives the content. They leave 500 - 44 = 456
    // pixels across, which is also the fixed width of the detail text.
    const QRect inner = content->rect().marginsRemoved(QMargins(22, 20, 22, 20));
    auto* headline = content->findChild<QLabel*>("headline");
    auto* detail = content->findChild<QLabel*>("detail");
    // A label that wraps needs a height that depends on its width, so the need is asked for the
    // width it really got. A smaller height would cut off the last lines.
    EXPECT_GE(headline->height(), headline->heightForWidth(headline->width())) << name;
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << name;
    // bottom() is the last row of pixels inside the rectangle, so a strict comparison means that
    // the two share no row.
    EXPECT_LT(headline->geometry().bottom(), detail->geometry().top()) << name;
    for (QWidget* control : std::vector<QWidget*>{headline, detail}) {
        EXPECT_TRUE(inner.contains(control->geometry()))
            << name << " " << control->objectName().toStdString();
    }
    for (auto* button : content->findChildren<QPushButton*>()) {
        // A hidden button takes no room and keeps whatever place it had earlier, so its geometry
        // says nothing.
        if (button->isHidden()) continue;
        EXPECT_TRUE(inner.contains(button->geometry())) << name << " " << button->objectName().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << name;
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name;
        EXPECT_LT(detail->geometry().bottom(), button->geometry().top()) << name;
    }
}

// The states worth a screenshot, each with the longest texts it can show.
struct Scene {
    const char* name;
    HostState state;
    CoreOwnership ownership;
    const char* account;
    QString errorTitle;
    QString errorMessage;
    bool browserFailed = false;
    bool atLogin = false;
    bool updated = false;
};

const std::vector<Scene> scenes = {
    {"checking", CHECKING, CoreOwnership::owned, "", {}, {}},
    {"unprovisioned", UNPROVISIONED, CoreOwnership::owned, "admin", {}, {}},
    {"unprovisioned-no-browser", UNPROVISIONED, CoreOwnership::owned, "admin", {}, {}, true},
    {"ready-external", READY, CoreOwnership::external, "", {}, {}},
    {"ready-at-login", READY, CoreOwnership::owned, "", {}, {}, false, true},
    {"ready-updated", READY, CoreOwnership::external, "", {}, {}, false, false, true},
    {"error", ERROR, CoreOwnership::none, "", "Pelmora cannot start.",
     "Something on port 8080 answers like Pelmora but could not prove it is yours. It may belong to another "
     "user "
     "of this computer. It was left running. Quit it, then open Pelmora again.\n\n"
     "ポート 8080 で Pelmora のように応答するものがありますが、あなたのものであることを確認できませんでした。"
     "このコンピュータの別のユーザーのものかもしれません。停止していません。終了してから、もう一度 Pelmora "
     "を開いてください。"},
};

void showScene(PLHost& host, const Scene& scene) {
    arrangeFailure(host, 0, scene.errorTitle, scene.errorMessage);
    arrangeOwnership(HostParts(host).core(), scene.ownership);
    HostParts(host).status().setCredentialAccount(QString::fromUtf8(scene.account));
    HostParts(host).status().setBrowserFailed(scene.browserFailed);
    if (scene.atLogin) {
        HostParts(host).status().setQuietStart(true);
        HostParts(host).status().endQuietStart();
    }
    if (scene.updated) HostParts(host).status().tellUpdatedTo(QStringLiteral(PELMORA_VERSION));
    host.setState(scene.state);
    settle();
}

// A start at login says that nothing was opened and how to open it, until the browser answers an
// opening; the first start after an update says so in the window, and in the tray's tooltip until the
// state after the one the start settles in.
TEST_F(StatusWindow, AStartAtLoginAndAnUpdateSayWhatHappened) {
    auto* detail = find<QLabel>("detail");
    const QString atLogin = QString::fromUtf8(
        "Pelmora started at login. Open Control Center shows the Control Center in your browser.\n"
        "Pelmora はログイン時に起動しました。「Open Control "
        "Center」でコントロールセンターをブラウザに表示します。");
    const QString updated =
        QString::fromUtf8("Pelmora was updated to 1.2.3.\nPelmora は 1.2.3 に更新されました。");
    HostParts(host).status().setQuietStart(true);
    HostParts(host).status().tellUpdatedTo(QStringLiteral("1.2.3"));
    struct Step {
        HostState state;
        bool endsQuietStart;
        bool browserAnswers;
        QString detail;
        bool trayNotice;
    };
    const QString opened = QString::fromUtf8(
        "The Control Center is open in your browser.\nコントロールセンターをブラウザで開きました。");
    const std::vector<Step> steps = {
        {PREPARING, false, false,
         QString::fromUtf8("Checking this installation.\nインストールを確認しています。\n\n") + updated,
         true},
        {READY, false, false, atLogin + "\n\n" + updated, true},
        {READY, true, false, atLogin + "\n\n" + updated, true},
        {READY, false, true, opened + "\n\n" + updated, true},
        {STOPPING, false, false,
         QString::fromUtf8("Stopping Pelmora Core safely.\nPelmora Core を安全に停止しています。\n\n") +
             updated,
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(PLStateName(step.state).toStdString());
        if (step.endsQuietStart) {
            EXPECT_TRUE(HostParts(host).status().endQuietStart());
        }
        if (step.browserAnswers) HostParts(host).browserOpened({});
        setState(step.state, CoreOwnership::owned);
        EXPECT_EQ(detail->text(), step.detail);
        EXPECT_EQ(HostParts(host).status().presentation(CoreOwnership::owned).trayNotice,
                  step.trayNotice ? updated : QString());
    }
}

TEST_F(StatusWindow, GrowsForLongTextsAndBackForShortOnes) {
    auto* content = find<QWidget>("statusContent");
    for (const Scene& scene : scenes) {
        showScene(*host, scene);
        expectNothingClipped(content, scene.name);
        EXPECT_EQ(window()->size(), content->size()) << scene.name;
    }
    // fitToText() takes the larger of 210 and what the texts need, so going from the long error
    // back to a short scene must give exactly 210 again.
    showScene(*host, scenes.front());
    EXPECT_EQ(content->size(), QSize(500, 210));
    EXPECT_EQ(window()->size(), QSize(500, 210));
}

// A hidden window measures its texts only when it shows again, and then shows the latest whole.
TEST_F(StatusWindow, AHiddenWindowShowsTheTextThatCameMeanwhileWhole) {
    auto* content = find<QWidget>("statusContent");
    window()->hide();
    const Scene& longest = scenes.back();
    showScene(*host, longest);
    view->showWindow();
    settle();
    ASSERT_TRUE(window()->isVisible());
    EXPECT_GT(content->height(), 210);
    expectNothingClipped(content, longest.name);
    EXPECT_EQ(window()->size(), content->size());
}

TEST(StatusWindowMenu, SitsAtopTheContentAndItsShortcutsWorkInTheWindow) {
    DesktopApplication& app = interactiveApplication();
    qunsetenv("PELMORA_HEADLESS");
    auto* bar = new QMenuBar();
    QAction* item = bar->addMenu("Pelmora")->addAction("Open Control Center");
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    int triggered = 0;
    QObject::connect(item, &QAction::triggered, [&triggered] { ++triggered; });
    app.setMainMenu(bar);
    const auto host = PLHost::init();
    const auto view = attachDesktopView(host);
    view->installWindow();
    settle();
    QWidget* window = view->windowForTests();

    EXPECT_EQ(bar->window(), window);
    EXPECT_EQ(window->findChild<QWidget*>("statusContent")->size(), QSize(500, 210));
    EXPECT_EQ(window->size(), QSize(500, 210 + bar->height()));
    EXPECT_GT(bar->height(), 0);
    EXPECT_EQ(window->findChild<QWidget*>("statusContent")->y(), bar->height());

    window->activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), window);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
    QApplication::sendEvent(window, &press);
    EXPECT_EQ(triggered, 1);

    app.setMainMenu(nullptr);
    view->destroyWindowForTests();
}

void waitUntilExposed(QWidget* window) {
    // windowHandle() is null until the widget has a native window, so it is asked first. A window
    // that is not yet exposed may still be unpainted, and a grab would catch that.
    settleUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10);
    ASSERT_TRUE(window->windowHandle()->isExposed()) << window->objectName().toStdString();
}

// What the X server shows of window, saved as a PNG.
void saveScreenshot(QWidget* window, const QString& path) {
    // Paints at once, so that changes still waiting for a paint event are in the picture.
    window->repaint();
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    // The grab is measured in device pixels. Dividing by the screen's scale makes it comparable
    // with the widget's size, and a difference means that part of the window was not caught.
    EXPECT_EQ(shot.deviceIndependentSize().toSize(), window->size()) << path.toStdString();
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

// Under an X server: shows each scene in a window with a menu bar, checks it and saves it in folder,
// then the Details sheet over the last one.
void saveScreenshots(const QString& folder) {
    DesktopApplication& app = interactiveApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto* bar = new QMenuBar();
    bar->addMenu("Pelmora");
    app.setMainMenu(bar);
    QTemporaryDir logs;
    const auto host = PLHost::init();
    const auto view = attachDesktopView(host);
    HostParts(host).adoptSettings({.port = 1,
                                   .version = PELMORA_VERSION,
                                   .dataPath = {},
                                   .logPath = logs.filePath("host.log"),
                                   .coreLogPath = {}});
    arrangeFailure(*host, 69, {});
    view->installWindow();
    settle();
    QWidget* window = view->windowForTests();
    waitUntilExposed(window);
    for (const Scene& scene : scenes) {
        showScene(*host, scene);
        expectNothingClipped(window->findChild<QWidget*>("statusContent"), scene.name);
        saveScreenshot(window, QStringLiteral("%1/status-%2.png").arg(folder, scene.name));
    }
    window->findChild<QPushButton*>("detailsButton")->click();
    auto* sheet = window->findChild<QDialog*>("detailsSheet");
    ASSERT_NE(sheet, nullptr);
    waitUntilExposed(sheet);
    saveScreenshot(sheet, folder + "/details.png");
    sheet->close();

    host->setUpWriteAccess();
    settle();
    auto* writeAccess = window->findChild<QDialog*>("writeAccessSheet");
    ASSERT_NE(writeAccess, nullptr);
    writeAccess->findChild<QLineEdit*>("passphraseField")->setText("correct horse battery staple");
    waitUntilExposed(writeAccess);
    saveScreenshot(writeAccess, folder + "/write-access.png");
    writeAccess->reject();
}

TEST(StatusWindowScreenshot, EachStateOnAnXServer) {
    const QString folder = qEnvironmentVariable("PELMORA_SCREENSHOT_FOLDER");
    // The variable is set for the child run below. The early return there is essential: without it
    // the child would start a child of its own, and so on without end.
    if (!folder.isEmpty()) {
        saveScreenshots(folder);
        return;
    }
    // This process already runs on the offscreen platform, so the test runs itself again in a child
    // under a private Xvfb.
    const QString screenshots = QStringLiteral(PELMORA_TEST_BIN_DIR "/screenshots");
    // Other tests keep their screenshots in the same folder: only this test's own are taken away.
    for (const QString& name :
         QDir(screenshots).entryList({"status-*.png", "details.png", "write-access.png"}))
        QFile::remove(screenshots + "/" + name);
    ASSERT_TRUE(QDir().mkpath(screenshots));
    // A changed copy: this process keeps its own settings and stays offscreen. xvfb-run gives the
    // command it starts a DISPLAY of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("PELMORA_HEADLESS");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("PELMORA_SCREENSHOT_FOLDER", screenshots);
    ChildOptions childOptions;
    childOptions.executable = "xvfb-run";
    childOptions.searchPath = true;
    // With -a xvfb-run looks for a free display number, so runs side by side do not collide. The
    // link is resolved here because /proc/self/exe read in the child would name another program.
    // The filter repeats this test's name and must follow it when it is renamed: a filter that
    // matches nothing still ends with status 0, and only the checks for the files would notice.
    childOptions.arguments = {"-a", "-s", "-screen 0 1280x800x24",
                              QFile::symLinkTarget("/proc/self/exe").toStdString(),
                              "--gtest_filter=StatusWindowScreenshot.EachStateOnAnXServer"};
    for (const QString& entry : environment.toStringList())
        childOptions.environment.push_back(entry.toStdString());
    childOptions.output = ChildOptions::Stream::pipe;
    childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    const auto child = ChildProcess::launch(childOptions, nullptr, &launchError);
    ASSERT_NE(child, nullptr) << launchError;
    std::string output;
    std::string error;
    // Both pipes are read to their end before the wait. A child that fills a pipe nobody reads
    // would block in its write and never exit.
    child->readOutputs(&output, &error);
    EXPECT_EQ(child->waitUntilExit(), 0) << output << error;
    // The pictures of earlier runs were removed above, so a file found here was written by this
    // child.
    for (const Scene& scene : scenes) {
        EXPECT_TRUE(QFile::exists(QStringLiteral("%1/status-%2.png").arg(screenshots, scene.name)))
            << scene.name;
    }
    EXPECT_TRUE(QFile::exists(screenshots + "/details.png"));
    EXPECT_TRUE(QFile::exists(screenshots + "/write-access.png"));
}

}  // namespace
