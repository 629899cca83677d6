// Support for the browser tests: a fixture silo made with the built
// command-line programs, the built twdesk on a reserved port pair
// (support/ports.mjs: its own and its helper's) with stub desktop programs
// first on PATH (the xdg-open stub's log gives the PIN link), and headless Debian chromium driven by playwright-core. Every page
// records its page errors and the console lines that start with "Refused to"
// (a Content-Security-Policy violation) or "Caught error" (the client's own
// failure lines); a test fails when any is left unclaimed.
//
// Environment (set by the test command): TW_TEST_BIN_DIR, the build folder
// with the programs; TW_CLIENT_DIR, web/client, whose node_modules holds
// playwright-core.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { promisify } from "node:util";

import { reserve_ports } from "./ports.mjs";

const bin_dir = process.env.TW_TEST_BIN_DIR;
const client_dir = process.env.TW_CLIENT_DIR;
if (!bin_dir || !client_dir) throw new Error("TW_TEST_BIN_DIR and TW_CLIENT_DIR must be set");

export const chromium_path = "/usr/bin/chromium";
const { chromium } = createRequire(join(client_dir, "package.json"))("playwright-core");

const run_file = promisify(execFile);

async function wait_until(condition, what, limit_ms = 30_000) {
  const deadline = Date.now() + limit_ms;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) {
      throw new Error("timed out waiting for " + (typeof what === "function" ? what() : what));
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Today's local date plus Days, as YYYY-MM-DD.
export function local_date(days = 0) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  const pad = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate());
}

// The numbering settings, a creation rule "task", and every right for the
// user "tester"; Extra adds or replaces keys.
export function silo_config(extra = {}) {
  return {
    ticket_numbering: "NUMERIC",
    ticket_number_prefix: "",
    starting_ticket_number: 1,
    minimum_ticket_width: 4,
    ticket_number_modulus: 0,
    ticket_number_increment: 0,
    ticket_number_multiplier: 0,
    ticket_pattern: "AANANA",
    ticket_bit_length: 22,
    crules: [{ name: "task", description: "A piece of work", tags: [], properties: [] }],
    acl_groups: { owners: ["tester"] },
    acl_creation: [{ name: "Owners create", group: "owners", decision: "allow" }],
    acl_ticket: [{ name: "Owners do all", group: "owners", selector: "*", decision: "v" }],
    ...extra,
  };
}

// A temporary home with a fixture silo, and twdesk serving it.
export class Desk {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "tw-browser-"));
    this.home = join(this.dir, "home");
    this.silo = join(this.dir, "silo");
    this.stubs = join(this.dir, "stubs");
    this.calls = join(this.dir, "calls.log");
    this.bin_dir = bin_dir;
    mkdirSync(this.home);
    mkdirSync(this.stubs);
    for (const name of ["xdg-open", "nautilus", "thunar", "tw_squish"]) this.set_stub(name);
    this.env = { ...process.env, HOME: this.home, USER: "tester" };
    for (const key of Object.keys(this.env)) if (key.startsWith("TW_")) delete this.env[key];
  }

  // Writes the stub program Name: it logs its arguments, then runs Script
  // (shell commands; "$1" and so on are its arguments).
  set_stub(name, script = "") {
    const path = join(this.stubs, name);
    writeFileSync(
      path,
      `#!/bin/sh\nprintf '%s %s\\n' '${name}' "$*" >> '${this.calls}'\n` + script + "\n",
    );
    chmodSync(path, 0o755);
  }

  // Runs a built program (tidewell, twwarden) on the fixture silo; its
  // standard output.
  async run(program, ...args) {
    const { stdout } = await run_file(join(bin_dir, program), args, {
      env: this.env,
      cwd: this.dir,
    });
    return stdout;
  }

  // Makes the silo with Config (see silo_config).
  async make_silo(config = silo_config()) {
    await this.run("twwarden", "createsilo", this.silo);
    writeFileSync(join(this.silo, "meta", "config.json"), JSON.stringify(config, null, 2));
  }

  // Starts twdesk and waits until it serves and has opened the PIN link (so
  // its helper runs). First_port is where the search for a free port pair
  // begins (by default a random one).
  async start({ first_port } = {}) {
    this.ports = await reserve_ports({ first: first_port });
    this.port = this.ports.port;
    this.output = "";
    await this.ports.release_for_server();
    this.process = spawn(join(bin_dir, "twdesk"), [String(this.port), this.silo], {
      env: { ...this.env, PATH: this.stubs + ":" + process.env.PATH },
      cwd: this.dir,
      stdio: ["pipe", "pipe", "pipe"],
    });
    const collect = (data) => (this.output += data.toString());
    // A test file that dies takes its server with it.
    const child = this.process;
    process.once("exit", () => child.kill("SIGKILL"));
    this.process.stdout.on("data", collect);
    this.process.stderr.on("data", collect);
    await wait_until(
      () => this.output.includes("Server running, version"),
      () => "twdesk to serve; it said:\n" + this.output,
    );
    const line = await wait_until(
      () => {
        if (this.process.exitCode !== null) {
          throw new Error("twdesk ended before opening the PIN link:\n" + this.output);
        }
        return (
          existsSync(this.calls) && readFileSync(this.calls, "utf8").match(/^xdg-open (\S+)$/m)
        );
      },
      () => "the PIN link; twdesk said:\n" + this.output,
    );
    this.pin_link = line[1];
    this.pin = this.pin_link.substring(this.pin_link.lastIndexOf("/") + 1);
  }

  url(path) {
    return "http://127.0.0.1:" + this.port + path;
  }

  // The PIN cookie, for requests made outside the browser.
  cookie() {
    return "tidewell_" + this.port + "_pin=" + this.pin;
  }

  // A context of the desk's browser (see desk_with_browser) holding the PIN
  // cookie, through the PIN link; Options go to newContext.
  async admitted_context(options = {}) {
    const context = await this.browser.newContext(options);
    const page = await context.newPage();
    await page.goto(this.pin_link);
    await page.close();
    return context;
  }

  // Ticket Number as stored in the silo.
  ticket(number) {
    return JSON.parse(readFileSync(join(this.silo, "data", "tickets", number + ".json"), "utf8"));
  }

  // The lines the stub desktop programs logged ("<program> <arguments>").
  stub_calls() {
    return existsSync(this.calls)
      ? readFileSync(this.calls, "utf8").split("\n").filter(Boolean)
      : [];
  }

  // The last stub call matching Pattern, waited for ("" if none comes): the
  // helper process starts the desktop programs after the server answered.
  async stub_call(pattern, timeout_ms = 10_000) {
    const until = Date.now() + timeout_ms;
    for (;;) {
      const found = this.stub_calls().filter((l) => pattern.test(l)).at(-1);
      if (found !== undefined || Date.now() > until) return found ?? "";
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  async stop() {
    if (this.process && this.process.exitCode === null) {
      const ended = new Promise((r) => this.process.once("exit", r));
      this.process.kill("SIGTERM");
      const timer = setTimeout(() => this.process.kill("SIGKILL"), 10_000);
      await ended;
      clearTimeout(timer);
    }
    await this.ports?.close();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// Headless chromium. Playwright starts it with a fresh, empty profile
// folder of its own (--user-data-dir) and removes it on close.
export async function launch_browser() {
  const browser = await chromium.launch({
    executablePath: chromium_path,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return browser;
}

// Sets up the calling test file against twdesk; call it once, at the file's
// top level. Its before hook makes the fixture silo with silo_config(Config),
// runs Fill(desk) when given (the file's tickets, files and stubs, made
// before twdesk starts), starts twdesk and then chromium; its after hook
// closes chromium (when it was launched) and stops the desk. Returns the
// desk, whose browser is desk.browser once the before hook ran.
export function desk_with_browser({ config, fill } = {}) {
  const desk = new Desk();
  before(async () => {
    await desk.make_silo(silo_config(config));
    await fill?.(desk);
    await desk.start();
    desk.browser = await launch_browser();
  });
  after(async () => {
    await desk.browser?.close();
    await desk.stop();
  });
  return desk;
}

// Waits until the client's working indicator is hidden again.
export const working_hidden = (page) =>
  page.waitForFunction(() => document.getElementById("working")?.style.display === "none");

// A page that records its problems: page errors and the console lines
// "Refused to ..." and "Caught error ...". Console holds every line, dialogs
// the messages of the dialogs (a leave question as "beforeunload"), which
// are dismissed unless accept_dialogs is set.
export async function watched_page(context) {
  const page = await context.newPage();
  const watch = { page, problems: [], console: [], accept_dialogs: false };
  page.on("pageerror", (e) => watch.problems.push("page error: " + e.message));
  page.on("console", (m) => {
    const text = m.text();
    watch.console.push(text);
    if (text.startsWith("Refused to") || text.startsWith("Caught error")) watch.problems.push(text);
  });
  page.on("dialog", (d) => {
    watch.dialogs = [
      ...(watch.dialogs ?? []),
      d.type() === "beforeunload" ? "beforeunload" : d.message(),
    ];
    void (watch.accept_dialogs ? d.accept() : d.dismiss());
  });
  // Takes out the problems that match Pattern (expected ones) and returns
  // them.
  watch.claim = (pattern) => {
    const claimed = watch.problems.filter((p) => pattern.test(p));
    watch.problems = watch.problems.filter((p) => !pattern.test(p));
    return claimed;
  };
  watch.assert_clean = () => assert.deepEqual(watch.problems, [], "page problems");
  return watch;
}

// Answers Page's uploads (POST /api/dropfile) 503 with "Retry-After: 1", as
// a server with no room for them does, while Room.refusals lasts (Infinity:
// every time), and passes the others on; Room.tries counts them all.
export async function refuse_uploads_for_room(page, room) {
  await page.route("**/api/dropfile", async (route) => {
    room.tries += 1;
    if (room.refusals > 0) {
      room.refusals -= 1;
      await route.fulfill({ status: 503, headers: { "Retry-After": "1" }, body: "" });
      return;
    }
    await route.fallback();
  });
}
