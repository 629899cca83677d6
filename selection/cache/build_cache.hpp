// Building every search-cache bucket file of a silo anew from its ticket
// files (the administration command buildcache). Works on the files only and
// needs no running search cache; processes whose cache runs notice the new
// files when a later writeback changes the cachestamp or when they rewrite a
// bucket themselves.
#pragma once

#include <vector>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::search_cache {

// Makes the record of every ticket file data/tickets/*.json (ordinary files
// only, in ascending number order) and writes each bucket file with its
// records in that order; buckets without records become empty files. The
// files are written to temporary files first and renamed into place only
// when every ticket's record was made and all files were written, and a
// rename that fails puts back the files renamed before it, so a build that
// fails leaves the previous files (and the cachestamp, which the build never
// touches) as they were.
//
// First removes the temporary files older than an hour in meta and under
// data (core/temporary_files.hpp; VERBOSE "Removed the old temporary file
// “<path>”", WARNING "Cannot remove the old temporary file “<path>: <reason>”
// (WRN973)"); once the new files are in place, removes the pending-changes
// file (selection/cache/pending_changes.hpp), whose changes they hold (a
// failure: WARNING WRN975).
//
// Needs the silo root, the loaded configuration and the exclusive silo lock,
// which it releases once the files are in place. Messages through Ctx (mode
// NONE): "Start cache build", every tenth ticket "Building search cache,
// scanned <n> so far in <t> seconds…", at the end "Building search cache,
// scanned <n> in <t> seconds." (<n> after one blank, <t> two significant
// digits). A ticket whose record cannot be made is reported at ERROR, mode
// FULL: "Exception raised in Search_Cache.Cache_T.Update_One (ERR239),
// <text>", and the build goes on with the next one, so that every such
// ticket is named.
// Throws, leaving the old files in place: Use_Error "The search cache is not
// built, since <n> ticket(s) could not be read (ERR239 above): the previous
// cache files are kept (ERR614)" after the tickets reported with ERR239;
// To_TNS's "Empty TNS type is not allowed (ERR096)" for a file name without
// ticket-number characters,
// file_cache's failures for a bad bucket configuration (ERR881 .. ERR884),
// Use_Error "Cannot list the ticket files in “<dir>”, ... (ERR885)" when the
// ticket directory cannot be listed, Use_Error "Cannot write the new cache
// files, ... (ERR886)" when a new bucket file cannot be written whole (a full
// disk). Before the first file is replaced, a folder in the name of any
// bucket file is taken out of the way (Clear_Cache_Name, WARNING WRN658,
// mode FULL), or, when that cannot be done, Use_Error "Cannot put the new
// cache files in place, the cache files are left as they were: ... (ERR887)"
// with every file untouched. The same when renaming fails; only when putting
// the old content back failed as well: "Cannot put the new cache files in
// place, nor all the previous ones back (running “twwarden buildcache” again
// completes them): ... (ERR887)", each file whole, old or new.
void Build_Ticket_Cache(Context_Base_R& ctx);

// The numbers of the ticket files data/tickets/*.json (ordinary files only),
// ascending. Throws Use_Error "Cannot list the ticket files in “<dir>”, ...
// (ERR885)", and To_TNS's ERR096 for a name without ticket-number characters
// unless Skip_Bad_Names (such a file is then left out).
std::vector<TNS> Ticket_File_Numbers(const Context_Base_R& ctx, bool skip_bad_names = false);

// The record of Number appended to the buffer of its bucket in Buffers
// (indexed by bucket); false when it failed, which is reported as ERR239
// above, and nothing is appended.
bool Write_Ticket_Record(Context_Base_R& ctx, const TNS& number, std::vector<UBS>& buffers);

}  // namespace tw::search_cache
