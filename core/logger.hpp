// The silo log: a plain-text record, in the silo's logs directory, of events
// that matter to whoever looks after the silo (web servers starting and
// stopping, stale silo-lock entries broken). Each user and host writes its own
// file, named "<user>-<host>" with no extension, so processes of different
// users or machines never share a file. A line reads
//   2024-03-07 09:15:02 p 4711 v 96 b 4545 - hello
// (local time, process id, version text, build number, the event's text).
//
// Writer is one process-wide monitor: the lines of one process never
// interleave. Between processes nothing is locked; each call opens the file,
// appends one line and closes it.
#pragma once

#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/local_time.hpp"

namespace tw::logger {

// The line for Text written at When by process Pid, without the line end.
std::string Log_Line(const local_time::Civil_Time& when, long pid, std::string_view text);

// Appends one line for Text to the log file of Ctx's silo, under the logger's
// lock. Reads only Ctx's Silo_Set and Silo_Root; without a silo it writes
// nothing and raises nothing. Creates the logs directory (one level) when it
// is missing. Failures reach the caller: no USER (ERR002), the directory
// cannot be created (Use_Error "Can't create log directory “<dir>”: <reason>
// (ERR677)"), the folder or the file is a symbolic link (ERR617, ERR616),
// the line cannot be appended (Use_Error "The silo log “<file>” cannot be
// appended to: <reason>; <what to do> (ERR272)").
void Writer(const Context_Base_R& ctx, std::string_view text);

// Writer's line, for callers that go on whatever the log: a failure is a
// WARNING to Ctx instead: "The silo log “<file>” cannot be appended to:
// <reason>; <what to do>, so this line of it was left out (WRN626)", or for
// the other failures "The silo log could not be written, the line was left
// out: <the failure's text> (WRN626)". The log is a record, never a step of a
// command: a log file that cannot be written (a FIFO or a link in its
// place, a full disk) stops nothing.
void Write(Context_Base_R& ctx, std::string_view text);

}  // namespace tw::logger
