// The Control Center page in headless Chromium, signed in with codes from the real core.
import assert from "node:assert/strict";
import { appendFileSync, mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, describe, test } from "node:test";
import {
  closeServer, Core, launchChromium, launchChromiumWithFreshProfile, plantingServer, plantWorker,
} from "./support.mjs";

const screenshotDir = process.env.PELMORA_SCREENSHOT_DIR;
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
// Long enough for a few of the page's refreshes.
const patience = 15000;
// How often the page asks the core for its status.
const refreshInterval = 3000;
const signedOutEnglish = "Open the Control Center from the Pelmora app.";
const signedOutJapanese = "Pelmora アプリからコントロールセンターを開いてください。";

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

// A page in a context of its own (no cookie shared with another case), closed after the case; with a clock
// of the test's own, whose time flows as the real one until the test moves it on.
async function freshPage(t, { clock = false } = {}) {
  const context = await browser.newContext();
  t.after(() => context.close());
  if (clock) await context.clock.install();
  return context.newPage();
}

async function signIn(page, core) {
  await page.goto(core.address(await core.code()));
  await statusHeading(page).waitFor();
}

// The session that the page keeps in its tab's history entry, or null.
const heldSession = (page) => page.evaluate(() => history.state?.["pelmora-session"] ?? null);
const statusHeading = (page) => page.getByRole("heading", { name: /^Status/ });
const saveButton = (page) => page.getByRole("button", { name: /^Save/ });
const outcome = (page) => page.getByRole("status");

async function expectSignedOut(page) {
  await page.getByText(signedOutEnglish).waitFor({ timeout: patience });
  await page.getByText(signedOutJapanese).waitFor();
  assert.equal(await statusHeading(page).isVisible(), false);
  // The command for a server is only for a host without a display.
  assert.equal(await page.getByText("To sign in, run", { exact: false }).isVisible(), false);
}

async function saveWith(page, passphrase) {
  await page.getByLabel("Passphrase").fill(passphrase);
  const answered = page.waitForResponse((response) => response.url().endsWith("/instance/settings"));
  await saveButton(page).click();
  await answered;
  // Cleared whatever the answer was.
  assert.equal(await page.getByLabel("Passphrase").inputValue(), "");
}

// axe-core on the page as it stands: no violation of WCAG 2.1 at levels A and AA. Evaluated through the
// browser's debugging protocol, which the page's Content-Security-Policy does not govern.
async function expectAccessible(page, state) {
  // Once for each document: it stays until the next one.
  if (!(await page.evaluate(() => "axe" in globalThis))) await page.evaluate(axeSource);
  const { violations } = await page.evaluate(() =>
    globalThis.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } }));
  const found = violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  assert.deepEqual(found, [], `${state}: ${found.join("; ")}`);
}

// The page's timers run for the given time at once, on the context's clock (installed before the page
// was opened); the requests that the page made meanwhile. One of the test's own, made last, marks the end:
// the page's own came before it.
async function requestsWhileTimePasses(page, time) {
  const made = [];
  const record = (request) => made.push(new URL(request.url()).pathname + new URL(request.url()).search);
  page.on("request", record);
  await page.clock.runFor(time);
  const marked = page.waitForRequest((request) => request.url().endsWith("/health?marker"));
  await page.evaluate(() => fetch("/health?marker").catch(() => null));
  await marked;
  page.off("request", record);
  return made.filter((path) => path !== "/health?marker");
}

// The page's next refresh, now rather than when its timer would have come round.
const refreshNow = (page) => page.clock.runFor(refreshInterval);

async function screenshot(page, name) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: `${screenshotDir}/control-center-${name}.png`, fullPage: true });
}

describe("signing in and reading the status", () => {
  let core;
  before(async () => {
    core = await Core.start();
  });
  after(() => core?.close());

  test("a code signs the page in, stays out of the address and history, and a reload keeps the session",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t);
      await page.goto("about:blank");
      const code = await core.code();
      await page.goto(core.address(code));
      await statusHeading(page).waitFor();

      assert.equal(page.url(), core.address());
      // The entry was replaced, not added: one step back is the blank page, one forward is the clean address.
      assert.equal(await page.evaluate(() => history.length), 2);
      await page.goBack();
      assert.equal(page.url(), "about:blank");
      await page.goForward();
      assert.equal(page.url(), core.address());
      await statusHeading(page).waitFor();

      assert.equal(await page.locator("#status-version").textContent(), core.version);
      assert.equal(await page.locator("#status-port").textContent(), String(core.port));
      assert.equal(await page.locator("#status-folder").textContent(), `${core.home}/.local/share/pelmora`);
      assert.match(await page.locator("#status-uptime").textContent(), /^\d+ (second|minute)s? \d+(秒|分)$/);
      const shownLog = await page.getByRole("region", { name: /^Recent log/ }).locator("pre").textContent();
      assert.match(shownLog, new RegExp(`listening on 127\\.0\\.0\\.1:${core.port}`));
      for (const line of shownLog.split("\n")) assert.ok(readFileSync(core.core_log, "utf8").includes(line), line);
      assert.ok(!shownLog.includes(code));

      await page.reload();
      await statusHeading(page).waitFor();
      assert.equal(page.url(), core.address());
    });

  test("the page loads one script and signs in with one request, whose answer it shows", { timeout: 60000 },
    async (t) => {
      const page = await freshPage(t);
      const asked = [];
      page.on("request", (request) => asked.push(new URL(request.url()).pathname));
      await page.goto(core.address(await core.code()));
      await statusHeading(page).waitFor();
      assert.equal(await page.locator("#status-version").textContent(), core.version);
      // Its refreshes ask for the status later on.
      assert.deepEqual(asked.filter((path) => path !== "/favicon.ico"), ["/", "/control-center.js", "/session/redeem"]);
    });

  test("a sign-in that takes a moment says that the page is connecting, in both languages", { timeout: 60000 },
    async (t) => {
      const page = await freshPage(t);
      let answer;
      const held = new Promise((resolve) => (answer = resolve));
      await page.route("**/session/redeem", async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(core.address(await core.code()));
      const connecting = page.getByRole("heading", { name: /^Connecting/ });
      await connecting.waitFor();
      await page.getByText("Pelmora Core に接続しています…").waitFor();
      answer();
      await statusHeading(page).waitFor();
      assert.equal(await connecting.isVisible(), false);
    });

  test("a code works once and not after it expires", { timeout: 60000 }, async (t) => {
    const code = await core.code();
    const first = await freshPage(t);
    await first.goto(core.address(code));
    await statusHeading(first).waitFor();
    const second = await freshPage(t);
    await second.goto(core.address(code));
    await expectSignedOut(second);
    assert.equal(second.url(), core.address());

    // A code good for a millisecond has expired before any browser can bring it back.
    const shortLived = await Core.start({ PELMORA_CORE_CODE_LIFETIME_MS: "1" });
    t.after(() => shortLived.close());
    const stale = await shortLived.code();
    const late = await freshPage(t);
    await late.goto(shortLived.address(stale));
    await expectSignedOut(late);
  });

  test("without write access the form is read-only and the core refuses a forced save",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t);
      await signIn(page, core);
      await page.getByText("Read only: write access is not set up.").waitFor();
      await page.getByText("choose “Set Up Write Access…” in the Pelmora app’s status window").waitFor();
      for (const control of [page.getByLabel("Display name"), page.getByLabel("Note"),
        page.getByLabel("Passphrase"), saveButton(page)]) {
        assert.equal(await control.isDisabled(), true);
      }
      await screenshot(page, "read-only");

      const refused = await page.evaluate(async () => {
        const response = await fetch("/instance/settings", {
          method: "POST",
          headers: {
            "Content-Type": "application/json",
            "X-Pelmora-Page-Session": history.state["pelmora-session"],
          },
          body: JSON.stringify({ display_name: "x", note: "", passphrase: "p".repeat(24) }),
        });
        return { status: response.status, body: await response.json() };
      });
      assert.equal(refused.status, 409);
      assert.equal(refused.body.reason, "not-provisioned");
    });

  test("the text is as large as the reader's browser makes it", { timeout: 60000 }, async (t) => {
    const page = await freshPage(t);
    const browserSettings = await page.context().newCDPSession(page);
    await browserSettings.send("Page.setFontSizes", { fontSizes: { standard: 20 } });
    await signIn(page, core);
    const sizes = await page.evaluate(() =>
      ["main", "h1", "log"].map((id) => getComputedStyle(document.getElementById(id) ?? document.querySelector(id)).fontSize));
    assert.deepEqual(sizes, ["20px", "27px", "16px"]);
  });

  test("every control has an accessible name", { timeout: 60000 }, async (t) => {
    const page = await freshPage(t);
    await signIn(page, core);
    const session = await page.context().newCDPSession(page);
    const { nodes } = await session.send("Accessibility.getFullAXTree");
    const controls = nodes.filter((node) =>
      ["textbox", "button", "checkbox", "combobox", "link", "searchbox"].includes(node.role?.value));
    assert.ok(controls.length >= 4, `controls: ${controls.length}`);
    for (const node of controls) assert.ok(node.name?.value?.trim(), `${node.role.value} without a name`);
    for (const [role, name] of [["textbox", /^Display name/], ["textbox", /^Note/], ["button", /^Save/],
      ["heading", /^Pelmora Control Center/], ["main", undefined]]) {
      assert.equal(await page.getByRole(role, { name }).count(), 1, `${role} ${name}`);
    }
  });
});

describe("changing the settings with write access", () => {
  const passphrase = "correct horse battery staple 42";
  let core;
  let fingerprint;
  before(async () => {
    core = await Core.start();
    const provisioned = await core.send(`provision ${passphrase}`);
    assert.equal(provisioned.status, 0, provisioned.stderr);
    fingerprint = JSON.parse(provisioned.stdout).fingerprint;
    // The core reads the credential when it starts.
    await core.send("restart");
  });
  after(() => core?.close());

  test("a wrong passphrase is refused, the right one saves, and the settings outlive a restart",
    { timeout: 90000 }, async (t) => {
      const page = await freshPage(t, { clock: true });
      await signIn(page, core);
      await page.getByText(/^Set up for the account \S+ on .+\. Fingerprint [0-9a-f]{16}\.$/).waitFor();
      assert.equal(await saveButton(page).isDisabled(), false);

      await page.getByLabel("Display name").fill("Studio Mac");
      await page.getByLabel("Note").fill("Backups run at night.\n夜にバックアップします。");
      // A refresh while the user edits leaves the fields alone.
      const refreshed = page.waitForResponse((response) => response.url().endsWith("/instance/status"));
      await refreshNow(page);
      await refreshed;
      assert.equal(await page.getByLabel("Display name").inputValue(), "Studio Mac");

      await saveWith(page, "not the passphrase at all!");
      await outcome(page).getByText("The passphrase is not correct. Nothing was changed.").waitFor();
      await outcome(page).getByText("パスフレーズが正しくありません。").waitFor();
      await screenshot(page, "refused");

      await saveWith(page, passphrase);
      await outcome(page).getByText("Settings saved.").waitFor();
      await screenshot(page, "signed-in");

      await core.send("restart");
      await refreshNow(page);
      // The old session ended with the old core: the page saw it go, or the new one refused it.
      await page.getByRole("alert").or(page.getByText(signedOutEnglish)).first().waitFor({ timeout: patience });
      assert.equal(await heldSession(page), null);
      const again = await freshPage(t);
      await signIn(again, core);
      assert.equal(await again.getByLabel("Display name").inputValue(), "Studio Mac");
      assert.equal(await again.getByLabel("Note").inputValue(), "Backups run at night.\n夜にバックアップします。");
    });

  test("the display name holds 100 characters of any script, counted as the core counts them",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t);
      await signIn(page, core);
      const name = page.getByLabel("Display name");
      const faces = "😀".repeat(100);
      await name.fill(faces + "😀");
      assert.equal(await name.inputValue(), faces);
      await name.press("End");
      await name.pressSequentially("x");
      assert.equal(await name.inputValue(), faces);
      await saveWith(page, passphrase);
      await outcome(page).getByText("Settings saved.").waitFor();
      const again = await freshPage(t);
      await signIn(again, core);
      assert.equal(await again.getByLabel("Display name").inputValue(), faces);
    });

  test("the page names the credential as pelmo did, and after too many wrong passphrases counts the wait down",
    { timeout: 90000 }, async (t) => {
      const page = await freshPage(t);
      await signIn(page, core);
      const year = String(new Date().getFullYear());
      await page.getByText(new RegExp(`^Set up for the account \\S+ on .*${year}.*\\. Fingerprint ${fingerprint}\\.$`))
        .waitFor();
      await page.getByText(`フィンガープリント ${fingerprint}。`, { exact: false }).waitFor();

      const wrong = "not the passphrase at all!";
      const refused = outcome(page).getByText("The passphrase is not correct. Nothing was changed.");
      for (let tries = 0; tries < 5; ++tries) {
        await saveWith(page, wrong);
        await refused.waitFor();
      }
      // The first wait, as the page counts it down; the sixth wrong one then makes the next wait two seconds.
      await saveWith(page, wrong);
      await outcome(page).getByText("The wait is over: you can try the passphrase again.").waitFor({ timeout: 5000 });
      await saveWith(page, wrong);
      await refused.waitFor();
      await saveWith(page, passphrase);
      await outcome(page).getByText(/^Too many wrong passphrases\./).waitFor();
      const wait = page.locator("#retry-wait");
      await wait.getByText(/^Try again in [12] seconds?\.$/).waitFor();
      assert.equal(await saveButton(page).isDisabled(), true);
      await screenshot(page, "waiting-to-retry");
      await wait.getByText("Try again in 1 second.").waitFor();
      assert.equal(await saveButton(page).isDisabled(), true);
      await outcome(page).getByText("The wait is over: you can try the passphrase again.").waitFor({ timeout: 5000 });
      assert.equal(await saveButton(page).isDisabled(), false);
      assert.equal(await wait.isVisible(), false);
      await saveWith(page, passphrase);
      await outcome(page).getByText("Settings saved.").waitFor();
    });
});

describe("what the settings form tells, in a short window", () => {
  const passphrase = "correct horse battery staple 42";
  let core;
  before(async () => {
    core = await Core.start();
    assert.equal((await core.send(`provision ${passphrase}`)).status, 0);
    await core.send("restart");
  });
  after(() => core?.close());

  const outcomeBox = (page) => page.locator("#save-outcome").boundingBox();
  const inView = (box, viewport) => box.height > 0 && box.y >= 0 && box.y + box.height <= viewport.height;
  // The texts that an element holds after each change of its content, from now on.
  async function recordTexts(locator) {
    await locator.evaluate((element) => {
      element.texts = [];
      new MutationObserver(() => element.texts.push(element.textContent))
        .observe(element, { childList: true, subtree: true, characterData: true });
    });
    return () => locator.evaluate((element) => element.texts);
  }

  test("every outcome comes into view and is told in a live region, also the same words twice",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t);
      const viewport = { width: 1300, height: 700 };
      await page.setViewportSize(viewport);
      await signIn(page, core);
      await page.getByText(/^Set up for the account /).waitFor();
      const status = page.locator("#save-outcome");
      assert.equal(await status.getAttribute("role"), "status");
      assert.equal(await status.getAttribute("aria-live"), "polite");
      // Below the fold at first: only a scroll brings it into view.
      assert.ok((await outcomeBox(page)).y > viewport.height, JSON.stringify(await outcomeBox(page)));

      const field = page.getByLabel("Passphrase");
      await field.fill("not the passphrase at all!");
      await field.press("Enter");
      await outcome(page).getByText("The passphrase is not correct. Nothing was changed.").waitFor();
      assert.equal(await field.inputValue(), "");
      // Scrolled smoothly, so it arrives in view a moment after the words.
      await page.waitForFunction(() => {
        const box = document.getElementById("save-outcome").getBoundingClientRect();
        return box.top >= 0 && box.bottom <= innerHeight;
      });
      assert.ok(inView(await outcomeBox(page), viewport), JSON.stringify(await outcomeBox(page)));
      await expectAccessible(page, "a wrong passphrase's outcome in a short window");
      await screenshot(page, "short-window-refused");

      // Without motion it is in view as soon as it is said; the same words said again are said anew.
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.evaluate(() => scrollTo(0, 0));
      const told = await recordTexts(status);
      const again = "Enter the passphrase to save. 保存するにはパスフレーズを入力してください。";
      for (let time = 1; time <= 2; ++time) {
        await field.press("Enter");
        await page.waitForFunction((count) =>
          document.getElementById("save-outcome").texts.filter((text) => text.startsWith("Enter")).length === count, time);
        assert.ok(inView(await outcomeBox(page), viewport), JSON.stringify(await outcomeBox(page)));
        await page.evaluate(() => scrollTo(0, 0));
      }
      assert.deepEqual(await told(), [again, "", again]);
    });

  test("each field counts its characters, tells near and at its limit, and says when pasted text was cut",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t);
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.setViewportSize({ width: 1300, height: 700 });
      await signIn(page, core);
      const name = page.getByLabel("Display name");
      const described = (await name.getAttribute("aria-describedby")).split(" ");
      const [counter, notice] = ["#display-name-count", "#display-name-limit"].map((id) => page.locator(id));
      assert.deepEqual(described.sort(), ["display-name-count", "display-name-limit"]);
      assert.equal(await notice.getAttribute("aria-live"), "polite");
      assert.equal(await counter.textContent(), "0 / 100");

      // Far from the limit, only the count changes; near it, the words come once and not at each key.
      await name.fill("a".repeat(88));
      assert.equal(await counter.textContent(), "88 / 100");
      assert.equal(await notice.textContent(), "");
      const told = await recordTexts(notice);
      await name.press("End");
      await name.pressSequentially("bcde");
      assert.equal(await counter.textContent(), "92 / 100");
      assert.deepEqual(await told(), ["Close to the limit of 100 characters. 上限の 100 文字に近づいています。"]);

      const pasted = "Lab-".repeat(2500);
      await page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
      await name.press("ControlOrMeta+A");
      await name.press("ControlOrMeta+V");
      await notice.getByText("The text was cut to 100 characters.").waitFor();
      await notice.getByText("テキストを 100 文字に切り詰めました。").waitFor();
      assert.equal(await counter.textContent(), "100 / 100");
      assert.equal(await name.inputValue(), pasted.slice(0, 100));

      const note = page.getByLabel("Note");
      await note.press("ControlOrMeta+V");
      await page.locator("#note-limit").getByText("The text was cut to 2000 characters.").waitFor();
      assert.equal(await page.locator("#note-count").textContent(), "2000 / 2000");
      await expectAccessible(page, "text cut to the fields' limits");
      await screenshot(page, "cut-to-limit");

      await saveWith(page, passphrase);
      await outcome(page).getByText("Settings saved.").waitFor();
      const again = await freshPage(t);
      await signIn(again, core);
      assert.equal(await again.getByLabel("Display name").inputValue(), pasted.slice(0, 100));
      assert.equal((await again.getByLabel("Note").inputValue()).length, 2000);
      assert.equal(await again.locator("#display-name-count").textContent(), "100 / 100");
    });
});

describe("with a host that runs headless", () => {
  let core;
  before(async () => {
    core = await Core.start({ PELMORA_HOST_HEADLESS: "1" });
  });
  after(() => core?.close());

  test("the page names the commands to run on the server: to sign in, to set up write access, once stopped",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t, { clock: true });
      await page.goto(core.address());
      const signedOut = page.getByRole("region", { name: /^Not signed in/ });
      await signedOut.getByText("To sign in, run pelmora --sign-in-link on the server where it runs, and open the " +
        "address it prints.", { exact: false }).waitFor({ timeout: patience });
      await signedOut.getByText("サーバーで pelmora --sign-in-link を実行し、表示されたアドレスを開いてください。",
        { exact: false }).waitFor();
      assert.equal(await signedOut.getByText(signedOutEnglish).isVisible(), false);
      assert.equal(await signedOut.getByText(signedOutJapanese).isVisible(), false);
      await expectAccessible(page, "signed out, host headless");
      await screenshot(page, "signed-out-headless");

      // Another tab: the same address again would only change its fragment.
      const signedIn = await freshPage(t, { clock: true });
      await signIn(signedIn, core);
      const access = signedIn.getByRole("region", { name: /^Write access/ });
      await access.getByText("To make changes, run pelmora --set-up-write-access on the server where Pelmora runs.")
        .waitFor();
      await access.getByText("変更するには、Pelmora が動いているサーバーで pelmora --set-up-write-access を実行してください。")
        .waitFor();
      assert.equal(await access.getByText("To make changes, choose", { exact: false }).isVisible(), false);
      assert.equal(await access.getByText("状態ウィンドウ", { exact: false }).isVisible(), false);
      await expectAccessible(signedIn, "read only, host headless");
      await screenshot(signedIn, "read-only-headless");

      await core.send("stop");
      await refreshNow(signedIn);
      const alert = signedIn.getByRole("alert");
      await alert.getByText("To open the Control Center again, run pelmora --sign-in-link on the server where Pelmora runs",
        { exact: false }).waitFor({ timeout: patience });
      assert.equal(await alert.getByText("choose “Open Control Center”", { exact: false }).isVisible(), false);
      await core.send("restart");
    });
});

describe("settings that the core could not read", () => {
  const passphrase = "correct horse battery staple 42";
  let core;
  before(async () => {
    core = await Core.start();
    assert.equal((await core.send(`provision ${passphrase}`)).status, 0);
    await core.send("damage-settings");
    await core.send("restart");
  });
  after(() => core?.close());

  test("the page says in both languages where the unreadable file was kept, and a save writes new settings",
    { timeout: 60000 }, async (t) => {
      const page = await freshPage(t);
      await signIn(page, core);
      const kept = page.getByText(/^The saved settings could not be read, so they are not shown here\. The file was kept as \/.+\/settings\.json\.unreadable-\d{8}T\d{6}Z; saving writes new settings and leaves that file alone\.$/);
      await kept.waitFor();
      const path = (await kept.textContent()).match(/kept as (\S+);/)[1];
      await page.getByText(`保存されていた設定を読み取れなかったため、ここには表示していません。そのファイルは ${path} として残してあります。`, { exact: false }).waitFor();
      assert.equal(await page.getByLabel("Display name").inputValue(), "");
      await expectAccessible(page, "unreadable settings");
      await screenshot(page, "unreadable-settings");

      await page.getByLabel("Display name").fill("Studio Mac");
      await saveWith(page, passphrase);
      await outcome(page).getByText("Settings saved.").waitFor();
      // Still said: the old file is where it was kept.
      assert.equal(await kept.isVisible(), true);
    });
});

describe("when the core goes away", () => {
  const stoppedEnglish = "Pelmora Core has stopped. To open the Control Center again, choose “Open Control Center” in";
  const stoppedJapanese = "Pelmora Core が停止しました。コントロールセンターをもう一度開くには、Pelmora で「Open Control Center」を選んでください。";

  test("the page says how to open it again, forgets its session and asks nothing more, not even of a new core",
    { timeout: 60000 }, async (t) => {
      const core = await Core.start();
      t.after(() => core.close());
      const page = await freshPage(t, { clock: true });
      await signIn(page, core);
      const alert = page.getByRole("alert");
      assert.equal(await alert.isVisible(), false);

      await core.send("stop");
      await refreshNow(page);
      await alert.getByText(stoppedEnglish, { exact: false }).waitFor({ timeout: patience });
      await alert.getByText(stoppedJapanese).waitFor();
      await screenshot(page, "stopped");
      assert.equal(await heldSession(page), null);
      assert.equal(await page.getByLabel("Display name").isDisabled(), true);

      await core.send("restart");
      // Longer than the page's refresh interval: a page still polling would have asked by now.
      assert.deepEqual(await requestsWhileTimePasses(page, 4000), []);
      assert.equal(await alert.getByText(stoppedEnglish, { exact: false }).isVisible(), true);
    });

  test("an answer from another start of the core ends the page's session as a stopped core does",
    { timeout: 60000 }, async (t) => {
      const core = await Core.start();
      t.after(() => core.close());
      const page = await freshPage(t, { clock: true });
      await signIn(page, core);
      // What answers now speaks for another core: its status names another instance.
      await page.route("**/instance/status", async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        await route.fulfill({ response, json: { ...body, instance: "0".repeat(32) } });
      });
      await refreshNow(page);
      await page.getByRole("alert").getByText(stoppedEnglish, { exact: false }).waitFor({ timeout: patience });
      assert.equal(await heldSession(page), null);
      assert.deepEqual(await requestsWhileTimePasses(page, 4000), []);
    });
});

describe("a service worker that another program left at the Control Center's origin", () => {
  // Another program on the core's port, while the core is stopped: its page registers a worker that
  // answers every opening of a page at the origin with one of its own.
  const registrations = (page) =>
    page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length);

  test("goes at the first opening of the page, and the next opening is the real page, signed in",
    { timeout: 90000 }, async (t) => {
      const core = await Core.start();
      t.after(() => core.close());
      await core.send("stop");
      const squatter = await plantingServer(core.port);
      const context = await launchChromiumWithFreshProfile(t);
      await plantWorker(context, `http://127.0.0.1:${core.port}`);
      await closeServer(squatter);
      await core.send("restart");

      // Each opening in a tab of its own, as the browser opens the page for Pelmora. The first may still
      // be the worker's; the core's answers remove the worker, and the tab comes back to the core.
      const first = await context.newPage();
      await first.goto(core.address(await core.code()));
      await first.getByRole("heading", { name: /^Pelmora Control Center/ }).waitFor({ timeout: patience });
      assert.equal(await registrations(first), 0);
      const page = await context.newPage();
      await page.goto(core.address(await core.code()));
      await statusHeading(page).waitFor();
      assert.notEqual(await heldSession(page), null);
      assert.equal(await registrations(page), 0);
    });
});

describe("one Control Center tab in daily use", () => {
  let core;
  before(async () => {
    core = await Core.start();
  });
  after(() => core?.close());

  test("a newer tab that signs in takes over, and the older one stops asking the core", { timeout: 60000 },
    async (t) => {
      const context = await browser.newContext();
      t.after(() => context.close());
      await context.clock.install();
      const older = await context.newPage();
      await signIn(older, core);

      const newer = await context.newPage();
      await signIn(newer, core);
      await older.getByRole("heading", { name: /^Continued in a newer tab/ }).waitFor({ timeout: patience });
      assert.equal(await statusHeading(older).isVisible(), false);
      await expectAccessible(older, "continued in a newer tab");
      await screenshot(older, "continued-elsewhere");
      // Two of the page's refresh intervals and more: not a request from the older tab.
      assert.deepEqual(await requestsWhileTimePasses(older, 7000), []);
      assert.equal(await statusHeading(newer).isVisible(), true);

      // A reload makes the older tab the one in use again, without a code.
      await older.reload();
      await statusHeading(older).waitFor();
    });

  test("the tab's page, opened again from its history, keeps its session; another tab with the used code has none",
    { timeout: 60000 }, async (t) => {
      const context = await browser.newContext();
      t.after(() => context.close());
      const code = await core.code();
      const page = await context.newPage();
      await page.goto(core.address(code));
      await statusHeading(page).waitFor();
      await page.goto("about:blank");
      await page.goBack();
      await statusHeading(page).waitFor();
      assert.equal(page.url(), core.address());
      assert.equal(await page.getByText(signedOutEnglish).isVisible(), false);

      // The session is the tab's alone: the same browser's other tab cannot use it.
      const other = await context.newPage();
      await other.goto(core.address(code));
      await expectSignedOut(other);
      assert.equal(await heldSession(other), null);
    });

  test("the log opens at its newest line, with runs of refusals folded into one", { timeout: 60000 }, async (t) => {
    // Lines as the core writes them: real events between refusals, some already folded by the core.
    const lines = [];
    for (let i = 0; i < 6; ++i) {
      lines.push(`2026-01-0${i + 1}T10:00:00Z core: refused a request for another host name (and 40 more like it since)`);
    }
    // Few enough that all of them are among the 20 lines the page gets, long enough that they need scrolling.
    for (let i = 0; i < 8; ++i) lines.push(`2026-01-07T10:00:0${i}Z core: ${"an event of some length ".repeat(8)}${i}`);
    lines.push("2026-01-07T10:01:00Z core: closed a connection that sent no whole request in time");
    lines.push("2026-01-07T10:02:00Z core: closed a connection that sent no whole request in time (and 2 more like it since)");
    appendFileSync(core.core_log, lines.join("\n") + "\n");

    const page = await freshPage(t);
    await page.setViewportSize({ width: 700, height: 800 });
    await signIn(page, core);
    const log = page.getByRole("region", { name: /^Recent log/ }).locator("pre");
    await log.getByText("(4 times / 4 回)", { exact: false }).waitFor();
    const shown = (await log.textContent()).split("\n");
    assert.equal(shown.filter((line) => line.includes("refused a request for another host name")).length, 1);
    assert.ok(shown.some((line) => line.endsWith("refused a request for another host name (246 times / 246 回)")),
      shown.join("\n"));
    assert.ok(shown.includes("2026-01-07T10:02:00Z core: closed a connection that sent no whole request in time " +
      "(4 times / 4 回)"), shown.join("\n"));
    assert.match(shown.at(-1), /core: opened a Control Center session$/);
    const position = await log.evaluate((pre) => ({
      scrolls: pre.scrollHeight > pre.clientHeight,
      atEnd: pre.scrollHeight - pre.scrollTop - pre.clientHeight < 8,
    }));
    assert.deepEqual(position, { scrolls: true, atEnd: true });
  });
});

describe("cookies that other programs set for 127.0.0.1", () => {
  const tooMany = "Your browser sends too many cookies for 127.0.0.1";
  // Cookies of a page on another port: the browser sends them to every port of 127.0.0.1.
  const cookies = (core, count, size) => Array.from({ length: count }, (_, i) => ({
    name: `other${i}`, value: "x".repeat(size), url: `http://127.0.0.1:${core.port + 1}`,
  }));

  test("a few are no trouble; past the core's limit the page says what to do, and clearing them is enough",
    { timeout: 60000 }, async (t) => {
      const core = await Core.start();
      t.after(() => core.close());
      const page = await freshPage(t, { clock: true });
      await page.context().addCookies(cookies(core, 4, 3000));
      await signIn(page, core);

      await page.context().addCookies(cookies(core, 20, 4000));
      await refreshNow(page);
      await page.getByRole("alert").getByText(tooMany, { exact: false }).waitFor({ timeout: patience });
      await expectAccessible(page, "too many cookies");
      await screenshot(page, "too-many-cookies");
      // An opening of the page gets the same words in place of the page.
      const opened = await page.context().newPage();
      const answer = await opened.goto(core.address(await core.code()));
      assert.equal(answer.status(), 431);
      await opened.getByText(tooMany, { exact: false }).waitFor();
      await opened.close();

      // The session is the tab's own, so without the cookies the page carries on signed in.
      await page.context().clearCookies();
      await refreshNow(page);
      await page.getByRole("alert").getByText(tooMany, { exact: false }).waitFor({ state: "hidden", timeout: patience });
      assert.equal(await statusHeading(page).isVisible(), true);
      assert.match(await page.locator("#status-uptime").textContent(), /\d/);
    });
});

describe("every state a user meets passes axe-core", () => {
  const passphrase = "correct horse battery staple 42";
  const wrong = "not the passphrase at all!";
  let readOnly;
  let writable;
  before(async () => {
    readOnly = await Core.start();
    writable = await Core.start();
    assert.equal((await writable.send(`provision ${passphrase}`)).status, 0);
    await writable.send("restart");
  });
  after(async () => {
    await readOnly?.close();
    await writable?.close();
  });

  // The page as it stands, in light and dark, 1280 and 390 px wide.
  async function expectAccessibleEverywhere(page, state) {
    for (const colorScheme of ["light", "dark"]) {
      for (const width of [1280, 390]) {
        await page.emulateMedia({ colorScheme });
        await page.setViewportSize({ width, height: 800 });
        await expectAccessible(page, `${state}, ${colorScheme}, ${width} px wide`);
      }
    }
  }

  test("signed out, read only, writable, a wrong passphrase, backing off, the core stopped", { timeout: 120000 },
    async (t) => {
      const page = await freshPage(t, { clock: true });
      await page.goto(writable.address());
      await expectSignedOut(page);
      await expectAccessibleEverywhere(page, "signed out");

      await signIn(page, readOnly);
      await page.getByText("Read only: write access is not set up.").waitFor();
      await expectAccessibleEverywhere(page, "signed in, read only");

      await signIn(page, writable);
      await page.getByText(/^Set up for the account \S+ on .+\. Fingerprint [0-9a-f]{16}\.$/).waitFor();
      await expectAccessibleEverywhere(page, "signed in, writable");

      await saveWith(page, wrong);
      await outcome(page).getByText("The passphrase is not correct. Nothing was changed.").waitFor();
      await expectAccessibleEverywhere(page, "wrong passphrase");

      // A few more wrong ones, and the core makes the next try wait.
      const backingOff = outcome(page).getByText(/^Too many wrong passphrases\./);
      for (let tries = 0; tries < 8 && !(await backingOff.isVisible()); ++tries) await saveWith(page, wrong);
      await backingOff.waitFor();
      await expectAccessibleEverywhere(page, "backing off");

      await writable.send("stop");
      await refreshNow(page);
      await page.getByRole("alert").getByText("Pelmora Core has stopped.", { exact: false })
        .waitFor({ timeout: patience });
      await expectAccessibleEverywhere(page, "core stopped");
      await writable.send("restart");
    });
});
