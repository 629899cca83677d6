// The main procedure of twdesk, the personal web server for one user.
//
// Command line: nothing (port 7046 and the active silo of the per-user
// configuration), or a port and the path of a silo. It prints the banner,
// refuses to start while the silo holds meta/block_twdesk, starts the helper
// twdesk_imp and the search cache, makes a random six-digit PIN, and serves
// the silo on 127.0.0.1 only, on 15 worker threads, with the request handler
// (twdesk_one_conn). It opens the user's browser through the helper at
// "http://127.0.0.1:<port>/startcookie/<PIN>", which sets the PIN cookie.
//
// Then it loops once a second: a status line every 300 s, the silo metadata
// marked stale every 1211 s, one console key a pass (c, i, o, p, q, s, any
// other key shows the help), a look for the block file at most every 30 s
// (at least every 300 s), and the pending signal (SIGINT, SIGTERM, SIGHUP
// and /sc/stop_twdesk stop; SIGUSR1 reloads the metadata and revisits the
// cache). Stopping waits 1 s, shuts the HTTP server down, stops the search
// cache after its final writeback, logs "TWDESK stopping" in the silo log and
// releases the server context.
//
// Console output is flushed after every message. The exit status is 0 after
// a normal stop (also by the block file, at start or while running) and 1
// after any failure (bad arguments, no silo, a port out of range or in use,
// a failing helper, a failure while running), which is reported with
// "TWDESK stopping…", "Stopping with exception!  <failure>" and "Stopped
// with exception.".
//
// Runs on the process's main thread, once.
#pragma once

namespace tw::twdesk_main {

int Twdesk_Main(int argc, const char* const* argv);

}  // namespace tw::twdesk_main
