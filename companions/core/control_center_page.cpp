/*
 * Builds the single HTML document of a browser page that shows a local server's status, settings
 * and log and can save the settings. The markup, style and script are constant strings, which
 * controlCenterDocument joins with the style and script inside the head. In the browser the script
 * may first redeem a code from the address, then asks for the status, fills the page and asks
 * again every three seconds. The three parts are tied together by element ids, class names and
 * data attributes, so a name changed in one has to be changed in the others too.
 */
#include "control_center_page.h"

// Every text is shown in English and then in Japanese, as the host shows its own. Server text only ever
// reaches the page through textContent.

namespace {

// Stops inside the head element, which stays open until kBody closes it, so that the style and
// script can go in between. The charset declaration has to stay near the top: browsers look for it
// in the first 1024 bytes, and the style that follows is longer than that. Without it the Japanese
// text could be read in the wrong encoding. The color-scheme line lets the browser choose a dark
// background before it has read the style. As a raw literal, the text ends at the first closing
// parenthesis followed by HTML and a quote, so that sequence can't appear in it.
constexpr std::string_view kHead = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Pelmora Control Center</title>
)HTML";

// Starts by closing the head that kHead left open. Of the three views, connecting, signed-out and
// signed-in, just the first starts without hidden, so it is what a browser without JavaScript
// shows, and the noscript text sits there for that reason. The stopped banner lies outside the
// views and can appear above whichever is showing. The names display_name and note are also the
// keys that fill() reads from the settings, so renaming one leaves its field empty. The passphrase
// and the Save button are inside the fieldset, so disabling it locks them too, while the outcome
// message outside it is not dimmed.
constexpr std::string_view kBody = R"HTML(</head>
<body data-state="connecting">
<header class="masthead">
  <div class="wrap">
    <h1>Pelmora Control Center <span class="ja" lang="ja">コントロールセンター</span></h1>
  </div>
</header>
<main id="main" class="wrap">
  <div id="stopped" class="banner" role="alert" hidden>
    <p class="en">Pelmora Core has stopped. This page checks again every few seconds.</p>
    <p class="ja" lang="ja">Pelmora Core が停止しました。このページは数秒ごとに確認し直します。</p>
  </div>

  <section id="connecting" class="card" aria-labelledby="connecting-heading">
    <h2 id="connecting-heading">Connecting <span class="ja" lang="ja">接続中</span></h2>
    <p class="en">Connecting to Pelmora Core…</p>
    <p class="ja" lang="ja">Pelmora Core に接続しています…</p>
    <noscript>
      <p class="en">This page needs JavaScript.</p>
      <p class="ja" lang="ja">このページには JavaScript が必要です。</p>
    </noscript>
  </section>

  <section id="signed-out" class="card" aria-labelledby="signed-out-heading" hidden>
    <h2 id="signed-out-heading">Not signed in <span class="ja" lang="ja">サインインしていません</span></h2>
    <p class="en">Open the Control Center from the Pelmora app.</p>
    <p class="ja" lang="ja">Pelmora アプリからコントロールセンターを開いてください。</p>
  </section>

  <div id="signed-in" hidden>
    <section id="status" class="card" aria-labelledby="status-heading">
      <h2 id="status-heading">Status <span class="ja" lang="ja">状態</span></h2>
      <dl class="facts">
        <div><dt>Version <span class="ja" lang="ja">バージョン</span></dt><dd id="status-version"></dd></div>
        <div><dt>Port <span class="ja" lang="ja">ポート</span></dt><dd id="status-port"></dd></div>
        <div><dt>Running for <span class="ja" lang="ja">稼働時間</span></dt><dd id="status-uptime"></dd></div>
        <div><dt>Data folder <span class="ja" lang="ja">データフォルダー</span></dt>
          <dd id="status-folder" class="path"></dd></div>
      </dl>
    </section>

    <section id="write-access" class="card" aria-labelledby="write-access-heading">
      <h2 id="write-access-heading">Write access <span class="ja" lang="ja">書き込みアクセス</span></h2>
      <p id="write-access-state" class="bilingual"></p>
      <p id="write-access-help" class="bilingual" hidden>
        <span class="en">To make changes, choose “Set Up Write Access…” in the Pelmora app’s status window.</span>
        <span class="ja" lang="ja">変更するには、Pelmora アプリの状態ウィンドウで「Set Up Write Access…」を選んでください。</span>
      </p>
    </section>

    <section id="settings" class="card" aria-labelledby="settings-heading">
      <h2 id="settings-heading">Settings <span class="ja" lang="ja">設定</span></h2>
      <form id="settings-form" novalidate>
        <p id="settings-locked" class="bilingual note" hidden>
          <span class="en">Read only: write access is not set up.</span>
          <span class="ja" lang="ja">読み取り専用です。書き込みアクセスが設定されていません。</span>
        </p>
        <fieldset id="settings-fields">
          <legend class="visually-hidden">Instance settings / インスタンスの設定</legend>
          <label for="display-name">Display name <span class="ja" lang="ja">表示名</span></label>
          <input id="display-name" name="display_name" type="text" maxlength="100" autocomplete="off"
                 spellcheck="false">
          <label for="note">Note <span class="ja" lang="ja">メモ</span></label>
          <textarea id="note" name="note" rows="4" maxlength="2000"></textarea>
          <label for="passphrase">Passphrase <span class="ja" lang="ja">パスフレーズ</span></label>
          <input id="passphrase" name="passphrase" type="password" autocomplete="current-password"
                 aria-describedby="passphrase-help">
          <p id="passphrase-help" class="bilingual hint">
            <span class="en">The passphrase chosen when write access was set up. It is not kept by this page.</span>
            <span class="ja" lang="ja">書き込みアクセスの設定時に決めたパスフレーズです。このページには保存されません。</span>
          </p>
          <div class="actions">
            <button id="save" type="submit">Save <span class="ja" lang="ja">保存</span></button>
          </div>
        </fieldset>
        <p id="save-outcome" class="bilingual outcome" role="status" aria-live="polite"></p>
      </form>
    </section>

    <section id="log-section" class="card" aria-labelledby="log-heading">
      <h2 id="log-heading">Recent log <span class="ja" lang="ja">最近のログ</span></h2>
      <pre id="log" tabindex="0" aria-labelledby="log-heading"></pre>
    </section>
  </div>
</main>
</body>
</html>
)HTML";

}  // namespace

// A const at namespace scope has internal linkage unless it is declared extern, which is why the
// word stands here beside an initializer. Colours are custom properties, and the dark block
// redefines them, so a new colour needs a value in both places. The [hidden] rule needs its
// !important because classes such as .bilingual and .facts set display themselves, and the script
// hides elements through that attribute alone. An outcome with an empty data-tone, as while
// saving, matches neither the ok nor the bad rule and keeps the neutral background. At 36rem and
// below, the 14rem label column is dropped and each value goes under its label.
extern const std::string_view kControlCenterStyle = R"CSS(
:root {
  color-scheme: light dark;
  --bg: #f5f6f8; --card: #ffffff; --text: #1d2330; --muted: #5b6475; --line: #dde1e8;
  --accent: #2f5fb3; --accent-text: #ffffff; --focus: #2f5fb3;
  --ok-bg: #e7f4ec; --ok-text: #1d6b3a; --bad-bg: #fcebea; --bad-text: #9b2420;
  --input: #ffffff; --code: #f0f2f5;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #15181e; --card: #1e222a; --text: #e4e7ed; --muted: #9aa3b2; --line: #323844;
    --accent: #6f9be8; --accent-text: #0f1420; --focus: #8fb3f0;
    --ok-bg: #173324; --ok-text: #8fd9a8; --bad-bg: #3a1d1c; --bad-text: #f2a19c;
    --input: #161a20; --code: #161a20;
  }
}
* { box-sizing: border-box; }
[hidden] { display: none !important; }
html { background: var(--bg); color: var(--text); }
body {
  margin: 0; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", "Noto Sans", "Noto Sans CJK JP", sans-serif;
}
.wrap { max-width: 48rem; margin: 0 auto; padding: 0 1.25rem; }
.masthead { background: var(--card); border-bottom: 1px solid var(--line); }
h1 { font-size: 1.35rem; font-weight: 600; margin: 0; padding: 1.1rem 0; }
h2 { font-size: 1.05rem; font-weight: 600; margin: 0 0 .75rem; }
.ja { color: var(--muted); font-weight: 400; }
h1 .ja, h2 .ja, dt .ja, label .ja, button .ja { margin-left: .4em; font-size: .9em; }
button .ja { color: inherit; }
#main { padding-top: 1.5rem; padding-bottom: 3rem; }
p { margin: 0; }
p + p, p.ja { margin-top: .15rem; }
.bilingual > span { display: block; }
.bilingual > .ja { margin-top: .15rem; }
.card > .bilingual + .bilingual { margin-top: .6rem; }
.card {
  background: var(--card); border: 1px solid var(--line); border-radius: 10px;
  padding: 1.1rem 1.25rem 1.25rem; margin-bottom: 1rem;
}
.banner {
  background: var(--bad-bg); color: var(--bad-text); border-radius: 10px;
  padding: .8rem 1.1rem; margin-bottom: 1rem; font-weight: 500;
}
.banner .ja { color: inherit; opacity: .85; }
/* What is still shown of a stopped core is its last known state. */
[data-core-stopped] #signed-in { opacity: .7; }
.facts { display: grid; gap: .55rem; margin: 0; }
.facts > div { display: grid; grid-template-columns: 14rem 1fr; gap: 1rem; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
dd .ja { margin-left: .6em; }
.path { font-family: ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", monospace; font-size: .9em; }
fieldset { border: 0; margin: 0; padding: 0; min-width: 0; display: grid; gap: .35rem; }
fieldset:disabled { opacity: .6; }
label { font-weight: 500; margin-top: .6rem; }
label:first-of-type { margin-top: 0; }
input, textarea {
  font: inherit; color: var(--text); background: var(--input); width: 100%;
  border: 1px solid var(--line); border-radius: 6px; padding: .45rem .6rem;
}
textarea { resize: vertical; min-height: 5rem; }
.hint { font-size: .88em; color: var(--muted); }
.note { background: var(--code); border-radius: 6px; padding: .55rem .75rem; margin-bottom: .9rem; }
.actions { margin-top: .9rem; }
button {
  font: inherit; font-weight: 600; color: var(--accent-text); background: var(--accent);
  border: 0; border-radius: 6px; padding: .5rem 1.2rem; cursor: pointer;
}
button:disabled { cursor: default; }
:focus-visible { outline: 3px solid var(--focus); outline-offset: 2px; }
input:focus-visible, textarea:focus-visible { outline-offset: 0; }
.outcome { margin-top: 1rem; border-radius: 6px; padding: .6rem .8rem; background: var(--code); }
/* Kept in the layout while empty: a live region that appears with its first message may not be read. */
.outcome:empty { padding: 0; margin: 0; }
.outcome[data-tone="ok"] { background: var(--ok-bg); color: var(--ok-text); }
.outcome[data-tone="bad"] { background: var(--bad-bg); color: var(--bad-text); }
.outcome[data-tone] .ja { color: inherit; opacity: .85; }
pre {
  margin: 0; padding: .75rem; background: var(--code); border-radius: 6px; max-height: 22rem; overflow: auto;
  font: .8rem/1.45 ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", monospace; white-space: pre-wrap;
  overflow-wrap: anywhere;
}
.visually-hidden {
  position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); white-space: nowrap;
}
@media (max-width: 36rem) {
  .wrap { padding: 0 .8rem; }
  .facts > div { grid-template-columns: 1fr; gap: 0; }
  h1 .ja { display: block; margin-left: 0; }
}
)CSS";

// Answers to status requests go through apply(). No answer shows the banner and keeps polling, so
// the page recovers by itself. A 401 signs out and stops the timer, so polling doesn't resume by
// itself, and any status other than 200 or 401 leaves the view as it is and tries again.
// schedule() clears the old timer first, so at most one is pending. fill() skips a field that was
// edited or has the focus, so a refresh doesn't overwrite typing. uptime() shows two units at
// most: 90061 seconds gives "1 day 1 hour", and 86400 gives "1 day", as a zero second unit is
// dropped.
extern const std::string_view kControlCenterScript = R"JS(
"use strict";
(() => {
  // Often enough that a stopped core is noticed soon, seldom enough to stay out of the core's log.
  const refreshInterval = 3000;
  const byId = (id) => document.getElementById(id);
  // The script runs from the head, so that its requests overlap the reading of the document; the
  // elements are looked up once it is read.
  let form, fields, passphrase, outcome, editable;
  // Fields the user has changed since they were last filled: a refresh leaves those alone.
  const edited = new Set();
  let timer = 0;
  let logText = null;

  function say(element, english, japanese) {
    const en = document.createElement("span");
    en.className = "en";
    en.textContent = english;
    const ja = document.createElement("span");
    ja.className = "ja";
    ja.lang = "ja";
    ja.textContent = japanese;
    element.replaceChildren(en, " ", ja);
  }

  function show(view) {
    document.body.dataset.state = view;
    for (const id of ["connecting", "signed-out", "signed-in"]) byId(id).hidden = id !== view;
  }

  function setStopped(stopped) {
    byId("stopped").hidden = !stopped;
    document.body.toggleAttribute("data-core-stopped", stopped);
  }

  // The answer's status and JSON body, or null when the core did not answer at all.
  async function call(path, body, withBody = true) {
    const options = { credentials: "same-origin", cache: "no-store", redirect: "error" };
    if (body !== undefined) {
      options.method = "POST";
      options.headers = { "Content-Type": "application/json" };
      options.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch {
      return null;
    }
    let json = null;
    try {
      if (withBody) json = await response.json();
    } catch {
      json = null;
    }
    return { status: response.status, headers: response.headers, body: json && typeof json === "object" ? json : {} };
  }

  // The code leaves the address bar and the history before anything else can see it.
  function takeCode() {
    const fragment = location.hash.slice(1);
    if (location.href.includes("#")) history.replaceState(history.state, "", location.pathname + location.search);
    const code = new URLSearchParams(fragment).get("pelmora-code");
    return code && /^[0-9a-fA-F]{64}$/.test(code) ? code : null;
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(refresh, refreshInterval);
  }

  function signOut() {
    clearTimeout(timer);
    passphrase.value = "";
    setStopped(false);
    show("signed-out");
  }

  function uptime(total) {
    const s = Math.max(0, Math.floor(Number(total) || 0));
    const d = Math.floor(s / 86400);
    const h = Math.floor((s % 86400) / 3600);
    const m = Math.floor((s % 3600) / 60);
    const parts = d ? [[d, "day", "日"], [h, "hour", "時間"]]
      : h ? [[h, "hour", "時間"], [m, "minute", "分"]]
      : m ? [[m, "minute", "分"]] : [[s, "second", "秒"]];
    const shown = parts.filter(([n], i) => i === 0 || n > 0);
    return [
      shown.map(([n, unit]) => `${n} ${unit}${n === 1 ? "" : "s"}`).join(" "),
      shown.map(([n, , ja]) => `${n}${ja}`).join(""),
    ];
  }

  function fill(settings) {
    if (!settings) return;
    for (const field of editable) {
      if (edited.has(field.id) || document.activeElement === field) continue;
      const value = settings[field.name];
      field.value = typeof value === "string" ? value : "";
    }
  }

  function render(status) {
    byId("status-version").textContent = String(status.version ?? "");
    byId("status-port").textContent = String(status.port ?? "");
    say(byId("status-uptime"), ...uptime(status.uptime_seconds));
    byId("status-folder").textContent = String(status.data_folder ?? "");

    const access = status.write_access || {};
    const provisioned = access.state === "PROVISIONED";
    const account = String(access.account ?? "");
    if (provisioned) {
      say(byId("write-access-state"), `Set up for the account ${account}.`,
        `アカウント ${account} の書き込みアクセスが設定されています。`);
    } else {
      say(byId("write-access-state"), "Not set up: this page can show the settings but not change them.",
        "設定されていません。このページでは設定を表示できますが、変更はできません。");
    }
    byId("write-access-help").hidden = provisioned;
    byId("settings-locked").hidden = provisioned;
    fields.disabled = !provisioned;

    const lines = Array.isArray(status.log) ? status.log.map(String) : [];
    const text = lines.length ? lines.join("\n") : "No log lines yet. / ログはまだありません。";
    // Rewritten only when it changed, so that a selection in it survives a refresh.
    if (text !== logText) {
      byId("log").textContent = text;
      logText = text;
    }
    fill(status.settings);
  }

  function apply(answer) {
    if (!answer) {
      setStopped(true);
      schedule();
      return;
    }
    setStopped(false);
    if (answer.status === 401) {
      signOut();
      return;
    }
    if (answer.status === 200) {
      render(answer.body);
      show("signed-in");
    }
    schedule();
  }

  async function refresh() {
    apply(await call("/instance/status"));
  }

  function report(tone, english, japanese, key) {
    outcome.dataset.tone = tone;
    outcome.dataset.outcome = key;
    say(outcome, english, japanese);
  }

  async function save(event) {
    event.preventDefault();
    const secret = passphrase.value;
    passphrase.value = "";
    if (!secret) {
      report("bad", "Enter the passphrase to save.", "保存するにはパスフレーズを入力してください。", "needs-passphrase");
      passphrase.focus();
      return;
    }
    const button = byId("save");
    button.disabled = true;
    report("", "Saving…", "保存しています…", "saving");
    const answer = await call("/instance/settings", {
      display_name: byId("display-name").value,
      note: byId("note").value,
      passphrase: secret,
    });
    button.disabled = false;
    if (!answer) {
      setStopped(true);
      report("bad", "Not saved: Pelmora Core has stopped.", "保存できませんでした。Pelmora Core が停止しています。", "stopped");
      return;
    }
    if (answer.status === 401) {
      signOut();
      return;
    }
    const reason = answer.status === 200 && answer.body.saved === true ? "saved" : String(answer.body.reason ?? "");
    switch (reason) {
      case "saved":
        edited.clear();
        fill(answer.body.settings);
        report("ok", "Settings saved.", "設定を保存しました。", reason);
        break;
      case "wrong-passphrase":
        report("bad", "The passphrase is not correct. Nothing was changed.",
          "パスフレーズが正しくありません。変更は保存されていません。", reason);
        break;
      case "locked": {
        const seconds = Number(answer.body.retry_after_seconds ?? answer.headers.get("Retry-After")) || 0;
        report("bad", `Too many wrong passphrases. Try again in ${seconds} second${seconds === 1 ? "" : "s"}.`,
          `パスフレーズの誤りが多すぎます。${seconds} 秒後にもう一度お試しください。`, reason);
        break;
      }
      case "not-provisioned":
        report("bad", "Not saved: write access is not set up. Choose “Set Up Write Access…” in the Pelmora app’s status window.",
          "保存できませんでした。書き込みアクセスが設定されていません。Pelmora アプリの状態ウィンドウで「Set Up Write Access…」を選んでください。", reason);
        break;
      case "invalid":
        report("bad", "Not saved: the display name may have at most 100 characters and the note at most 2000.",
          "保存できませんでした。表示名は 100 文字まで、メモは 2000 文字までです。", reason);
        break;
      case "busy":
        report("bad", "Pelmora Core is busy checking another passphrase. Try again in a moment.",
          "Pelmora Core は別のパスフレーズを確認しています。少し待ってからもう一度お試しください。", reason);
        break;
      default:
        report("bad", "The settings could not be saved.", "設定を保存できませんでした。", "failed");
    }
  }

  async function firstStatus() {
    const code = takeCode();
    if (code) {
      // Only the status matters here, and reading the body would cost the status request a turn.
      const answer = await call("/session/redeem", { code }, false);
      if (answer && answer.status === 401) return answer;
    }
    // Without a code the session cookie of an earlier visit may still be good.
    return call("/instance/status");
  }

  const first = firstStatus();
  const parsed = document.readyState === "loading"
    ? new Promise((resolve) => document.addEventListener("DOMContentLoaded", resolve, { once: true }))
    : Promise.resolve();
  parsed.then(async () => {
    form = byId("settings-form");
    fields = byId("settings-fields");
    passphrase = byId("passphrase");
    outcome = byId("save-outcome");
    editable = [byId("display-name"), byId("note")];
    for (const field of editable) field.addEventListener("input", () => edited.add(field.id));
    form.addEventListener("submit", save);
    apply(await first);
  });
})();
)JS";

// Takes no input and returns the same bytes on each call, whoever asks and whether or not they are
// signed in. No version, setting or log line is written into the markup here, so nothing needs
// HTML escaping. The script fetches those values later and puts them in as text or as field
// values, and it also decides which view to show. Keep it that way when adding to the page: a
// server value appended here would be parsed as markup, and the result would no longer be the same
// for every request. The caller owns the returned string.
std::string controlCenterDocument() {
    std::string document;
    // The 40 covers the tags added below: 7 bytes for the opening style tag, 9 for its closing tag
    // with the newline, 8 for the opening script tag and 10 for its closing tag with the newline,
    // 34 in all, which leaves 6 spare. The four size() calls count bytes, not characters, so the
    // Japanese text is measured at its encoded length. With this the appends below fit in one
    // allocation. The figure affects speed and not correctness: if longer tags were added and it
    // fell short, the string would grow by itself, at the cost of copying the text once more.
    document.reserve(kHead.size() + kBody.size() + kControlCenterStyle.size() + kControlCenterScript.size() +
                     40);
    // The style goes in ahead of the body, so the page is styled from its first paint and the
    // hidden views don't flash up. Nothing is added between the tags and the constant, so the
    // element's text is exactly kControlCenterStyle, including its leading newline. A
    // Content-Security-Policy hash covers exactly that text, so one computed from the constant
    // would match only as long as no space or line break is added here. The browser ends the
    // element at the first closing style tag it meets, even inside a CSS comment or string, so the
    // constant must not contain one.
    document.append(kHead).append("<style>").append(kControlCenterStyle).append("</style>\n");
    // An inline script runs as soon as the parser reaches it, and at this point the body doesn't
    // exist yet. That lets firstStatus() send its request early, but looking up an element now
    // would give null, so the script leaves that to the DOMContentLoaded handler and only then
    // applies the first answer. takeCode() also runs this early: "#pelmora-code=" with 64 hex
    // digits gives a code, with 63 it gives null, and the fragment leaves the address either way.
    // The constant must not contain a closing script tag, even in a string or comment, because the
    // HTML parser would end the script there.
    document.append("<script>").append(kControlCenterScript).append("</script>\n");
    // Has to come last, since its first line closes the head. Once the browser has read it, the
    // script finds the form and attaches save(). That method empties the passphrase field before
    // it sends anything, so each attempt needs it typed again, and an empty one is refused without
    // a request. Success needs both status 200 and saved set to true; otherwise the reason in the
    // answer picks the message, and an unknown reason falls to the general failure text. When
    // locked, the wait comes from the body and, if missing there, from the Retry-After header: 1
    // gives "1 second", 30 gives "30 seconds".
    document.append(kBody);
    return document;
}
