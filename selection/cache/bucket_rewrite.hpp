// Replacing a bucket file with new bytes while writing to disk only what
// differs. Beside each bucket file "cache1_<b>" lies its spare,
// ".cache1_<b>.spare": the file that was the bucket before its last
// replacement. A replacement writes the new bytes into the spare in place,
// only the pages that differ from what the spare holds, flushes it to disk
// and then exchanges the two names in one atomic step (renameat2
// RENAME_EXCHANGE): the bucket's name then names the new bytes, and the
// spare's the old ones, ready for the next replacement. No file is freed and
// no fresh page is allocated for the unchanged parts, and the flush writes
// the changed pages only.
//
// Readers never see a file change under them: every reader of a bucket file
// holds a shared flock on it for as long as it has the file open or mapped
// (Read_Cache_File, Mapped_Cache_File, selection/cache/cache_files.hpp), and
// checks after taking it that the name still names the file it opened. The
// spare is written only under an exclusive flock taken without waiting;
// while a reader still holds the file that became the spare, or when the
// file system cannot lock, open in place or exchange names, the bytes go to
// a new temporary file that is renamed over the bucket, as before.
//
// A process killed at any point leaves the bucket as it was or as it is
// meant to be: the spare is complete and flushed before the exchange, and a
// torn spare is only ever written over (the next replacement compares what
// it holds). Callers hold the exclusive silo lock, so that one replacement
// of a bucket runs at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::search_cache {

// The spare of the bucket file Path: ".<name>.spare" in the same folder.
std::string Spare_Path(const std::string& path);

// Makes the bytes of Pieces, one after the other, the content of Path, as
// above. Throws Use_Error ("<call> <file>: <reason>") when a write, the
// flush or the rename fails; the bucket file is then as it was.
//
// The spare is never opened through a symbolic link and is written only
// when it is an ordinary file of one name. An ordinary file with a second
// name (a hard-link backup's copy) loses the spare's name quietly; anything
// else under its name (a link or a folder that another process that may
// write the folder put there) is removed, not written, and the text of a
// warning that says so is returned ("" otherwise). Either way the bytes go
// to a new file as above.
//
// What ends under the bucket's name is only ever the file written: after
// the exchange (or the rename) the name is checked against the written
// file's descriptor, and when something else came there (a link put under
// the spare's name in between) the bytes are written to a new file anew,
// with the warning "The cache file “…” was replaced by another file while
// it was written (a link, say): it was written anew (WRN628)" (lines of
// warnings are joined by line feeds); after three such tries, Use_Error
// (ERR629).
std::string Replace_Bucket_File(const std::string& path,
                                const std::vector<std::string_view>& pieces);

}  // namespace tw::search_cache
