// How much longer the browser takes to paint the signed-in page with the core's status than to paint the
// same page from a local file of its size. Not part of the tests:
//   PELMORA_FIXTURE=build/tests/pelmora_control_center_fixture node tests/browser/bench-page.mjs [pairs]
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { Core, launchChromium } from "./support.mjs";

const pairs = Math.max(15, Number(process.argv[2]) || 21);

// Both times are the page's own, from the start of its navigation to the end of the frame that first
// shows the signed-in page: the first once the core's status is there, the first once the file is read.
// A frame's rendering is one task, so a message posted from its animation frame callback arrives once the
// frame is laid out and painted. It is reported through a binding from a script added before the page's
// own, so that nothing of the bench's (such as a locator's injected script) runs on the page's main
// thread while it loads. Each page opens in a context of its own, as the browser opens a new page.
async function painted(address) {
  const context = await browser.newContext();
  let reported;
  const at = new Promise((resolve) => (reported = resolve));
  await context.exposeBinding("painted", (_, time) => reported(time));
  await context.addInitScript(() => {
    const afterFrame = () => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => window.painted(performance.now());
      channel.port2.postMessage(null);
    });
    if (location.protocol === "file:") {
      document.addEventListener("DOMContentLoaded", afterFrame);
      return;
    }
    new MutationObserver((_, observer) => {
      if (document.getElementById("status-version")?.textContent) {
        observer.disconnect();
        afterFrame();
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const page = await context.newPage();
  await page.goto(await address(), { waitUntil: "commit" });
  const time = await at;
  await context.close();
  return time;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  return { median, low: sorted[0], high: sorted[sorted.length - 1] };
}

const show = (label, { median, low, high }) =>
  console.log(`${label}: median ${median.toFixed(1)} ms, range ${low.toFixed(1)}–${high.toFixed(1)} ms`);

const core = await Core.start();
const browser = await launchChromium();
// The floor: the signed-in page as the browser shows it, in a local file without its script, so that it
// loads nothing more and runs nothing, and as long as the document and its script that the core serves.
const served = async (path) => Buffer.byteLength(await (await fetch(`http://127.0.0.1:${core.port}${path}`)).text());
const pageBytes = await served(core.page) + await served("/control-center.js");
const context = await browser.newContext();
const shown = await context.newPage();
await shown.goto(core.address(await core.code()));
await shown.locator("#status-version").filter({ hasText: /./ }).waitFor();
const copy = (await shown.evaluate(() => `<!DOCTYPE html>\n${document.documentElement.outerHTML}`))
  .replace(/<script [^>]*><\/script>/, "");
await context.close();
const padding = `<!--${" ".repeat(Math.max(0, pageBytes - Buffer.byteLength(copy) - 7))}-->`;
const folder = await mkdtemp(join(tmpdir(), "pelmora-bench-page-"));
const file = join(folder, "page.html");
await writeFile(file, copy + padding);

const signedIn = () => painted(async () => core.address(await core.code()));
const local = () => painted(async () => pathToFileURL(file).href);
// One of each first, so that neither side pays for the browser's first page.
await signedIn();
await local();
const page = [];
const floor = [];
for (let i = 0; i < pairs; ++i) {
  // Interleaved, and the order flips each pair, so that drift in the machine falls on both sides.
  if (i % 2) {
    floor.push(await local());
    page.push(await signedIn());
  } else {
    page.push(await signedIn());
    floor.push(await local());
  }
}
await browser.close();
await core.close();
await rm(folder, { recursive: true });

const ofPage = summary(page);
const ofFloor = summary(floor);
console.log(`${pairs} pairs; the page and its script: ${pageBytes} bytes`);
show("signed in, status painted", ofPage);
show(`the same page from a local file of ${pageBytes} bytes, painted`, ofFloor);
const ratio = ofPage.median / ofFloor.median;
console.log(`ratio of medians: ${ratio.toFixed(2)}× the floor (goal at most 1.5×, aim 1.3×)`);
process.exitCode = ratio <= 1.5 ? 0 : 1;
