// The dispatcher: the one entry through which every program (the
// command-line programs, the web API, the exports and the desktop attachment
// window) carries out every operation. A caller fills the Request of a client
// context and calls Dispatch; the results come back in the context's Response
// and as messages through its handler, failures as exceptions.
//
// Dispatch checks that the operation may run, trims the request's search
// texts, runs the operation's guards, takes the silo lock the operation needs
// (none for the silo-list, silo-creation and creation-rule-check operations;
// none for listings, counts and value lists while the search cache runs),
// hands the context to the operation's handler and, when the handler returns,
// releases the lock through the context's lock handle. The dispatcher owns
// the lock of the operation (the cache build gives it back as soon as its
// files are written, through the same handle).
//
// No state of its own; runs on the caller's thread. Several threads may
// dispatch at once, each with its own context: they and other processes are
// kept apart by the silo lock only. Lock order: the silo lock, then the
// search cache's lock (inside the cache services).
#pragma once

#include "core/context.hpp"
#include "core/operation_model.hpp"

namespace tw::operations {

// True for the ten silo administration operations (CREATE_SILO ..
// SHOW_SILOS), which only twwarden may request (the table's Admin column).
bool Is_Admin_Operation(Operation op);

// The handler of an operation that is not implemented (SEND_EMAIL): throws
// Not_Implemented whose message names the place of the raise
// ("operations.cpp:<line>").
[[noreturn]] void Not_Implemented_Operation(Client_Context_R& ctx);

// Carries out Ctx.Request.Operation:
//  1. An administration operation without Request.Admin_Allowed: ERROR
//     "Admin operation requested, but not via TWwarden (ERR478)" and
//     Program_Error with the same text; nothing else is done.
//  2. Search_Key, Sort_Order, From_Time, To_Time and Search_User lose their
//     leading and trailing blanks (tabs and line ends stay).
//  3. The operation's row of the operation table: its guards in order (user
//     set, creation permission, silo writable, start the search cache), its
//     lock with the reason "Operations dispatch (<group>)", then its handler.
//     SEND_EMAIL has neither guards nor lock; its handler throws
//     Not_Implemented. A change has its configuration, read-only marker
//     included, before the exclusive lock (the writable guard reads it: from
//     the metadata cache when that is valid, else under a reader lock of its
//     own). A reading operation that starts the search cache while the
//     metadata cache is stale takes its reader lock before the cache guard
//     and reads the configuration under it, so that one lock serves the
//     configuration, the cache's start and the operation; a listing that
//     took the lock so keeps it for its run although the cache now runs.
//  4. Whatever lock Ctx holds goes back through Ctx.Silo_Lock.
// Every exception of a guard, the lock services or a handler passes on
// without step 4: a lock taken stays with Ctx and goes back at the end of
// its next dispatch that returns normally, or when Ctx is destroyed.
void Dispatch(Client_Context_R& ctx);

// Dispatch for a program that ends after the operation and writes its
// changes back first: an exclusive lock that Ctx holds after step 3 stays
// with it, for the writeback to work under (the caller gives it back,
// search_cache::Cache_T::Final_Writeback_Under). Any other lock goes back as
// in step 4.
void Dispatch_Keeping_Exclusive(Client_Context_R& ctx);

}  // namespace tw::operations
