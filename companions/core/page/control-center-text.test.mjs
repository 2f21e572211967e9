// What the Control Center page says and how it reads what it is given, in node: node --test.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  characters, codeIn, isSession, limitText, logLines, retryText, saveOutcome, unreadableText, uptime, withinLimit,
  writeAccessText,
} from "./control-center-text.js";

test("uptime: the two largest units that are not zero, in both languages", () => {
  const cases = [
    [0, "0 seconds", "0秒"], [1, "1 second", "1秒"], [59, "59 seconds", "59秒"],
    [60, "1 minute", "1分"], [61, "1 minute", "1分"], [3599, "59 minutes", "59分"],
    [3600, "1 hour", "1時間"], [3660, "1 hour 1 minute", "1時間1分"], [7322, "2 hours 2 minutes", "2時間2分"],
    [86400, "1 day", "1日"], [90000, "1 day 1 hour", "1日1時間"], [86400 * 3 + 59, "3 days", "3日"],
    [-5, "0 seconds", "0秒"], ["12.9", "12 seconds", "12秒"], [undefined, "0 seconds", "0秒"], ["x", "0 seconds", "0秒"],
  ];
  for (const [total, english, japanese] of cases) assert.deepEqual(uptime(total), [english, japanese], String(total));
});

test("log: lines as written, runs of the same refusal as one line with their count", () => {
  const refusal = (time, what, count, reason) => ({ time, what, count, ...(reason ? { reason } : {}) });
  const cases = [
    ["nothing", [], []],
    ["not a list", { text: "x" }, []],
    ["events stay as they are", [{ text: "t1 core: started" }, { text: "odd line" }], ["t1 core: started", "odd line"]],
    ["one refusal", [refusal("t1", "refused a request for another host name", 1)],
      ["t1 core: refused a request for another host name"]],
    ["folded by the core already", [refusal("t1", "closed a connection", 3)], ["t1 core: closed a connection (3 times / 3 回)"]],
    ["a run, with the last one's time",
      [refusal("t1", "refused a request", 41), refusal("t2", "refused a request", 1), refusal("t3", "refused a request", 2)],
      ["t3 core: refused a request (44 times / 44 回)"]],
    ["with a reason", [refusal("t1", "refused a settings change", 1, "wrong passphrase"),
      refusal("t2", "refused a settings change", 1, "wrong passphrase")],
    ["t2 core: refused a settings change: wrong passphrase (2 times / 2 回)"]],
    ["another reason is another run", [refusal("t1", "refused a settings change", 1, "wrong passphrase"),
      refusal("t2", "refused a settings change", 1, "too many wrong passphrases")],
    ["t1 core: refused a settings change: wrong passphrase", "t2 core: refused a settings change: too many wrong passphrases"]],
    ["an event ends a run", [refusal("t1", "refused a request", 1), { text: "t2 core: saved" }, refusal("t3", "refused a request", 1)],
      ["t1 core: refused a request", "t2 core: saved", "t3 core: refused a request"]],
    ["a count that is not one counts once", [refusal("t1", "dropped x", "many"), refusal("t2", "dropped x", -4)],
      ["t2 core: dropped x (2 times / 2 回)"]],
    ["entries of no kind are empty lines", [null, 7, { what: 3 }], ["", "", ""]],
  ];
  for (const [name, entries, lines] of cases) assert.deepEqual(logLines(entries), lines, name);
});

test("characters are code points, as the core counts them", () => {
  const cases = [["", 0], ["abc", 3], ["表示名", 3], ["😀", 1], ["a😀b", 3], ["e\u0301", 2], ["😀".repeat(100), 100]];
  for (const [text, count] of cases) assert.equal(characters(text), count, text);
});

test("a text past its limit loses what went beyond it just before the caret", () => {
  const face = "😀";
  const cases = [
    ["within the limit", "abc", 3, 5, { value: "abc", caret: 3 }],
    ["typed at the end", "abcdef", 6, 5, { value: "abcde", caret: 5 }],
    ["pasted in the middle", "ab123cd", 5, 5, { value: "ab1cd", caret: 3 }],
    ["a face is one character", face.repeat(100) + "x", 201, 100, { value: face.repeat(100), caret: 200 }],
    ["a face typed past the limit", "a".repeat(100) + face, 102, 100, { value: "a".repeat(100), caret: 100 }],
    ["faces are never cut in half", face.repeat(3), 6, 2, { value: face.repeat(2), caret: 4 }],
    ["more beyond than before the caret", "abcdef", 1, 2, { value: "bc", caret: 0 }],
  ];
  for (const [name, value, caret, limit, expected] of cases) {
    const clipped = withinLimit(value, caret, limit);
    assert.deepEqual(clipped, expected, name);
    assert.ok(characters(clipped.value) <= limit, name);
  }
});

test("a field's count, and its words only from nine tenths of its limit on, or once text was cut", () => {
  const cases = [
    [0, 100, false, "0 / 100", "", null],
    [89, 100, false, "89 / 100", "", null],
    [90, 100, false, "90 / 100", "near", ["Close to the limit of 100 characters.", "上限の 100 文字に近づいています。"]],
    [99, 100, false, "99 / 100", "near", ["Close to the limit of 100 characters.", "上限の 100 文字に近づいています。"]],
    [100, 100, false, "100 / 100", "full", ["At the limit of 100 characters.", "上限の 100 文字に達しました。"]],
    [100, 100, true, "100 / 100", "cut", ["The text was cut to 100 characters.", "テキストを 100 文字に切り詰めました。"]],
    [1799, 2000, false, "1799 / 2000", "", null],
    [1800, 2000, false, "1800 / 2000", "near", ["Close to the limit of 2000 characters.", "上限の 2000 文字に近づいています。"]],
    [2000, 2000, true, "2000 / 2000", "cut", ["The text was cut to 2000 characters.", "テキストを 2000 文字に切り詰めました。"]],
  ];
  for (const [count, limit, cut, counter, key, words] of cases) {
    assert.deepEqual(limitText(count, limit, cut), { counter, key, words }, `${count} / ${limit} ${cut}`);
  }
});

test("the code is 64 hex digits in the fragment, the session 64 lower-case ones", () => {
  const code = "ab".repeat(32);
  const cases = [
    [`pelmora-code=${code}`, code], [`pelmora-code=${code.toUpperCase()}`, code.toUpperCase()],
    [`x=1&pelmora-code=${code}`, code], [`pelmora-code=${code}0`, null], [`pelmora-code=${"g".repeat(64)}`, null],
    ["", null], [code, null],
  ];
  for (const [fragment, expected] of cases) assert.equal(codeIn(fragment), expected, fragment);
  for (const [value, expected] of [[code, true], [code.toUpperCase(), false], [code.slice(1), false], [null, false],
    [64, false]]) {
    assert.equal(isSession(value), expected, String(value));
  }
});

test("write access: when and which credential, or that there is none", () => {
  assert.deepEqual(writeAccessText({ state: "UNPROVISIONED", account: "ann" }),
    ["Not set up: this page can show the settings but not change them.",
      "設定されていません。このページでは設定を表示できますが、変更はできません。"]);
  const [english, japanese] = writeAccessText({
    state: "PROVISIONED", account: "ann", fingerprint: "0123456789abcdef", set_up_at: "2026-03-04T05:06:07Z",
  });
  assert.match(english, /^Set up for the account ann on .*2026.*\. Fingerprint 0123456789abcdef\.$/);
  assert.match(japanese, /^アカウント ann の書き込みアクセスが.*2026.* に設定されています。フィンガープリント 0123456789abcdef。$/);
  // What cannot be read is left out rather than shown wrong.
  assert.deepEqual(writeAccessText({ state: "PROVISIONED", account: "ann", fingerprint: "<b>", set_up_at: "never" }),
    ["Set up for the account ann.", "アカウント ann の書き込みアクセスが設定されています。"]);
});

test("the seconds left of a wait", () => {
  assert.deepEqual(retryText(1), ["Try again in 1 second.", "1 秒後にもう一度お試しください。"]);
  assert.deepEqual(retryText(900), ["Try again in 900 seconds.", "900 秒後にもう一度お試しください。"]);
});

test("a save's answer, by the core's reason", () => {
  const cases = [
    [200, { saved: true }, "saved", "ok", "Settings saved."],
    [200, { saved: false }, "failed", "bad", "The settings could not be saved."],
    [403, { reason: "wrong-passphrase" }, "wrong-passphrase", "bad", "The passphrase is not correct. Nothing was changed."],
    [429, { reason: "locked" }, "locked", "bad", "Too many wrong passphrases. Save works again once the wait below is over."],
    [409, { reason: "not-provisioned" }, "not-provisioned", "bad", /^Not saved: write access is not set up\./],
    [400, { reason: "invalid" }, "invalid", "bad", /at most 100 characters and the note at most 2000\.$/],
    [431, { reason: "head-too-large" }, "head-too-large", "bad", "Not saved: your browser sends too many cookies for 127.0.0.1."],
    [503, { reason: "busy" }, "busy", "bad", /^Pelmora Core is busy/],
    [500, { reason: "save-failed" }, "failed", "bad", "The settings could not be saved."],
    [500, { reason: "no-space" }, "no-space", "bad", "Not saved: there is no space left on the disk. Nothing was changed."],
    [409, { reason: "settings-unreadable" }, "settings-unreadable", "bad", /^Not saved: the settings file that could not be read/],
    [500, { reason: "toString" }, "failed", "bad", "The settings could not be saved."],
    [502, null, "failed", "bad", "The settings could not be saved."],
  ];
  for (const [status, body, key, tone, english] of cases) {
    const said = saveOutcome(status, body);
    assert.equal(said.key, key, `${status} ${JSON.stringify(body)}`);
    assert.equal(said.tone, tone);
    if (typeof english === "string") assert.equal(said.english, english);
    else assert.match(said.english, english);
    assert.ok(said.japanese.length > 0);
  }
});

test("a file that the core could not read, by which file and what became of it", () => {
  const kept = "/home/ann/.local/share/pelmora/settings.json.unreadable-20250102T030405Z";
  const cases = [
    ["settings", { state: "kept-aside", path: kept }, /^The saved settings could not be read.* kept as \/home\/ann\/.*Z; saving writes new settings/, "として残してあります"],
    ["settings", { state: "left-in-place", path: "/d/settings.json" }, /^The saved settings in \/d\/settings\.json could not be read.*Saving is off/, "保存はできません"],
    ["credential", { state: "kept-aside", path: "/d/credentials/write-access.unreadable-1" }, /^The stored write-access credential could not be read; it was kept as \/d\/credentials\/write-access\.unreadable-1\./, "もう一度設定してください"],
    ["credential", { state: "left-in-place", path: "/d/credentials/write-access" }, /^The stored write-access credential in \/d\/credentials\/write-access could not be read\./, "読み取れませんでした"],
  ];
  for (const [file, unreadable, english, japanese] of cases) {
    const [en, ja] = unreadableText(file, unreadable);
    assert.match(en, english);
    assert.ok(ja.includes(unreadable.path) && ja.includes(japanese), ja);
  }
  for (const nothing of [undefined, null, {}, { state: "kept-aside" }, { state: "gone", path: kept }, { state: "kept-aside", path: 7 }]) {
    assert.equal(unreadableText("settings", nothing), null, JSON.stringify(nothing));
  }
  assert.equal(unreadableText("toString", { state: "kept-aside", path: kept }), null);
});
