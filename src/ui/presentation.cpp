/*
 * Turns the host's state into what the status window shows: a headline, a detail text and flags
 * for what to offer. PLPresentation chooses by state and works from its arguments alone.
 * UNPROVISIONED goes through unprovisioned(), and both it and READY take their opening sentence
 * from whereTheControlCenterIs(). The remark about a core that was already running and then the
 * notice are appended after the switch, since they add to the detail a state has already set.
 */
#include "ui/presentation.h"

#include "ui/machine_words.h"

namespace {

// Where the Control Center is: in the browser, or, when the browser could not be opened or nothing was
// opened, the way to open it. English first, then Japanese.
struct Opened {
    // Neither text ends in a space or line break; the callers add what separates it from the text
    // that follows.
    QString english;
    QString japanese;
};

Opened whereTheControlCenterIs(Opening opening) {
    switch (opening) {
        case Opening::browserFailed:
            return {
                QStringLiteral("The browser could not be opened; Open Control Center tries again."),
                QStringLiteral("ブラウザを開けませんでした。「Open Control Center」でもう一度開きます。")};
        case Opening::notOpened:
            return {
                QStringLiteral("Pelmora started at login. Open Control Center shows the Control Center in "
                               "your browser."),
                QStringLiteral("Pelmora はログイン時に起動しました。「Open Control Center」"
                               "でコントロールセンターをブラウザに表示します。")};
        // Leaves the switch instead of returning here, so that a value outside the list also gets
        // the wording below and the function has a result on every path.
        case Opening::opened:
            break;
    }
    return {QStringLiteral("The Control Center is open in your browser."),
            QStringLiteral("コントロールセンターをブラウザで開きました。")};
}

// Running without write access: set up here where the core names the account and is this host's own.
Presentation unprovisioned(CoreOwnership ownership, const QString& credentialAccount, Opening opening) {
    const Opened opened = whereTheControlCenterIs(opening);
    Presentation shown;
    shown.headline = QStringLiteral("Pelmora is running\nPelmora は動作中です");
    shown.open = true;
    // With no account named there is nothing to set up from here, so this returns before setUp is
    // touched. The text names no machine and needs no PLMachineWords.
    if (credentialAccount.isEmpty()) {
        shown.detail = opened.english +
                       QStringLiteral(" Write access is not configured for this installation.\n") +
                       opened.japanese + QStringLiteral("この環境では書き込みアクセスは設定されていません。");
        return shown;
    }
    // Looking around needs the Control Center in front of the user.
    const QString setUpEnglish =
        opening != Opening::opened
            ? QStringLiteral(" To make changes, set up write access for this Mac.\n")
            : QStringLiteral(
                  " You can look around now; to make changes, set up write access for this Mac.\n");
    // The English part starts with a space and ends with a line break, so it continues the opened
    // sentence and puts the Japanese on its own line. Away from Apple platforms "for this Mac"
    // becomes "for this computer".
    shown.detail = PLMachineWords(opened.english + setUpEnglish + opened.japanese +
                                  QStringLiteral("変更を行うには書き込みアクセスを設定してください。"));
    // Only a core this host started can be restarted to take a new credential.
    shown.setUp = ownership == CoreOwnership::owned;
    return shown;
}

}  // namespace

Presentation PLPresentation(HostState state, CoreOwnership ownership, const QString& credentialAccount,
                            const QString& errorTitle, const QString& errorMessage, const QString& notice,
                            Opening opening) {
    Presentation shown;
    // There is no default case: a state outside the list leaves shown as it was constructed, and
    // only the notice can still add text to it.
    switch (state) {
        case PREPARING:
            // The braces fill by position: headline, detail, then a flag that the other waiting
            // states, STOPPING included, set as well.
            shown = {QStringLiteral("Starting Pelmora…\nPelmora を起動しています…"),
                     QStringLiteral("Checking this installation.\nインストールを確認しています。"), true};
            break;
        case STARTING_CORE:
            shown = {QStringLiteral("Starting Pelmora Core…\nPelmora Core を起動しています…"),
                     PLMachineWords(QStringLiteral("Pelmora Core is the service Pelmora runs on this Mac.\n"
                                                   "Pelmora Core を起動しています。")),
                     true};
            break;
        // Both states share one text, so a step from one to the other changes nothing on screen
        // while the notice stays the same.
        case CHECKING:
        case CORE_READY:
            // The space after "Mac" in the Japanese text is replaced along with the word: "この Mac
            // のサービス" becomes "このコンピュータのサービス", with no gap left.
            shown = {PLMachineWords(
                         QStringLiteral("Checking the local service…\nこの Mac のサービスを確認しています…")),
                     PLMachineWords(QStringLiteral("Waiting for Pelmora Core to answer on this Mac.\n"
                                                   "この Mac のサービスの応答を待っています。")),
                     true};
            break;
        case UNPROVISIONED:
            shown = unprovisioned(ownership, credentialAccount, opening);
            break;
        // The braces give opened a scope of its own; without them the jumps to the later cases
        // would cross its initialization, which C++ does not allow.
        case READY: {
            const Opened opened = whereTheControlCenterIs(opening);
            shown.headline = QStringLiteral("Pelmora is ready\nPelmora の準備ができました");
            shown.detail = opened.english + QLatin1Char('\n') + opened.japanese;
            shown.open = true;
            shown.setUpAgain = true;
            break;
        }
        case ERROR:
            // An empty title (a runner that wrote no text) would leave a blank headline.
            shown.headline = errorTitle.isEmpty()
                                 ? QStringLiteral("Pelmora stopped.\nPelmora は停止しました。")
                                 : errorTitle;
            shown.detail = errorMessage;
            shown.failure = true;
            break;
        case STOPPING:
            shown = {QStringLiteral("Stopping Pelmora…\nPelmora を終了しています…"),
                     QStringLiteral("Stopping Pelmora Core safely.\nPelmora Core を安全に停止しています。"),
                     true};
            break;
    }
    // Only an external core gets this remark; with owned or none the detail stays as the switch
    // left it.
    if ((state == UNPROVISIONED || state == READY) && ownership == CoreOwnership::external) {
        shown.detail += QStringLiteral(
            "\n\nThis Pelmora Core was already running, so quitting Pelmora leaves it running.\n"
            "この Pelmora Core はすでに実行中だったため、Pelmora を終了しても停止しません。");
    }
    // Comes last and applies to every state. READY with an external core and a notice thus shows
    // three paragraphs: where the Control Center is, the core that keeps running, then the notice.
    if (!notice.isEmpty()) shown.detail += QStringLiteral("\n\n") + notice;
    return shown;
}

// One arg() call fills both places, since it replaces every occurrence of %1: for "2.1" the
// English and the Japanese line both name 2.1.
QString PLUpdatedNotice(const QString& version) {
    return QStringLiteral("Pelmora was updated to %1.\nPelmora は %1 に更新されました。").arg(version);
}
