// Support for the browser tests of the multi-user server: twhall deployed as
// docs/deploy.md says. The fixture silo's meta/serverconfig.json turns the
// gate header on, twgate (run inside meta) makes authn.db and the users, and
// the built twhall serves on a reserved port pair (support/ports.mjs). In
// front of it Debian's nginx, run by the test in the foreground with a
// prefix folder of its own, serves the site file docs/nginx-twhall.conf
// filled in: TLS on a reserved port with a self-signed certificate made by
// openssl, twhall published under /tw/ with the prefix cut off, the gate and
// path-prefix headers set. Browsers reach it through url(), so every page
// and call goes through the prefix.
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";

import { Desk } from "./desk.mjs";
import { reserve_ports } from "./ports.mjs";

const bin_dir = process.env.TW_TEST_BIN_DIR;
const k_nginx = "/usr/sbin/nginx";
const k_openssl = "/usr/bin/openssl";
const k_site_template = new URL("../../../docs/nginx-twhall.conf", import.meta.url);

const run_file = promisify(execFile);

async function wait_for(condition, what, limit_ms = 30_000) {
  const deadline = Date.now() + limit_ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether something accepts TCP connections on 127.0.0.1:Port.
function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// The site template with every @NAME@ of Values filled in; throws when a
// placeholder outside the comments is left.
function site_config(values) {
  let text = readFileSync(k_site_template, "utf8");
  for (const [name, value] of Object.entries(values))
    text = text.replaceAll("@" + name + "@", value);
  const left = text.split("\n").filter((l) => !l.trimStart().startsWith("#") && l.includes("@"));
  if (left.length > 0)
    throw new Error("unfilled placeholders in the site file: " + left.join("; "));
  return text;
}

export class Hall extends Desk {
  constructor() {
    super();
    this.gate = "gate-" + randomBytes(12).toString("hex");
    this.nginx_dir = join(this.dir, "nginx");
    mkdirSync(this.nginx_dir);
  }

  // Makes the silo, turns the gate header on and makes an empty authn.db.
  async make_silo(config) {
    await super.make_silo(config);
    writeFileSync(
      join(this.silo, "meta", "serverconfig.json"),
      JSON.stringify({ use_request_headers: true, authn_request_headers: [this.gate] }),
    );
    await this.twgate("createdb");
  }

  async twgate(...args) {
    await run_file(join(bin_dir, "twgate"), args, { env: this.env, cwd: join(this.silo, "meta") });
  }

  async add_user(name, password) {
    await this.twgate("adduser", name, password);
  }

  // Starts twhall, then nginx in front of it; both are serving on return.
  async start() {
    this.ports = await reserve_ports();
    this.hall_port = this.ports.port;
    this.output = "";
    await this.ports.release_for_server();
    this.process = spawn(join(bin_dir, "twhall"), [String(this.hall_port), this.silo], {
      env: { ...this.env, PATH: this.stubs + ":" + process.env.PATH },
      cwd: this.dir,
      stdio: ["pipe", "pipe", "pipe"],
    });
    const hall = this.process;
    process.once("exit", () => hall.kill("SIGKILL"));
    const collect = (data) => (this.output += data.toString());
    hall.stdout.on("data", collect);
    hall.stderr.on("data", collect);
    await wait_for(
      () => this.output.includes("Server running, version") || hall.exitCode !== null,
      "twhall to serve",
    );
    if (hall.exitCode !== null) throw new Error("twhall ended:\n" + this.output);

    const cert = join(this.nginx_dir, "cert.pem");
    const key = join(this.nginx_dir, "key.pem");
    // prettier-ignore
    await run_file(k_openssl, [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
      "-addext", "subjectAltName=IP:127.0.0.1",
    ], { env: { PATH: "/usr/bin:/bin", HOME: this.home } });

    this.tls_ports = await reserve_ports({ pair: false });
    this.port = this.tls_ports.port;
    const site = site_config({
      SERVER_NAME: "127.0.0.1",
      TLS_PORT: String(this.port),
      CERTIFICATE: cert,
      CERTIFICATE_KEY: key,
      TWHALL_PORT: String(this.hall_port),
      GATE_VALUE: this.gate,
    });
    const d = this.nginx_dir;
    writeFileSync(join(d, "twhall.conf"), site);
    const temp_paths = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map(
      (kind) => `  ${kind}_temp_path ${d}/${kind};\n`,
    );
    writeFileSync(
      join(d, "nginx.conf"),
      // As root, nginx would hand its workers to "nobody", which cannot
      // reach the test's files.
      (process.getuid() === 0 ? "user root;\n" : "") +
        `daemon off;\nworker_processes 1;\npid ${d}/nginx.pid;\n` +
        `error_log ${d}/error.log info;\nevents { worker_connections 64; }\n` +
        `http {\n  access_log ${d}/access.log;\n${temp_paths.join("")}` +
        `  include ${d}/twhall.conf;\n}\n`,
    );
    this.nginx_output = "";
    await this.tls_ports.release_for_server();
    this.nginx = spawn(
      k_nginx,
      ["-p", d + "/", "-c", join(d, "nginx.conf"), "-e", join(d, "error.log")],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    const nginx = this.nginx;
    process.once("exit", () => nginx.kill("SIGKILL"));
    nginx.stdout.on("data", (data) => (this.nginx_output += data.toString()));
    nginx.stderr.on("data", (data) => (this.nginx_output += data.toString()));
    await wait_for(async () => nginx.exitCode !== null || (await accepts(this.port)), "nginx");
    if (nginx.exitCode !== null) throw new Error("nginx ended:\n" + this.nginx_output);
  }

  // An address through nginx under the prefix /tw.
  url(path) {
    return "https://127.0.0.1:" + this.port + "/tw" + path;
  }

  async stop() {
    if (this.nginx && this.nginx.exitCode === null) {
      const ended = new Promise((r) => this.nginx.once("exit", r));
      this.nginx.kill("SIGTERM");
      await ended;
    }
    await this.tls_ports?.close();
    await super.stop();
  }
}

// A browser context for the hall: it accepts the self-signed certificate.
export function hall_context(browser) {
  return browser.newContext({ ignoreHTTPSErrors: true });
}
