// Support for the browser tests of the multi-user server: the fixture silo of
// desk.mjs with a gate value in meta/serverconfig.json and a user made by
// the built twgate, the built twhall on a free loopback port, and Debian's
// nginx run unprivileged in the foreground on the site template
// docs/nginx-twhall.conf, ending TLS (a self-signed certificate made with
// openssl) on a free port and publishing twhall under /tw. The browser talks
// only to nginx.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";

import { Desk, free_port } from "./desk.mjs";

const run_file = promisify(execFile);

export const nginx_path = "/usr/sbin/nginx";
const openssl_path = "/usr/bin/openssl";

export const k_prefix = "/tw";
const k_gate = "gate-browser-5c1e";

async function wait_until(condition, what, limit_ms = 30_000) {
  const deadline = Date.now() + limit_ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what());
    await new Promise((r) => setTimeout(r, 50));
  }
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

export class Hall extends Desk {
  // Makes the silo with Config, the gate value, and the user Name with
  // Password.
  async make_silo(config, name = "tester", password = "hall pass 1") {
    await super.make_silo(config);
    writeFileSync(
      join(this.silo, "meta", "serverconfig.json"),
      JSON.stringify({ use_request_headers: true, authn_request_headers: [k_gate] }),
    );
    const twgate = (...words) =>
      run_file(join(this.bin_dir, "twgate"), words, {
        env: this.env,
        cwd: join(this.silo, "meta"),
      });
    await twgate("createdb");
    await twgate("adduser", name, password);
    this.user = { name, password };
  }

  // Starts twhall and nginx in front of it.
  async start() {
    this.port = await free_port();
    this.output = "";
    this.process = spawn(join(this.bin_dir, "twhall"), [String(this.port), this.silo], {
      env: { ...this.env, PATH: this.stubs + ":" + process.env.PATH },
      cwd: this.dir,
      stdio: ["pipe", "pipe", "pipe"],
    });
    const child = this.process;
    process.once("exit", () => child.kill("SIGKILL"));
    const collect = (data) => (this.output += data.toString());
    this.process.stdout.on("data", collect);
    this.process.stderr.on("data", collect);
    await wait_until(
      () => {
        if (child.exitCode !== null) throw new Error("twhall ended:\n" + this.output);
        return this.output.includes("Server running, version");
      },
      () => "twhall to serve; it said:\n" + this.output,
    );
    await this.start_nginx();
  }

  async start_nginx() {
    const dir = join(this.dir, "nginx");
    mkdirSync(dir);
    const cert = join(dir, "cert.pem");
    const key = join(dir, "key.pem");
    await run_file(openssl_path, [
      ...["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"],
      ...["-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"],
      ...["-addext", "subjectAltName=IP:127.0.0.1"],
    ]);
    this.tls_port = await free_port();
    const values = {
      SERVER_NAME: "127.0.0.1",
      TLS_PORT: String(this.tls_port),
      CERTIFICATE: cert,
      CERTIFICATE_KEY: key,
      TWHALL_PORT: String(this.port),
      GATE_VALUE: k_gate,
    };
    const template = readFileSync(
      new URL("../../../docs/nginx-twhall.conf", import.meta.url),
      "utf8",
    );
    writeFileSync(
      join(dir, "twhall.conf"),
      template.replace(/@([A-Z_]+)@/g, (all, name) => values[name] ?? all),
    );
    // As root, nginx would hand its workers to "nobody", which cannot reach
    // the test's files; unprivileged, it keeps its own user.
    const temp = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"]
      .map((kind) => `  ${kind}_temp_path ${join(dir, kind)};\n`)
      .join("");
    writeFileSync(
      join(dir, "nginx.conf"),
      (process.geteuid() === 0 ? "user root;\n" : "") +
        `daemon off;\nworker_processes 1;\npid ${join(dir, "nginx.pid")};\n` +
        `error_log ${join(dir, "error.log")} info;\nevents { worker_connections 64; }\n` +
        `http {\n  access_log ${join(dir, "access.log")};\n${temp}` +
        `  include ${join(dir, "twhall.conf")};\n}\n`,
    );
    this.nginx_output = "";
    this.nginx = spawn(
      nginx_path,
      ["-p", dir + "/", "-c", join(dir, "nginx.conf"), "-e", join(dir, "error.log")],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    const nginx = this.nginx;
    process.once("exit", () => nginx.kill("SIGKILL"));
    nginx.stdout.on("data", (d) => (this.nginx_output += d.toString()));
    nginx.stderr.on("data", (d) => (this.nginx_output += d.toString()));
    const logs = () => {
      const error_log = join(dir, "error.log");
      return this.nginx_output + (existsSync(error_log) ? readFileSync(error_log, "utf8") : "");
    };
    await wait_until(
      async () => {
        if (nginx.exitCode !== null) throw new Error("nginx ended:\n" + logs());
        return listening(this.tls_port);
      },
      () => "nginx to listen:\n" + logs(),
    );
  }

  url(path) {
    return "https://127.0.0.1:" + this.tls_port + k_prefix + path;
  }

  async stop() {
    if (this.nginx && this.nginx.exitCode === null) {
      const ended = new Promise((r) => this.nginx.once("exit", r));
      this.nginx.kill("SIGTERM");
      await ended;
    }
    await super.stop();
  }
}

// A browser context that trusts the test's certificate and holds a session
// of the hall's user, logged in through the login page.
export async function logged_in_context(browser, hall) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(hall.url("/"));
  await page.fill("#nl_username", hall.user.name);
  await page.fill("#nl_password", hall.user.password);
  const reloaded = page.waitForEvent("framenavigated");
  await page.click("#nl_submit");
  await reloaded;
  await page.waitForSelector("#htmlroot[data-csrf]");
  await page.close();
  return context;
}
