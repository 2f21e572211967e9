// How much longer the signed-in page takes to show the core's status than the same browser takes to
// load the same document from the same core with JavaScript off. Not part of the tests:
//   PELMORA_FIXTURE=build/tests/pelmora_control_center_fixture node tests/browser/bench-page.mjs [pairs]
import { Core, launchChromium } from "./support.mjs";

const pairs = Math.max(15, Number(process.argv[2]) || 21);

// Both times are the page's own, from the start of the navigation: when the status first holds the
// core's version, and when the load event of the plain document ended. The signed-in side reports
// through a binding from an observer added before the page's script runs, so that nothing of the
// bench's own (such as a locator's injected script) runs on the page's main thread while it loads.
async function signedIn(core) {
  const context = await browser.newContext();
  let reported;
  const shown = new Promise((resolve) => (reported = resolve));
  await context.exposeBinding("statusShown", (_, at) => reported(at));
  await context.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (document.getElementById("status-version")?.textContent) {
        observer.disconnect();
        window.statusShown(performance.now());
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const page = await context.newPage();
  const url = core.address(await core.code());
  await page.goto(url, { waitUntil: "commit" });
  const at = await shown;
  await context.close();
  return at;
}

async function plain(core) {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(core.address());
  const loaded = await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd);
  await context.close();
  return loaded;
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
// One of each first, so that neither side pays for the browser's first page.
await signedIn(core);
await plain(core);
const withScript = [];
const withoutScript = [];
for (let i = 0; i < pairs; ++i) {
  // Interleaved, and the order flips each pair, so that drift in the machine falls on both sides.
  if (i % 2) {
    withoutScript.push(await plain(core));
    withScript.push(await signedIn(core));
  } else {
    withScript.push(await signedIn(core));
    withoutScript.push(await plain(core));
  }
}
await browser.close();
await core.close();

const scripted = summary(withScript);
const unscripted = summary(withoutScript);
console.log(`${pairs} pairs`);
show("signed in, status shown", scripted);
show("document, JavaScript off", unscripted);
const ratio = scripted.median / unscripted.median;
console.log(`ratio of medians: ${ratio.toFixed(2)}× (target at most 1.5×)`);
process.exitCode = ratio <= 1.5 ? 0 : 1;
