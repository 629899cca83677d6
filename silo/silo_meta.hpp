// Giving a context its silo's configuration: config.json (through
// Parse_Config), the optional serverconfig.json, the read-only marker, and the
// parsed selectors of the ticket access stanzas. serverconfig.json and the
// marker count as present when a directory entry of that name exists, of any
// kind (a symbolic link that leads nowhere included: the marker then holds,
// and reading serverconfig.json fails rather than being skipped). The process keeps the last
// configuration read in the metadata cache, from which a context that holds
// no silo lock is served without touching the silo. The cache remembers the
// silo its record came from and serves it only to contexts of that silo.
//
// Lock order: the silo lock first, then the metadata cache's own mutex; the
// cache never calls out while holding it.
#pragma once

#include "core/context.hpp"
#include "core/silo_config.hpp"

namespace tw::silo_meta {

// Loads Ctx's configuration unless it is loaded already. Without a silo:
// Program_Error "Current silo isn't set (ERR186)". A context holding a silo
// lock reads the files under it; otherwise it is served from a valid cache
// entry of its silo, or takes the reader lock for the read and releases it
// afterwards (also on failure). A read from the files first looks at the
// silo's meta folder: a symbolic link or no folder there raises Use_Error
// "The silo folder “<path>” is not a folder of the silo's own: ... (ERR617)"
// (open_below::Require_Folder_Below). Every reading failure passes on and
// leaves
// Config_Loaded false; one of decoding config.json or serverconfig.json ends
// with "; in the (server) configuration file “<path>”".
void Read(Context_Base_R& ctx);

// When Ctx's configuration is loaded, makes it the cache's record for Ctx's
// silo (valid); otherwise nothing.
void Update_Meta_Cache(const Context_Base_R& ctx);
// Marks the cache stale: the next Read goes to the files again.
void Invalidate_Meta_Cache();

// Whether the silo at Silo_Root carries the read-only marker: an entry named
// "readonly" in its meta directory, of any kind (a dangling link too), never
// read. Looks at the name only: no lock, no file read.
bool Marked_Read_Only(const UBS& silo_root);
// When the cache is valid for Ctx's silo, copies its record into Ctx and
// marks it loaded; returns whether it did.
bool Fetch_Meta_Cache(Context_Base_R& ctx);
// True when the cache is valid for Ctx's silo (Fetch_Meta_Cache would serve
// Ctx); Ctx is not changed.
bool Meta_Cache_Valid_For(const Context_Base_R& ctx);

// Parses the selector of every acl_ticket stanza of Config. Failures:
// Program_Error "Silo_Meta.Read has exception while parsing search selector
// (ERR361), " and the failure's text.
void Parse_ACL_Ticket_Selectors(Context_Base_R& ctx, Silo_Config& config);

// Reads serverconfig.json's keys from Text into Config (each optional).
void Parse_Server_Config(const UBS& text, Silo_Config& config);

// The first crule whose name equals Name (letter case ignored) is copied into
// Rule; false and Rule unchanged when none has it.
bool Find_Crule(const Silo_Config& config, const OLS& name, Creation_Rule& rule);

}  // namespace tw::silo_meta
