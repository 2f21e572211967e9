// What the browser tests and the bench share: Debian's Chromium, and the real core behind the fixture.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const fixtureProgram = process.env.PELMORA_FIXTURE;

const chromiumOptions = {
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ],
};

// Debian's Chromium, headless, quiet on the network, with a fresh profile of Playwright's making.
export function launchChromium() {
  return chromium.launch(chromiumOptions);
}

// The same Chromium with a profile kept in a folder, as a user's is: what a site leaves there stays.
function launchChromiumWithProfile(folder) {
  return chromium.launchPersistentContext(folder, chromiumOptions);
}

// The same Chromium with a profile of its own, gone once the test and the browser that writes to it
// have ended.
export async function launchChromiumWithFreshProfile(t) {
  const profile = mkdtempSync(join(tmpdir(), "pelmora-profile-"));
  const context = await launchChromiumWithProfile(profile);
  t.after(async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  });
  return context;
}

// A worker of another program's: it keeps every navigation it sees, the whole URL, and answers each with
// a page of its own; at /report that page lists what it kept.
const plantedWorker = `
  self.addEventListener("install", () => self.skipWaiting());
  self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));
  self.addEventListener("fetch", (event) => {
    if (event.request.mode !== "navigate") return;
    event.respondWith((async () => {
      const seen = await caches.open("seen");
      await seen.put(new Request("/seen/" + encodeURIComponent(event.request.url)), new Response(""));
      const kept = (await seen.keys()).map((request) => decodeURIComponent(new URL(request.url).pathname.slice(6)));
      const listed = kept.map((url) => url.replace(/&/g, "&amp;").replace(/</g, "&lt;")).join("\\n");
      return new Response("<!DOCTYPE html><title>Planted</title><p>The planted page</p><pre id=seen>" + listed + "</pre>",
        { headers: { "Content-Type": "text/html" } });
    })());
  });`;

// Another program on the core's port while the core is stopped: every page of it registers the worker.
export async function plantingServer(port) {
  const server = createServer((request, response) => {
    const script = request.url === "/planted-worker.js";
    response.writeHead(200, { "Content-Type": script ? "text/javascript" : "text/html" });
    response.end(script ? plantedWorker
      : "<!DOCTYPE html><title>Another program</title><script>navigator.serviceWorker.register(\"/planted-worker.js\")</script>");
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return server;
}

// Plants the worker at the origin as a visit to the other program does, then lets the port go.
export async function plantWorker(context, origin) {
  const visit = await context.newPage();
  await visit.goto(`${origin}/`);
  await visit.evaluate(() => navigator.serviceWorker.ready);
  await visit.reload();
  await visit.getByText("The planted page").waitFor();
  await visit.close();
}

export async function closeServer(server) {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
}

// The fixture program: the real core on a free port, driven one command line at a time.
export class Core {
  static async start(environment = {}) {
    assert.ok(fixtureProgram, "PELMORA_FIXTURE names the fixture program");
    const core = new Core();
    core.child = spawn(fixtureProgram, [], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, ...environment },
    });
    core.exited = new Promise((resolve) => core.child.on("exit", resolve));
    // A fixture that ends early answers every pending command with an error instead of leaving it hanging.
    core.exited.then(() => core.waiting.splice(0).forEach((waiter) => waiter('{"error": "the fixture ended"}')));
    core.lines = [];
    core.waiting = [];
    createInterface({ input: core.child.stdout }).on("line", (line) => {
      const waiter = core.waiting.shift();
      if (waiter) waiter(line);
      else core.lines.push(line);
    });
    Object.assign(core, await core.next());
    core.version = decodeURIComponent(core.page.split("v=")[1]);
    return core;
  }

  next() {
    const line = this.lines.shift();
    if (line !== undefined) return Promise.resolve(JSON.parse(line));
    return new Promise((resolve) => this.waiting.push((text) => resolve(JSON.parse(text))));
  }

  async send(command) {
    this.child.stdin.write(command + "\n");
    const answer = await this.next();
    assert.equal(answer.error, undefined, `${command.split(" ")[0]}: ${answer.error}`);
    return answer;
  }

  async code() {
    return (await this.send("code")).code;
  }

  // The address that the host hands to the browser for an opening: a fresh code at an origin of its own.
  async opening() {
    return (await this.send("code")).opening;
  }

  address(code) {
    return `http://127.0.0.1:${this.port}${this.page}` + (code ? `#pelmora-code=${code}` : "");
  }

  async close() {
    this.child.stdin.end();
    assert.equal(await this.exited, 0);
  }
}
