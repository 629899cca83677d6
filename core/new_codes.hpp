// Message codes of our own, for failures that the design gives no code for.
// Every such code is listed here once, from 600 upward, so that no code is
// used twice. Each line names the code, the failure kind and where it is
// raised; the message text itself stands at the place that raises it.
//
// ERR600  Constraint_Error  core/context.cpp      sharing the handler of a context that has none
// ERR610  Constraint_Error  core/json_writer.cpp  text is not valid UTF-8
// ERR611  Constraint_Error  core/json_writer.cpp  JSON value of a kind that cannot be written
// ERR612  Name_Error        core/platform.cpp     empty path name
// ERR613  Name_Error        core/paths.cpp        invalid simple name for a path
// ERR620  Program_Error     core/time_format.cpp  unknown time format directive
// ERR621  Program_Error     core/rng.cpp          random bytes not available
// ERR650  Program_Error     authn/turnstile_task.cpp  authentication database set up already
// ERR651  Program_Error     authn/authn_db.cpp    authentication database not set up
// ERR652  Program_Error     authn/turnstile_task.cpp  turnstile task has ended
// ERR653  Program_Error     authn/authn_db.cpp    preparing the statement that deletes a user's sessions
// ERR654  Program_Error     authn/password_hash.cpp  password hashing failed
// ERR680  Program_Error     tickets/ticket_ops_history.cpp  history append without a silo
// ERR681  Range_Error       core/file_cache.cpp   ticket number too long for the bucket arithmetic
#pragma once
