// The list of changed tickets not yet written back to the search cache's
// bucket files: meta/cachepending, one ticket number per line (see
// docs/formats.md, "Search cache files").
//
// Before a process changes a ticket's files it appends the ticket's number
// here and flushes it to disk, under the exclusive silo lock it holds for the
// change. A writeback that has rewritten a ticket's bucket from the ticket
// files removes the number again. A number still listed belongs to a change
// whose writeback never happened (the process was killed, its writeback or
// its cache update failed, or it ran without the search cache): every load
// and scan of a search cache reads such tickets from their files again and
// writes them back, so a change is never missing from listings past the next
// command. Programs that do not know the file ignore it; that costs nothing
// but the guarantee for their own changes.
//
// No state; callers hold the silo lock their step needs (appending and
// rewriting: the exclusive lock; reading: either).
#pragma once

#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "selection/cache/cache_files.hpp"

namespace tw::search_cache {

// meta/cachepending under Root.
UBS Pending_Path(std::string_view root);

// Appends Number on a line of its own to the pending file of Ctx's silo
// (created when missing; a line cut short by a killed process is ended
// first; a file with more than one name written anew, as
// core/line_append.hpp says) and flushes it to disk. Call before changing Number's files. When
// Ctx has no silo or does not hold the exclusive lock, does nothing: the
// change itself then fails its own lock check. When Ctx's search cache runs
// and had seen the file as it was before, it is told the file's new state,
// so that its own note does not count as another process's change.
// Throws Use_Error "Cannot note the change of ticket “<Number>” in
// “<path>”, so the ticket is left unchanged: <reason> (ERR972)" (the file
// keeps its old content).
void Record_Pending_Change(const Context_Base_R& ctx, const TNS& number);

// The numbers listed in the file Path, each once (empty lines and lines that
// are no ticket number are skipped), and the file's stamp as it was read. A
// missing file lists none. Throws Use_Error when it exists but cannot be
// read.
TNS_Sets Read_Pending(const std::string& path, File_Stamp& stamp);

// Removes every line of Path that lists a number of Written: the file is
// removed when no line is left and replaced whole (atomic writer) when some
// are (temporary file and rename). Lines of numbers not in Written stay, in
// their order. Returns the file's stamp afterwards. Throws Use_Error when the
// file cannot be read, replaced or removed; it then keeps its old content.
File_Stamp Remove_Pending(const std::string& path, const TNS_Sets& written);

}  // namespace tw::search_cache
