// Ports for the servers that the browser tests start, chosen as the C++
// tests' support (tests/support/test_ports.cpp) chooses them, so that test
// files run at once, the C++ tests beside them and other programs on the
// machine do not collide: a web server's helper listens on the server's
// port + 100, so a server needs a pair. A reservation
// - takes its ports from outside the kernel's ephemeral range
//   (/proc/sys/net/ipv4/ip_local_port_range), from which every program's
//   outgoing connections take theirs;
// - claims each port by listening on the abstract Unix socket
//   "tidewell-test-port-<port>" (node fills the whole sun_path, as the C++
//   support does), which no other test process can take while the claim
//   lasts and which the kernel drops when the process ends;
// - listens on each port on every address, which shows it free, and holds it
//   until release_for_server(), called just before the server starts.
import { readFileSync } from "node:fs";
import { createServer } from "node:net";

export const k_helper_port_offset = 100;
// Below this lie the ports that services on the machine commonly use.
const k_lowest_port = 20000;
const k_highest_port = 65535;

function ephemeral_range() {
  try {
    const [low, high] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8")
      .trim()
      .split(/\s+/)
      .map(Number);
    if (low > 0 && high >= low) return { low, high };
  } catch {
    // The common default below.
  }
  return { low: 32768, high: 60999 };
}

// The ports a reservation may start at, in increasing order.
function candidates(pair) {
  const { low, high } = ephemeral_range();
  const usable = (port) => port <= k_highest_port && (port < low || port > high);
  const ports = [];
  for (let port = k_lowest_port; port <= k_highest_port; ++port) {
    if (usable(port) && (!pair || usable(port + k_helper_port_offset))) ports.push(port);
  }
  return ports;
}

// Listens with Options; the server, or the failure's code. The server keeps
// no test process alive.
function listen(options) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", (e) => resolve({ code: e.code ?? "failed" }));
    server.listen(options, () => {
      server.unref();
      resolve({ server });
    });
  });
}

// Listens on Port on every IPv6 and IPv4 address (one dual-stack socket, or
// an IPv4 one on a machine without IPv6); the server, or null when the port
// is in use.
async function hold(port) {
  const both = await listen({ port, host: "::", ipv6Only: false, exclusive: true });
  if (both.server || both.code === "EADDRINUSE") return both.server ?? null;
  return (await listen({ port, host: "0.0.0.0", exclusive: true })).server ?? null;
}

async function close_all(servers) {
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  servers.length = 0;
}

class Port_Reservation {
  constructor() {
    this.port = 0;
    this.claims = [];
    this.holds = [];
  }

  // Claims and holds Port; whether both worked (what did is kept).
  async take(port) {
    const { server: claim } = await listen({ path: "\0tidewell-test-port-" + port });
    if (!claim) return false;
    this.claims.push(claim);
    const held = await hold(port);
    if (!held) return false;
    this.holds.push(held);
    return true;
  }

  // Stops holding the ports so that a server can listen on them; the claims
  // stay until close().
  async release_for_server() {
    await close_all(this.holds);
  }

  async close() {
    await close_all(this.holds);
    await close_all(this.claims);
    this.port = 0;
  }
}

// The reservation of the first port from First on (wrapping round; by
// default a random one) that is free, and with Pair whose port +
// k_helper_port_offset is free too. Throws when none is.
export async function reserve_ports({ pair = true, first } = {}) {
  const ports = candidates(pair);
  if (first === undefined) first = ports[Math.floor(Math.random() * ports.length)];
  const start = ports.findIndex((p) => p >= first);
  const order = start < 0 ? ports : [...ports.slice(start), ...ports.slice(0, start)];
  for (const port of order) {
    const reservation = new Port_Reservation();
    if (
      (await reservation.take(port)) &&
      (!pair || (await reservation.take(port + k_helper_port_offset)))
    ) {
      reservation.port = port;
      return reservation;
    }
    await reservation.close();
  }
  throw new Error("no free " + (pair ? "port pair" : "port") + " outside the ephemeral range");
}
