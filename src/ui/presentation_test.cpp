/*
 * Holds PLPresentation to the exact texts and flags the status window shows for given states,
 * ownerships, accounts, error texts, notices and openings. The first test compares a table of rows
 * with texts built from the constants below, so a changed wording, English or Japanese, has to be
 * changed here too. Two others walk through lists of states and check one flag against a
 * condition. The test of openings takes some of its expected values from PLPresentation itself,
 * called with the default opening. The checks on the results are EXPECT, not ASSERT, so one
 * failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/presentation.h"

namespace {

// Expected for CHECKING and for CORE_READY alike: a core that has answered does not yet change
// what the window says. Like the other texts, it is the English, a line feed, then the Japanese.
const QString checkingHeadline =
    QStringLiteral("Checking the local service…\nこのコンピュータのサービスを確認しています…");
const QString checkingDetail = QStringLiteral(
    "Waiting for Pelmora Core to answer on this computer.\nこのコンピュータのサービスの応答を待っています。");
const QString runningHeadline = QStringLiteral("Pelmora is running\nPelmora は動作中です");
// Expected in UNPROVISIONED whenever an account is named, even where the ownership keeps the setUp
// flag false.
const QString setUpDetail = QStringLiteral(
    "The Control Center is open in your browser. "
    "You can look around now; to make changes, set up write access for this computer.\n"
    "コントロールセンターをブラウザで開きました。"
    "変更を行うには書き込みアクセスを設定してください。");
const QString notConfiguredDetail = QStringLiteral(
    "The Control Center is open in your browser. Write access is not configured for this installation.\n"
    "コントロールセンターをブラウザで開きました。"
    "この環境では書き込みアクセスは設定されていません。");
const QString readyHeadline = QStringLiteral("Pelmora is ready\nPelmora の準備ができました");
const QString readyDetail = QStringLiteral(
    "The Control Center is open in your browser.\nコントロールセンターをブラウザで開きました。");
// Starts with two line feeds because it is appended directly to a detail and must form a paragraph
// of its own. The rows expect it for an external core in UNPROVISIONED and READY, but not in
// CORE_READY or ERROR.
const QString alreadyRunning = QStringLiteral(
    "\n\nThis Pelmora Core was already running, so quitting Pelmora leaves it running.\n"
    "この Pelmora Core はすでに実行中だったため、Pelmora を終了しても停止しません。");

// The rows fill this by position, so the order of the members is part of the table. The inner
// braces of expected stop after failure, which leaves setUpAgain false and trayNotice empty in
// every row.
struct Case {
    const char* name;
    HostState state;
    CoreOwnership ownership;
    QString account;
    QString errorTitle;
    QString errorMessage;
    QString notice;
    Presentation expected;
};

const auto none = CoreOwnership::none;
const auto owned = CoreOwnership::owned;
const auto external = CoreOwnership::external;

TEST(Presentation, FollowsTheTableAndItsExtensions) {
    const QString account = QStringLiteral("admin");
    // One case to a row reads best.
    // clang-format off
    const std::vector<Case> cases = {
        {"preparing", PREPARING, none, {}, {}, {}, {},
         {QStringLiteral("Starting Pelmora…\nPelmora を起動しています…"),
          QStringLiteral("Checking this installation.\nインストールを確認しています。"), true, false, false, false}},
        {"starting core", STARTING_CORE, owned, {}, {}, {}, {},
         {QStringLiteral("Starting Pelmora Core…\nPelmora Core を起動しています…"),
          QStringLiteral("Pelmora Core is the service Pelmora runs on this computer.\nPelmora Core を起動しています。"),
          true, false, false, false}},
        {"checking", CHECKING, owned, {}, {}, {}, {},
         {checkingHeadline, checkingDetail, true, false, false, false}},
        {"core ready looks like checking", CORE_READY, external, account, {}, {}, {},
         {checkingHeadline, checkingDetail, true, false, false, false}},
        {"account, owned core: set up offered", UNPROVISIONED, owned, account, {}, {}, {},
         {runningHeadline, setUpDetail, false, true, true, false}},
        {"account, external core: no set up, already running", UNPROVISIONED, external, account, {}, {}, {},
         {runningHeadline, setUpDetail + alreadyRunning, false, true, false, false}},
        {"account, no ownership: no set up", UNPROVISIONED, none, account, {}, {}, {},
         {runningHeadline, setUpDetail, false, true, false, false}},
        {"no account, owned core: not configured", UNPROVISIONED, owned, {}, {}, {}, {},
         {runningHeadline, notConfiguredDetail, false, true, false, false}},
        {"empty account counts as none", UNPROVISIONED, owned, QStringLiteral(""), {}, {}, {},
         {runningHeadline, notConfiguredDetail, false, true, false, false}},
        {"no account, external core", UNPROVISIONED, external, {}, {}, {}, {},
         {runningHeadline, notConfiguredDetail + alreadyRunning, false, true, false, false}},
        {"ready, owned core", READY, owned, account, {}, {}, {},
         {readyHeadline, readyDetail, false, true, false, false}},
        {"ready, external core", READY, external, {}, {}, {}, {},
         {readyHeadline, readyDetail + alreadyRunning, false, true, false, false}},
        {"error with its record", ERROR, owned, account, QStringLiteral("Pelmora cannot start."),
         QStringLiteral("Another application is using port 8080."), {},
         {QStringLiteral("Pelmora cannot start."), QStringLiteral("Another application is using port 8080."), false,
          false, false, true}},
        {"error without a record", ERROR, none, {}, {}, {}, {},
         {QStringLiteral("Pelmora stopped.\nPelmora は停止しました。"), QString(), false, false, false, true}},
        {"error with an empty recorded title", ERROR, none, {}, QStringLiteral(""), QStringLiteral("message"), {},
         {QString::fromUtf8("Pelmora stopped.\nPelmora は停止しました。"), QStringLiteral("message"), false, false, false,
          true}},
        {"error with an external core adds nothing", ERROR, external, {}, QStringLiteral("t"), QStringLiteral("m"),
         {}, {QStringLiteral("t"), QStringLiteral("m"), false, false, false, true}},
        {"stopping", STOPPING, owned, {}, {}, {}, {},
         {QStringLiteral("Stopping Pelmora…\nPelmora を終了しています…"),
          QStringLiteral("Stopping Pelmora Core safely.\nPelmora Core を安全に停止しています。"), true, false, false,
          false}},
        {"unknown state", static_cast<HostState>(42), external, account, QStringLiteral("t"), QStringLiteral("m"),
         {}, {QString(), QString(), false, false, false, false}},
        {"notice comes after the already-running paragraph", READY, external, {}, {}, {},
         QStringLiteral("Write access is set up."),
         {readyHeadline, readyDetail + alreadyRunning + QStringLiteral("\n\nWrite access is set up."), false, true,
          false, false}},
        {"notice in any state", CHECKING, none, {}, {}, {}, QStringLiteral("n"),
         {checkingHeadline, checkingDetail + QStringLiteral("\n\nn"), true, false, false, false}},
        {"empty notice adds nothing", UNPROVISIONED, owned, account, {}, {}, QStringLiteral(""),
         {runningHeadline, setUpDetail, false, true, true, false}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Opening is left out and defaults to Opening::opened, which is why the running rows
        // expect the texts that say the browser shows the Control Center.
        const Presentation shown =
            PLPresentation(c.state, c.ownership, c.account, c.errorTitle, c.errorMessage, c.notice);
        // Compared field by field, not with Presentation's ==: the row "ready, owned core" leaves
        // setUpAgain false, while the last test expects true for the same input, so comparing the
        // whole would fail. A field added to Presentation is not checked here until it gets a line
        // of its own.
        EXPECT_EQ(shown.headline, c.expected.headline) << c.name;
        EXPECT_EQ(shown.detail, c.expected.detail) << c.name;
        EXPECT_EQ(shown.spinner, c.expected.spinner) << c.name;
        EXPECT_EQ(shown.open, c.expected.open) << c.name;
        EXPECT_EQ(shown.setUp, c.expected.setUp) << c.name;
        EXPECT_EQ(shown.failure, c.expected.failure) << c.name;
    }
}

TEST(Presentation, SetUpNeedsBothAnAccountAndAnOwnedCore) {
    // The states are written out by hand, so a new HostState is covered only once it is added
    // here.
    for (const HostState state :
         {PREPARING, STARTING_CORE, CHECKING, CORE_READY, UNPROVISIONED, READY, ERROR, STOPPING}) {
        for (const CoreOwnership ownership : {none, owned, external}) {
            // A null QString stands for no account; isEmpty() is true for it as for an empty one,
            // which the table above covers with a row of its own.
            for (const QString& account : {QString(), QStringLiteral("admin")}) {
                const bool offered =
                    PLPresentation(state, ownership, account, QString(), QString(), QString()).setUp;
                // Of the 48 combinations (8 states, 3 ownerships, 2 accounts) just one expects
                // true: UNPROVISIONED, owned, "admin". The message names the combination, since
                // the loops give no other hint of which one failed.
                EXPECT_EQ(offered, state == UNPROVISIONED && ownership == owned && !account.isEmpty())
                    << PLStateName(state).toStdString() << " " << PLOwnershipName(ownership).toStdString()
                    << " " << account.toStdString();
            }
        }
    }
}

// A browser that could not be opened, or a start at login that opened none, is said where the Control
// Center would be, with the way to open it; the rest of each text stays, but for what needs the Control
// Center in front of the user.
TEST(Presentation, AnOpeningThatShowsNothingIsSaidWhereTheControlCenterWouldBe) {
    // The two languages are kept apart because a sentence on write access goes into the middle of
    // the text, after the English and before the line feed, and its Japanese at the end. With
    // browserFailed, UNPROVISIONED and "admin" the detail is failedEnglish, " To make changes, …",
    // a line feed, failedJapanese and the Japanese sentence. "You can look around now" is gone, as
    // no page is in front of the user.
    const QString failedEnglish =
        QStringLiteral("The browser could not be opened; Open Control Center tries again.");
    const QString failedJapanese =
        QStringLiteral("ブラウザを開けませんでした。「Open Control Center」でもう一度開きます。");
    const QString atLoginEnglish = QStringLiteral(
        "Pelmora started at login. Open Control Center shows the Control Center in your browser.");
    const QString atLoginJapanese = QStringLiteral(
        "Pelmora はログイン時に起動しました。「Open Control "
        "Center」でコントロールセンターをブラウザに表示します。");
    struct OpeningCase {
        Opening opening;
        HostState state;
        QString account;
        QString detail;
    };
    const std::vector<OpeningCase> cases = {
        {Opening::browserFailed, READY, {}, failedEnglish + "\n" + failedJapanese},
        {Opening::browserFailed,
         UNPROVISIONED,
         {},
         failedEnglish + " Write access is not configured for this installation.\n" + failedJapanese +
             "この環境では書き込みアクセスは設定されていません。"},
        {Opening::browserFailed, UNPROVISIONED, QStringLiteral("admin"),
         failedEnglish + " To make changes, set up write access for this computer.\n" + failedJapanese +
             "変更を行うには書き込みアクセスを設定してください。"},
        {Opening::notOpened, READY, {}, atLoginEnglish + "\n" + atLoginJapanese},
        {Opening::notOpened,
         UNPROVISIONED,
         {},
         atLoginEnglish + " Write access is not configured for this installation.\n" + atLoginJapanese +
             "この環境では書き込みアクセスは設定されていません。"},
        {Opening::notOpened, UNPROVISIONED, QStringLiteral("admin"),
         atLoginEnglish + " To make changes, set up write access for this computer.\n" + atLoginJapanese +
             "変更を行うには書き込みアクセスを設定してください。"},
    };
    for (const OpeningCase& c : cases) {
        // The rows have no names, so state, account and opening together tell them apart in a
        // failure.
        SCOPED_TRACE(PLStateName(c.state).toStdString() + " " + c.account.toStdString() + " " +
                     (c.opening == Opening::notOpened ? "at login" : "browser failed"));
        // The core is owned in each case, so the paragraph about a core that was already running
        // stays out of the expected details.
        const Presentation shown = PLPresentation(c.state, owned, c.account, {}, {}, {}, c.opening);
        EXPECT_EQ(shown.detail, c.detail);
        EXPECT_TRUE(shown.open) << "the button that opens it";
        // The second call takes the default opening, so this holds the headline to be the same
        // whether or not the browser shows anything; only the detail tells the difference.
        EXPECT_EQ(shown.headline, PLPresentation(c.state, owned, c.account, {}, {}, {}).headline);
        // Before the Control Center could be opened, there is nothing to say of the browser.
        EXPECT_EQ(PLPresentation(CHECKING, owned, {}, {}, {}, {}, c.opening),
                  PLPresentation(CHECKING, owned, {}, {}, {}, {}));
    }
}

// The menus offer to set up write access again only once it exists.
TEST(Presentation, SetUpAgainIsOfferedOnlyWhenReady) {
    for (const HostState state :
         {PREPARING, STARTING_CORE, CHECKING, CORE_READY, UNPROVISIONED, READY, ERROR, STOPPING}) {
        // Ownership and account are the ones with which UNPROVISIONED offers setUp, so this also
        // shows that the first offer and the repeated one do not appear together: UNPROVISIONED
        // expects setUpAgain false, READY expects it true.
        EXPECT_EQ(PLPresentation(state, owned, QStringLiteral("admin"), {}, {}, {}).setUpAgain,
                  state == READY)
            << PLStateName(state).toStdString();
    }
}

}  // namespace
