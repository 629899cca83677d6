// The main procedures of the two web servers: twdesk, the personal server
// for one user, and twhall, the multi-user server that sits behind a
// reverse proxy. One procedure serves both; everything in which the two
// differ at start, in the loop and at the stop is decided here from the
// server kind (and, while requests are served, by the request handler).
//
// Command line: twdesk takes nothing (port 7046 and the active silo of the
// per-user configuration) or a port and the path of a silo; twhall takes
// exactly a port and the path of a silo.
//
// The start prints the banner, refuses to start while the silo holds
// meta/block_twdesk, starts the helper twdesk_imp and the search cache, and
// then:
// - twdesk makes a random six-digit PIN, serves on 127.0.0.1 only with 15
//   worker threads, and opens the user's browser through the helper at
//   "http://127.0.0.1:<port>/startcookie/<PIN>", which sets the PIN cookie;
// - twhall starts the authentication thread on the silo's meta/authn.db
//   (a missing file stops the start) and serves on every interface (IPv6
//   and IPv4) with 25 worker threads; the request handler checks the gate
//   header, sessions and the anti-forgery header.
// Both take the request body limit from the silo configuration's
// max_upload_size.
//
// Then the loop runs once a second: a status line every 300 s, the silo
// metadata marked stale every 1211 s, one console key a pass (c, i, q, s;
// twdesk also o and p; any other key shows the help), a look for the block
// file at most every 30 s (at least every 300 s), and the pending signal
// (SIGINT, SIGTERM, SIGHUP and twdesk's /sc/stop_twdesk stop; SIGUSR1
// reloads the metadata and revisits the cache). Stopping waits 1 s, shuts
// the HTTP server down, stops the search cache after its final writeback
// (and twhall's authentication thread), logs "<NAME> stopping" in the silo
// log and releases the server context. NAME is "TWDESK" or "TWHall".
//
// Console output is flushed after every message. The exit status is 0 after
// a normal stop (also by the block file, at start or while running) and 1
// after any failure (bad arguments, no silo, a port out of range or in use,
// a failing helper, a missing authn.db, a failure while running), which is
// reported with "<NAME> stopping…", "Stopping with exception!  <failure>"
// and "Stopped with exception."; the HTTP server is stopped and its threads
// joined before anything else is stopped, so no request outlives what it
// uses.
//
// Runs on the process's main thread, once.
#pragma once

namespace tw::server_main {

int Twdesk_Main(int argc, const char* const* argv);
int Twhall_Main(int argc, const char* const* argv);

}  // namespace tw::server_main
