// The helper process of a web server: Start_Spawner starts twdesk_imp once,
// early in the server's main procedure, with a fresh random key and the
// server's port plus 100; the process-wide Spawn_R object kills it with
// SIGKILL when the server process ends. The helper also dies with its server
// (a parent-death signal), so a crashed server leaves no helper behind.
//
// The key never appears on a command line: the helper gets it in the
// environment variable TW_HELPER_KEY, set only in the helper's own
// environment, and reads and removes it at once.
//
// Start_Spawner runs on the main thread before anything can send; the key
// and the port do not change afterwards and are read by the senders from any
// thread.
#pragma once

#include <sys/types.h>

#include "core/string_types.hpp"
#include "web/server/helper_connection.hpp"

namespace tw::spawner {

// The environment variable that carries the key to the helper.
inline constexpr const char* Helper_Key_Variable = "TW_HELPER_KEY";
// The helper's executable name.
inline constexpr const char* Helper_Program = "twdesk_imp";

// A new key: two random draws modulo 1000000, each as 6 decimal digits with
// leading zeros.
UBS Make_Rivazu_Key();

// Starts the helper: twdesk_imp beside this process's executable (as
// /proc/self/exe names it), else twdesk_imp on PATH, with one argument, the
// helper port in decimal after one blank, and TW_HELPER_KEY in its
// environment; it is not waited for. Failures, each leaving no helper:
// - Program_Error "Already started spawner (ERR198)" on a second call;
// - Range_Error "Server port <p> leaves no room for the helper port: it must
//   lie in 0 to 65435 (ERR814)";
// - Program_Error "Can't locate twdesk imp executable (ERR219)";
// - Program_Error "Can't start the helper process: <reason> (ERR815)".
// Only the main thread may call it (the parent-death signal follows the
// thread that started the helper).
void Start_Spawner(int server_port);

// Where the started helper listens and its key. Program_Error "The helper
// process was not started (ERR813)" before Start_Spawner succeeded.
helper_connection::Helper_Address Helper_Address();

// The helper's process id; 0 when none was started.
pid_t Helper_Process_ID();

}  // namespace tw::spawner
