// The build puts this module inside the page's script, which the page then fetches alone.
import {
  characters, codeIn, isSession, limitText, logLines, retryText, saveOutcome, unreadableText, uptime, withinLimit,
  writeAccessText,
} from "./control-center-text.js";

// Often enough that a stopped core is noticed soon, seldom enough to stay out of the core's log.
const refreshInterval = 3000;
// Long enough for a screen reader to have heard the outcome empty before it is told the same words again.
const retellDelay = 150;
const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
const byId = (id) => document.getElementById(id);
// A module script runs once the document is read, before anything else of the page's: every element is
// there, also for a message from another tab that arrives at once.
const form = byId("settings-form");
const fields = byId("settings-fields");
const passphrase = byId("passphrase");
const outcome = byId("save-outcome");
const editable = [byId("display-name"), byId("note")];
const log = byId("log");
// Fields the user has changed since they were last filled: a refresh leaves those alone.
const edited = new Set();
let timer = 0;
let retryTimer = 0;
let retellTimer = 0;
let logText = null;
let followLog = true;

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

// A file that the core could not read, said while there is one; rewritten only when it changed, so that
// a selection of its path survives a refresh.
function sayUnreadable(element, said) {
  element.hidden = !said;
  if (said && element.textContent !== said.join(" ")) say(element, ...said);
}

function show(view) {
  document.body.dataset.state = view;
  for (const id of ["connecting", "signed-out", "signed-in", "elsewhere"]) byId(id).hidden = id !== view;
}

// A host without a display has no app to point to: the page names the commands to run on the server.
function setHostHeadless(headless) {
  document.body.toggleAttribute("data-host-headless", headless === true);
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

// The session lives in this tab's history entry, with the start of the core that opened it: a reload
// keeps it, and no other tab, nor another program's page at this origin, has it. (The core clears the
// origin's storage at every opening of the page, against what another program left there.)
const sessionKey = "pelmora-session";
const instanceKey = "pelmora-instance";
const stored = (key) => {
  const value = history.state?.[key];
  return typeof value === "string" ? value : null;
};
const session = () => stored(sessionKey);
function keepState(state) {
  history.replaceState(state, "", location.pathname + location.search);
}
function keepSession(value, instance) {
  if (!isSession(value) || typeof instance !== "string") return;
  keepState({ ...history.state, [sessionKey]: value, [instanceKey]: instance });
}
function forgetSession() {
  const rest = { ...history.state };
  delete rest[sessionKey];
  delete rest[instanceKey];
  keepState(rest);
}

// Asked as soon as the page can: the rest of this script is set up while the core answers.
const firstAnswer = firstStatus();

// The page registers no service worker; one that another program at this origin registered goes.
navigator.serviceWorker?.getRegistrations()
  .then((registrations) => registrations.forEach((registration) => registration.unregister()))
  .catch(() => {});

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
  if (location.href.includes("#")) keepState(history.state);
  return codeIn(fragment);
}

// Whether this tab is the one in use is the core's to say: it hands out the sessions, in the order of the
// openings, and no page at the origin can forge its answer. A tab that a newer one took over from stops
// and points to it, so that the tabs of every reopen do not all go on asking the core.
let handedOver = false;
function handOver() {
  handedOver = true;
  clearTimeout(timer);
  clearInterval(retryTimer);
  setStopped(false);
  byId("too-many-cookies").hidden = true;
  show("elsewhere");
}

function schedule() {
  clearTimeout(timer);
  if (!handedOver && !ended) timer = setTimeout(refresh, refreshInterval);
}

async function signOut() {
  clearTimeout(timer);
  forgetSession();
  passphrase.value = "";
  setStopped(false);
  // Asked without a session, before the view is shown: its words depend on the answer.
  const host = await call("/host");
  if (host?.status === 200) setHostHeadless(host.body.headless);
  show("signed-out");
}

// The core that signed this tab in is gone: nothing answers, or another core (or another program) does.
// The page stops asking, forgets its session and says how to open the Control Center again; it never
// reloads itself, which would load whatever now holds the port.
let ended = false;
function endSession() {
  ended = true;
  clearTimeout(timer);
  clearInterval(retryTimer);
  forgetSession();
  passphrase.value = "";
  fields.disabled = true;
  byId("retry-wait").hidden = true;
  setStopped(true);
  if (document.body.dataset.state === "connecting") show("signed-out");
}

// A field's count as it stands, and in words, in a polite live region, only what changed since: near the
// limit, at it, or that text beyond it was cut. So a screen reader hears it then, not at every key.
function showLimit(field, cut = false) {
  const { counter, key, words } = limitText(characters(field.value), Number(field.dataset.maxCharacters), cut);
  byId(`${field.id}-count`).textContent = counter;
  const notice = byId(`${field.id}-limit`);
  if (notice.dataset.notice === key) return;
  notice.dataset.notice = key;
  if (words) say(notice, ...words);
  else notice.replaceChildren();
}

function fill(settings) {
  if (!settings) return;
  for (const field of editable) {
    if (edited.has(field.id) || document.activeElement === field) continue;
    const value = typeof settings[field.name] === "string" ? settings[field.name] : "";
    if (field.value === value) continue;
    field.value = value;
    showLimit(field);
  }
}

function render(status) {
  byId("status-version").textContent = String(status.version ?? "");
  byId("status-port").textContent = String(status.port ?? "");
  say(byId("status-uptime"), ...uptime(status.uptime_seconds));
  byId("status-folder").textContent = String(status.data_folder ?? "");

  setHostHeadless(status.host?.headless);
  const provisioned = status.write_access?.state === "PROVISIONED";
  say(byId("write-access-state"), ...writeAccessText(status.write_access));
  byId("write-access-help").hidden = provisioned;
  byId("settings-locked").hidden = provisioned;
  sayUnreadable(byId("credential-unreadable"), unreadableText("credential", status.write_access?.unreadable_credential));
  sayUnreadable(byId("settings-unreadable"), unreadableText("settings", status.unreadable_settings));
  // A file left where it was would be replaced by a save.
  fields.disabled = !provisioned || status.unreadable_settings?.state === "left-in-place";

  const lines = logLines(status.log);
  const text = lines.length ? lines.join("\n") : "No log lines yet. / ログはまだありません。";
  // Rewritten only when it changed, so that a selection in it survives a refresh.
  if (text !== logText) {
    log.textContent = text;
    logText = text;
  }
  fill(status.settings);
}

// The newest lines stay in view, unless the reader has scrolled back to older ones. Both are read from
// the layout only once the browser has it for its next frame, and not in the task that changed the
// page, which would make it lay the page out then and there.
log.addEventListener("scroll", () => {
  followLog = log.scrollHeight - log.scrollTop - log.clientHeight < 8;
}, { passive: true });
function keepLogAtEnd() {
  requestAnimationFrame(() => {
    if (followLog) log.scrollTop = log.scrollHeight;
  });
}

function apply(answer) {
  // An answer to a request made before another tab took over, or after the core went, changes nothing.
  if (handedOver || ended) return;
  if (!answer) {
    endSession();
    return;
  }
  setStopped(false);
  setTooManyCookies(answer.status === 431);
  if (answer.status === 401) {
    signOut();
    return;
  }
  if (answer.status === 200 && answer.body.instance !== stored(instanceKey)) {
    endSession();
    return;
  }
  if (answer.status === 200 && answer.body.in_use === false) {
    handOver();
    return;
  }
  if (answer.status === 200) {
    render(answer.body);
    show("signed-in");
    keepLogAtEnd();
  }
  schedule();
}

async function refresh() {
  apply(await call("/instance/status"));
}

// Every outcome is told and brought into view: it stands below the form, which a short window cuts off.
function report(tone, english, japanese, key) {
  clearTimeout(retellTimer);
  const tell = () => {
    outcome.dataset.tone = tone;
    outcome.dataset.outcome = key;
    say(outcome, english, japanese);
    outcome.scrollIntoView({ block: "nearest", behavior: reducedMotion.matches ? "auto" : "smooth" });
  };
  if (outcome.textContent !== `${english} ${japanese}`) {
    tell();
    return;
  }
  // A live region given the words it already holds says nothing: emptied first, it is heard again.
  outcome.replaceChildren();
  retellTimer = setTimeout(tell, retellDelay);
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
  byId("retry-wait").hidden = true;
  if (!answer) {
    endSession();
    report("bad", "Not saved: Pelmora Core has stopped.", "保存できませんでした。Pelmora Core が停止しています。", "stopped");
    return;
  }
  if (answer.status === 401) {
    signOut();
    return;
  }
  const { key, tone, english, japanese } = saveOutcome(answer.status, answer.body);
  report(tone, english, japanese, key);
  if (key === "saved") {
    edited.clear();
    fill(answer.body.settings);
  } else if (key === "locked") {
    waitToRetry(Number(answer.body.retry_after_seconds ?? answer.headers.get("Retry-After")) || 0);
  } else if (key === "head-too-large") {
    setTooManyCookies(true);
  }
}

// Save stays off until the core takes a passphrase again; the seconds left are shown as they pass, apart
// from the announced outcome, so that a screen reader is not told each second.
function waitToRetry(seconds) {
  clearInterval(retryTimer);
  const button = byId("save");
  const wait = byId("retry-wait");
  const until = Date.now() + seconds * 1000;
  const tick = () => {
    const left = Math.ceil((until - Date.now()) / 1000);
    if (left <= 0) {
      clearInterval(retryTimer);
      button.disabled = false;
      wait.hidden = true;
      report("", "The wait is over: you can try the passphrase again.",
        "待ち時間が終わりました。もう一度パスフレーズを入力できます。", "unlocked");
      return;
    }
    button.disabled = true;
    wait.hidden = false;
    say(wait, ...retryText(left));
  };
  tick();
  retryTimer = setInterval(tick, 250);
}

async function firstStatus() {
  const code = takeCode();
  if (code) {
    const answer = await call("/session/redeem", { code });
    // The sign-in's answer holds the status as the new session sees it: nothing more to ask.
    if (answer?.status === 200) {
      keepSession(answer.body.session, answer.body.instance);
      return answer;
    }
    // A used code (a page opened again from the history) still leaves the session it opened.
    if (answer && answer.status !== 401) return answer;
  }
  // Without a fresh code, the session of an earlier visit may still be good: the tab, reloaded or
  // opened again from its history, is the one in use again.
  if (session()) {
    const resumed = await call("/session/resume", {});
    if (!resumed || resumed.status !== 200) return resumed;
  }
  return call("/instance/status");
}

// The display name and the note hold as many characters as the core takes, counted as the core counts
// them; the browser's maxlength would count UTF-16 units, which halves the room of many scripts.
for (const field of editable) {
  showLimit(field);
  field.addEventListener("input", () => {
    edited.add(field.id);
    const limit = Number(field.dataset.maxCharacters);
    const cut = characters(field.value) > limit;
    if (cut) {
      const { value, caret } = withinLimit(field.value, field.selectionEnd ?? field.value.length, limit);
      field.value = value;
      field.setSelectionRange(caret, caret);
    }
    showLimit(field, cut);
  });
}
form.addEventListener("submit", save);
apply(await firstAnswer);
