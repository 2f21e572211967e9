// What the Control Center page says and how it reads what it is given: no document, no network, no
// clock of its own, so that node's test runner tries every case in milliseconds.

// How long the core has run, in English and in Japanese: the two largest units that are not zero.
export function uptime(total) {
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

const text = (value) => typeof value === "string" ? value : "";

// The log's lines from the core's entries: a line as written, or a refusal with its count. Runs of the
// same refusal become one line with their count, so that they do not push the real events out of view;
// the core has already counted those it left out of its log.
export function logLines(entries) {
  const folded = [];
  for (const entry of Array.isArray(entries) ? entries : []) {
    const last = folded.at(-1);
    const count = Math.max(1, Math.floor(Number(entry?.count) || 1));
    if (typeof entry?.what !== "string") {
      folded.push(text(entry?.text));
    } else if (typeof last === "object" && last.what === entry.what && last.reason === text(entry.reason)) {
      last.count += count;
      last.time = text(entry.time);
    } else {
      folded.push({ time: text(entry.time), what: entry.what, reason: text(entry.reason), count });
    }
  }
  return folded.map((entry) => {
    if (typeof entry === "string") return entry;
    const reason = entry.reason ? `: ${entry.reason}` : "";
    const times = entry.count > 1 ? ` (${entry.count} times / ${entry.count} 回)` : "";
    return `${entry.time} core: ${entry.what}${reason}${times}`;
  });
}

// Characters as the core counts them: code points, so that a name in any script has the same room.
export const characters = (value) => [...value].length;

// A field's text cut to its limit of characters as typing past it would be: what went beyond it is
// dropped just before the caret, where it was typed or pasted. The caret stays after what was kept.
export function withinLimit(value, caret, limit) {
  const surplus = characters(value) - limit;
  if (surplus <= 0) return { value, caret };
  const before = [...value.slice(0, caret)];
  const kept = before.slice(0, Math.max(0, before.length - surplus)).join("");
  const after = [...value.slice(caret)];
  const rest = after.slice(0, Math.max(0, after.length - Math.max(0, surplus - before.length))).join("");
  return { value: kept + rest, caret: kept.length };
}

// What a field with a limit of characters says while it is typed in: its count always, and words only near
// the limit (from nine tenths of it), at it, or once text beyond it was cut, each said by its key once.
export function limitText(count, limit, cut) {
  const counter = `${count} / ${limit}`;
  if (cut) {
    return { counter, key: "cut", words: [`The text was cut to ${limit} characters.`, `テキストを ${limit} 文字に切り詰めました。`] };
  }
  if (count >= limit) {
    return { counter, key: "full", words: [`At the limit of ${limit} characters.`, `上限の ${limit} 文字に達しました。`] };
  }
  if (count >= Math.ceil(limit * 0.9)) {
    return { counter, key: "near", words: [`Close to the limit of ${limit} characters.`, `上限の ${limit} 文字に近づいています。`] };
  }
  return { counter, key: "", words: null };
}

// The session code in the address's fragment, or null.
export function codeIn(fragment) {
  const code = new URLSearchParams(fragment).get("pelmora-code");
  return code && /^[0-9a-fA-F]{64}$/.test(code) ? code : null;
}

export const isSession = (value) => typeof value === "string" && /^[0-9a-f]{64}$/.test(value);

// The write access as the page says it, with when it was set up in the reader's own language's format
// and the same fingerprint as the app showed.
export function writeAccessText(access) {
  const account = String(access?.account ?? "");
  if (access?.state !== "PROVISIONED") {
    return ["Not set up: this page can show the settings but not change them.",
      "設定されていません。このページでは設定を表示できますが、変更はできません。"];
  }
  const setUp = new Date(String(access.set_up_at ?? ""));
  const fingerprint = /^[0-9a-f]{16}$/.test(access.fingerprint) ? access.fingerprint : "";
  const when = (locale) => Number.isNaN(setUp.getTime()) ? ""
    : setUp.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
  return [
    `Set up for the account ${account}` + (when("en") ? ` on ${when("en")}` : "") + "." +
      (fingerprint ? ` Fingerprint ${fingerprint}.` : ""),
    `アカウント ${account} の書き込みアクセスが` + (when("ja") ? `${when("ja")} に` : "") + "設定されています。" +
      (fingerprint ? `フィンガープリント ${fingerprint}。` : ""),
  ];
}

// What the page says of a file of the user's that the core found at start but could not read: the
// settings or the write-access credential, kept aside under a name that says so or left where it was.
// Null when there is nothing to say.
const unreadableTexts = {
  "settings kept-aside": (path) => [
    `The saved settings could not be read, so they are not shown here. The file was kept as ${path}; ` +
      "saving writes new settings and leaves that file alone.",
    `保存されていた設定を読み取れなかったため、ここには表示していません。そのファイルは ${path} として残してあります。` +
      "保存すると新しい設定が書き込まれ、そのファイルはそのまま残ります。",
  ],
  "settings left-in-place": (path) => [
    `The saved settings in ${path} could not be read, so they are not shown here. Saving is off so that ` +
      "they are not replaced: repair or move the file, then restart Pelmora.",
    `${path} に保存されていた設定を読み取れなかったため、ここには表示していません。置き換えないよう、保存はできません。` +
      "ファイルを直すか移動してから、Pelmora を再起動してください。",
  ],
  "credential kept-aside": (path) => [
    `The stored write-access credential could not be read; it was kept as ${path}. Set up write access ` +
      "again in the Pelmora app.",
    `保存されていた書き込みアクセスの資格情報を読み取れませんでした。${path} として残してあります。` +
      "Pelmora アプリで書き込みアクセスをもう一度設定してください。",
  ],
  "credential left-in-place": (path) => [
    `The stored write-access credential in ${path} could not be read. Write access is off until Pelmora ` +
      "Core can read it when it starts again, or until write access is set up again.",
    `${path} の書き込みアクセスの資格情報を読み取れませんでした。Pelmora Core が次の起動時に読み取れるか、` +
      "書き込みアクセスをもう一度設定するまで、書き込みアクセスは使えません。",
  ],
};

export function unreadableText(file, unreadable) {
  const key = `${file} ${unreadable?.state}`;
  const path = text(unreadable?.path);
  return Object.hasOwn(unreadableTexts, key) && path ? unreadableTexts[key](path) : null;
}

// The seconds left of a passphrase wait, as shown while they pass.
export const retryText = (left) =>
  [`Try again in ${left} second${left === 1 ? "" : "s"}.`, `${left} 秒後にもう一度お試しください。`];

// What a save's answer tells the user, by the core's reason: its key, its tone and its words; a reason the
// page does not know is a failure.
const saveOutcomes = {
  "saved": ["ok", "Settings saved.", "設定を保存しました。"],
  "wrong-passphrase": ["bad", "The passphrase is not correct. Nothing was changed.",
    "パスフレーズが正しくありません。変更は保存されていません。"],
  "locked": ["bad", "Too many wrong passphrases. Save works again once the wait below is over.",
    "パスフレーズの誤りが多すぎます。下の待ち時間が終わると、もう一度保存できます。"],
  "not-provisioned": ["bad",
    "Not saved: write access is not set up. Choose “Set Up Write Access…” in the Pelmora app’s status window.",
    "保存できませんでした。書き込みアクセスが設定されていません。Pelmora アプリの状態ウィンドウで「Set Up Write Access…」を選んでください。"],
  "invalid": ["bad", "Not saved: the display name may have at most 100 characters and the note at most 2000.",
    "保存できませんでした。表示名は 100 文字まで、メモは 2000 文字までです。"],
  "head-too-large": ["bad", "Not saved: your browser sends too many cookies for 127.0.0.1.",
    "保存できませんでした。ブラウザーが 127.0.0.1 に送る Cookie が多すぎます。"],
  "busy": ["bad", "Pelmora Core is busy checking another passphrase. Try again in a moment.",
    "Pelmora Core は別のパスフレーズを確認しています。少し待ってからもう一度お試しください。"],
  "no-space": ["bad", "Not saved: there is no space left on the disk. Nothing was changed.",
    "保存できませんでした。ディスクの空き容量がありません。何も変更されていません。"],
  "settings-unreadable": ["bad",
    "Not saved: the settings file that could not be read is still in place, and saving would replace it.",
    "保存できませんでした。読み取れなかった設定ファイルがそのまま残っており、保存するとそれを置き換えてしまいます。"],
  "failed": ["bad", "The settings could not be saved.", "設定を保存できませんでした。"],
};

export function saveOutcome(status, body) {
  const reason = status === 200 && body?.saved === true ? "saved" : String(body?.reason ?? "");
  const key = Object.hasOwn(saveOutcomes, reason) ? reason : "failed";
  const [tone, english, japanese] = saveOutcomes[key];
  return { key, tone, english, japanese };
}
