// Openings of the Control Center as the host makes them, each at an origin of its own, in headless Chromium
// with a persistent profile: what another program left at the port's origins gets nothing of them, and
// which tab is in use is the core's to say.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  closeServer, Core, launchChromium, launchChromiumWithFreshProfile, plantingServer, plantWorker,
} from "./support.mjs";

// Long enough for a few of the page's refreshes (every 3 s).
const patience = 15000;
const statusHeading = (page) => page.getByRole("heading", { name: /^Status/ });
const continuedHeading = (page) => page.getByRole("heading", { name: /^Continued in a newer tab/ });
const heldSession = (page) => page.evaluate(() => history.state?.["pelmora-session"] ?? null);

describe("workers that another program left at the port's origins", () => {
  test("see none of twenty openings, the first included, and every one signs in", { timeout: 180000 }, async (t) => {
    const core = await Core.start();
    t.after(() => core.close());
    await core.send("stop");
    const squatter = await plantingServer(core.port);
    const context = await launchChromiumWithFreshProfile(t);
    const planted = [`http://127.0.0.1:${core.port}`, `http://localhost:${core.port}`];
    for (const origin of planted) await plantWorker(context, origin);
    await closeServer(squatter);
    await core.send("restart");

    for (let opening = 0; opening < 20; ++opening) {
      const url = await core.opening();
      assert.match(url, /^http:\/\/[0-9a-f]{32}\.localhost:\d+\/.*#pelmora-code=[0-9a-f]{64}$/);
      const page = await context.newPage();
      await page.goto(url);
      await statusHeading(page).waitFor({ timeout: patience });
      assert.notEqual(await heldSession(page), null, `opening ${opening + 1} is signed in`);
      assert.equal(page.url().includes("#"), false);
      await page.close();
    }

    // The workers are still there, at their origins, and kept no opening: only the visits that planted
    // them and the reports' own.
    for (const origin of planted) {
      const report = await context.newPage();
      await report.goto(`${origin}/report`);
      await report.getByText("The planted page").waitFor();
      const seen = (await report.locator("#seen").textContent()).split("\n").filter(Boolean);
      const ownVisits = (url) => url === `${origin}/` || url === `${origin}/report`;
      assert.deepEqual(seen.filter((url) => !ownVisits(url)), [], `${origin} saw no opening`);
      await report.close();
    }
  });
});

describe("which tab is in use", () => {
  let browser;
  let core;
  before(async () => {
    browser = await launchChromium();
    core = await Core.start();
  });
  after(async () => {
    await browser?.close();
    await core?.close();
  });

  test("a page at the origin that claims to be newer changes nothing", { timeout: 60000 }, async (t) => {
    const context = await browser.newContext();
    t.after(() => context.close());
    const inUse = await context.newPage();
    await inUse.goto(core.address(await core.code()));
    await statusHeading(inUse).waitFor();
    // Any script at the origin can post on the tabs' channel, as a page that another program left open can.
    const forger = await context.newPage();
    await forger.goto(core.address());
    await forger.evaluate(() => {
      const channel = new BroadcastChannel("pelmora-control-center");
      setInterval(() => channel.postMessage({ type: "signed-in", at: Number.MAX_VALUE }), 100);
    });
    // Past a few of the page's refreshes, each of which asks the core.
    const refreshed = [];
    inUse.on("request", (request) => refreshed.push(request.url()));
    await new Promise((resolve) => setTimeout(resolve, 7000));
    assert.ok(refreshed.filter((url) => url.endsWith("/instance/status")).length >= 2);
    assert.equal(await statusHeading(inUse).isVisible(), true);
    assert.equal(await continuedHeading(inUse).isVisible(), false);
  });

  test("after a burst of openings the latest is in use and every other says it continued in a newer tab",
    { timeout: 90000 }, async (t) => {
      const context = await browser.newContext();
      t.after(() => context.close());
      const openings = [];
      for (let i = 0; i < 4; ++i) openings.push(await core.opening());
      const pages = await Promise.all(openings.map(() => context.newPage()));
      // The browser loads them in whatever order it gets to them.
      await Promise.all([...pages].reverse().map((page, i) => page.goto(openings[pages.length - 1 - i])));
      await statusHeading(pages[3]).waitFor({ timeout: patience });
      for (const page of pages.slice(0, 3)) await continuedHeading(page).waitFor({ timeout: patience });
      assert.equal(await statusHeading(pages[3]).isVisible(), true);

      // A tab that comes back (a reload) is the one in use again; the latest opening steps aside for it.
      await pages[0].reload();
      await statusHeading(pages[0]).waitFor({ timeout: patience });
      await continuedHeading(pages[3]).waitFor({ timeout: patience });
    });
});
