// What the browser tests and the bench share: Debian's Chromium, and the real core behind the fixture.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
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
export function launchChromiumWithProfile(folder) {
  return chromium.launchPersistentContext(folder, chromiumOptions);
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
