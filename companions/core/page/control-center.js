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

  // The core refuses requests whose head is too large, which cookies of other programs make it.
  function setTooManyCookies(tooMany) {
    byId("too-many-cookies").hidden = !tooMany;
    if (tooMany && document.body.dataset.state === "connecting") show("signed-out");
  }

  // The session lives in this tab only: other ports of 127.0.0.1 receive the cookie, never this header.
  const sessionKey = "pelmora-session";
  function session() {
    try {
      return sessionStorage.getItem(sessionKey);
    } catch {
      return null;
    }
  }
  function keepSession(value) {
    try {
      if (typeof value === "string" && /^[0-9a-f]{64}$/.test(value)) sessionStorage.setItem(sessionKey, value);
    } catch {
      // Without storage the cookie still carries the session where the core accepts it.
    }
  }

  // The answer's status and JSON body, or null when the core did not answer at all.
  async function call(path, body) {
    const options = { credentials: "same-origin", cache: "no-store", redirect: "error", headers: {} };
    const current = session();
    if (current) options.headers["X-Pelmora-Page-Session"] = current;
    if (body !== undefined) {
      options.method = "POST";
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch {
      return null;
    }
    let json;
    try {
      json = await response.json();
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
    setTooManyCookies(answer.status === 431);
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
      case "head-too-large":
        setTooManyCookies(true);
        report("bad", "Not saved: your browser sends too many cookies for 127.0.0.1.",
          "保存できませんでした。ブラウザーが 127.0.0.1 に送る Cookie が多すぎます。", reason);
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
      const answer = await call("/session/redeem", { code });
      if (answer && answer.status === 200) keepSession(answer.body.session);
      if (answer && answer.status !== 200) return answer;
    }
    // Without a code the session of an earlier visit may still be good.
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
