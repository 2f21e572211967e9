/*
 * Settles what the arguments and the environment can decide before the rest of the program starts.
 * PLAnswerCommandLine takes the one recognised option from PLHostOption, prints help or version
 * through PLAnswer, and otherwise refuses an interactive start that has no display. A returned
 * status means that the answer is already written. The option is looked at before the display, so
 * help and version also work in a terminal without one.
 */
#include "host/command_line.h"

#include <sysexits.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/bundle.h"
#include "platform/no_display.h"

namespace {

// The defaults and ranges in this text are plain prose that nothing here ties to the code reading
// the variables, so a changed limit has to be changed here too, in both languages. Each platform
// branch at the end closes the literal with its own semicolon.
constexpr char kUsage[] =
    "Usage: pelmora [--help | --version | --sign-in-link | --set-up-write-access]\n"
    "\n"
    "Opens Pelmora: makes sure that this account's Pelmora Core runs on 127.0.0.1 (starting it when\n"
    "nothing runs there), opens its Control Center in the browser and shows a status window. Opening\n"
    "Pelmora again while it runs brings back the running one. Quitting stops a Pelmora Core it started.\n"
    "Pelmora を開きます。このアカウントの Pelmora Core が 127.0.0.1 "
    "で動いていることを確かめ（動いていなければ\n"
    "起動し）、ブラウザでコントロールセンターを開き、状態ウィンドウを表示します。動作中にもう一度開くと、動作"
    "中の\n"
    "Pelmora に戻ります。終了すると、起動した Pelmora Core を停止します。\n"
    "\n"
    "One option at a time is read; every other argument is ignored and Pelmora starts as without it.\n"
    "一度に読むオプションは一つだけです。その他の引数は無視し、引数なしと同じように起動します。\n"
    "\n"
    "  --sign-in-link  prints a Control Center address with a fresh one-time code for the Pelmora Core\n"
    "                  that runs now (on PELMORA_PORT, or else on the port of this account's running\n"
    "                  core), for another browser (over SSH: ssh -L 47623:127.0.0.1:47623 host, the\n"
    "                  same port number on both sides); starts nothing and opens no browser. Status 69\n"
    "                  when no core of this account runs\n"
    "                  動作中の Pelmora Core "
    "のコントロールセンターのアドレスを、新しい一回限りのコード付きで\n"
    "                  表示します（別のブラウザや SSH "
    "越しに使えます）。何も起動せず、ブラウザも開きません。\n"
    "                  このアカウントの Pelmora Core が動いていなければステータス 69\n"
    "  --set-up-write-access\n"
    "                  asks for a passphrase twice, without echo, and sets up write access with it, as\n"
    "                  \"Set Up Write Access…\" does in the status window; a running Pelmora restarts the\n"
    "                  Pelmora Core it started so that the core takes it. For a server without a window\n"
    "                  パスフレーズを表示せずに二回尋ね、それで書き込みアクセスを設定します。動作中の\n"
    "                  Pelmora は起動した Pelmora Core を再起動して新しい設定を使わせます（サーバー向け）\n"
    "\n"
    "Environment / 環境変数:\n"
    "  PELMORA_HEADLESS               any non-empty value: no window; a failure is told on standard error\n"
    "                                 and ends Pelmora with its status\n"
    "                                 空でない値: "
    "ウィンドウなしで動作します。失敗は標準エラーに書き、その終了\n"
    "                                 ステータスで終了します\n"
    "  PELMORA_START_TIMEOUT          seconds to wait for a started core (1-600, default 60)\n"
    "                                 起動した Pelmora Core を待つ秒数（1〜600、既定 60）\n"
    "  PELMORA_STOP_GRACE             seconds between SIGTERM and SIGKILL when stopping the core\n"
    "                                 (1-60, default 10)\n"
    "                                 Pelmora Core を停止するときの SIGTERM から SIGKILL "
    "までの秒数（1〜60、既定 10）\n"
    "  PELMORA_PORT                   the loopback port (default 47623) / ループバックのポート（既定 "
    "47623）\n"
    "  XDG_DATA_HOME, XDG_STATE_HOME  where the data folder and the logs go / データフォルダとログの場所\n"
    "  HOME                           where the session folder is:\n"
    "                                 $HOME/Library/Application Support/com.pelmora.Pelmora/\n"
    "                                 セッションフォルダの場所\n"
    "  PELMORA_CORE_CODE_LIFETIME_MS  shortens the session codes' two-minute lifetime (1-120000; for tests)\n"
    "                                 セッションコードの有効期間（2 分）を短くします（1〜120000、テスト用）\n"
    "  PELMORA_REOPEN_PATIENCE_MS     shortens the 5 s that a reopen waits for its own core to answer again\n"
    "                                 (0-5000; for tests)\n"
    "                                 応答しない自前の Pelmora Core を再オープン時に待つ 5 秒を短くします\n"
    "                                 （0〜5000、テスト用）\n"
    "\n"
    "Logs / ログ:\n"
#ifdef __APPLE__
    "  ~/Library/Logs/Pelmora/pelmora.log, and Pelmora Core's core.log beside it\n"
    "  Pelmora Core のログは同じフォルダの core.log\n"
    "Data / データ: ~/Library/Application Support/Pelmora\n";
#else
    "  $XDG_STATE_HOME/pelmora/pelmora.log (default ~/.local/state/pelmora/pelmora.log), and Pelmora\n"
    "  Core's core.log beside it / Pelmora Core のログは同じフォルダの core.log\n"
    "Data / データ: $XDG_DATA_HOME/pelmora (default ~/.local/share/pelmora)\n";
#endif

// An empty value counts as unset: DISPLAY= in the environment is the same as no DISPLAY.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Qt's desktop platforms need a display; others (offscreen, a VNC server, a framebuffer) do not.
bool hasNoDisplay() {
#ifdef __APPLE__
    // A Mac's window server is not found through the variables read below.
    return false;
#else
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return false;
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    // A string_view must not be built from a null pointer. Unset becomes an empty list, which
    // skips the loop and reports no display.
    const std::string_view platforms = requested != nullptr ? requested : "";
    // Walks the semicolon-separated list. For xcb;offscreen the first entry is characters 0 to 2
    // and needs a display; the next starts at 4, is offscreen, and ends the search with false.
    for (size_t start = 0; start < platforms.size();) {
        // After the last semicolon find returns npos, which min cuts down to the length; start
        // then becomes the length plus 1 and the loop ends.
        const size_t end = std::min(platforms.find(';', start), platforms.size());
        const std::string_view platform = platforms.substr(start, end - start);
        // Prefixes, so that variants such as wayland-egl count as well. One entry that needs no
        // display is enough for the start to go on.
        if (!platform.starts_with("xcb") && !platform.starts_with("wayland")) return false;
        start = end + 1;
    }
    return true;
#endif
}

}  // namespace

// The view's length decides how much is written, so text needs no closing null. A failed write is
// ignored: status comes back unchanged either way.
int PLAnswer(FILE* stream, std::string_view text, int status) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fflush(stream));
    return status;
}

// Remembers the first match after the program name; a second match, even of the same option, gives
// none. The returned view points into argv and must not outlive it.
std::optional<std::string_view> PLHostOption(int argc, char** argv) {
    std::optional<std::string_view> option;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument != "--help" && argument != "--version" && argument != "--sign-in-link" &&
            argument != "--set-up-write-access")
            continue;
        // Two of them at once ask for nothing clear: neither is read.
        if (option) return std::nullopt;
        option = argument;
    }
    return option;
}

std::optional<int> PLAnswerCommandLine(int argc, char** argv, bool interactive) {
    const std::optional<std::string_view> option = PLHostOption(argc, argv);
    if (option == "--help") return PLAnswer(stdout, kUsage, 0);
    // The joined string is a temporary that lives until the call returns, long enough for the view
    // taken of it.
    if (option == "--version") return PLAnswer(stdout, "Pelmora " + buildVersion().toStdString() + "\n", 0);
    if (interactive && hasNoDisplay()) return PLAnswer(stderr, kNoDisplayAnswer, EX_UNAVAILABLE);
    return std::nullopt;
}
