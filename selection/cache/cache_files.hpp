// The search cache's files in the silo's meta directory: the bucket files
// cache1_<bucket name> that hold the records (selection/cache/cache_records.hpp)
// and the cachestamp file whose random content tells other processes that
// bucket files changed (see docs/formats.md, "Search cache files").
//
// A bucket file is read in one read and decoded in memory; it is replaced
// only through a temporary file in meta that is renamed over it, so a reader
// sees either the old or the complete new file. (The pending-changes file
// beside them: selection/cache/pending_changes.hpp.) File stamps remember a file
// by sub-second modification time, change time, size and inode, so a rewrite
// within the same second is still noticed.
//
// No state, no locks; callers hold the silo lock that their step needs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/file_stamp.hpp"
#include "core/string_types.hpp"
#include "selection/cache/cache_records.hpp"

namespace tw::search_cache {

// The stamps of the cache's files and of the ticket files it reads
// (core/file_stamp.hpp).
using tw::File_Stamp;
using tw::Stamp_Of;
using tw::Stamp_Of_Open;

// meta/cache1_<Bucket_Name(Bucket)> under the context's silo root, with the
// context's loaded configuration. Throws as file_cache::Bucket_Name.
UBS Cache_File_Path(const Context_Base_R& ctx, std::int64_t bucket);
// meta/cachestamp under Root.
UBS Cachestamp_Path(std::string_view root);

// Reads the whole file Path into Data and its stamp (taken from the open
// file) into Stamp. Returns false, with Data empty and Stamp.Exists false,
// when the file does not exist. Throws Use_Error when it exists but cannot
// be opened or read.
//
// With Foreign given, a file that is not an ordinary file of the silo's own
// (a symbolic link, a pipe, a folder: another account that may write meta
// put it there) is not refused but reported: true, Data empty, *Foreign set,
// so that the caller takes the bucket as damaged (Foreign_Bucket_Failure).
// A writeback renames a fresh file over a link or a pipe; a folder's rename
// fails, which the change reports as a cache not written.
bool Read_Cache_File(const std::string& path, UBS& data, File_Stamp& stamp,
                     bool* foreign = nullptr);

// The damage text of a bucket file that is not an ordinary file of the
// silo's own: "it is not an ordinary file of the silo's own (a symbolic
// link, say) and was not read".
extern const std::string_view Foreign_Bucket_Failure;

// A whole bucket file mapped read-only into memory, for one pass over its
// records without copying it. The file stays open and share-locked while it
// is mapped, so that no writeback writes into it (it writes into a bucket's
// spare only, under an exclusive lock, selection/cache/bucket_rewrite.hpp):
// the mapped bytes stay those of the file as it was opened. Unmapped and
// closed when the object goes.
class Mapped_Cache_File {
 public:
  Mapped_Cache_File() = default;
  Mapped_Cache_File(const Mapped_Cache_File&) = delete;
  Mapped_Cache_File& operator=(const Mapped_Cache_File&) = delete;
  ~Mapped_Cache_File();

  // Maps Path (a mapping held before is dropped first), with its pages in
  // memory and mapped unless Populate is false. Returns false, with Data
  // empty, when the file does not exist. Throws Use_Error, with the texts of
  // Read_Cache_File, when it exists but cannot be opened or read.
  // A file that is not an ordinary file of the silo's own is not mapped:
  // true, Data empty, and Foreign() true (the bucket is damaged).
  bool Map(const std::string& path, bool populate = true);
  bool Foreign() const { return foreign_; }
  // Brings the pages of a mapping made without them into memory and maps
  // them, as Map does, in one call instead of a fault at every few pages.
  // Takes the process's address-space lock only to read, so that threads can
  // populate their files at the same time; no mapping may be made meanwhile
  // (it would wait for every populate running, and the populates after it
  // for it). Silently leaves the pages to faults where the system cannot.
  void Populate() const;
  std::string_view Data() const { return {static_cast<const char*>(address_), size_}; }
  // Gives up the lock while the file stays mapped, for a process that reads
  // it no more but keeps the mapping until it ends: the system drops the
  // mappings of an ended process some time after it has ended, and with them
  // locks still held.
  void Unlock() const;
  // The stamp of the file mapped (Exists false when none is).
  const File_Stamp& Stamp() const { return stamp_; }

 private:
  void unmap();
  void* address_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
  File_Stamp stamp_;
  bool foreign_ = false;
};

// Decodes the records of Data front to back and hands each to Take. Stops at
// the first record that cannot be read: the records before it have been
// taken, and the reader's failure text (Exception_Text) is returned. Returns
// the empty text when every byte was read. Failures of Take propagate.
UBS Decode_Records(std::string_view data, const std::function<void(TCR&)>& take);

// The WARNING text (WRN970) for the bucket file Path whose records could not
// all be decoded, Decode_Failure being Decode_Records's text: "Cache file
// “<Path>” is damaged: <text>; its tickets are read from their files and the
// file is written anew (WRN970)". With Decode_Failure empty, for a bucket
// file that is missing although the silo's cache was built: "Cache file
// “<Path>” is missing; its tickets ...". For a read-only silo, whose files
// are never written, the end is instead "...; its tickets are read from their
// files; the file is not written, since the silo is read-only (WRN970)".
UBS Damaged_Bucket_Text(const std::string& path, std::string_view decode_failure,
                        bool read_only = false);

// The ERROR text (ERR888) for the damaged bucket file Path that could not be
// rebuilt because Failure (the ticket folder could not be listed): "Cannot
// rebuild the damaged cache file “<Path>” from the ticket files: <text>
// (ERR888)".
UBS Rebuild_Failure_Text(const std::string& path, const std::exception& failure);

// Writes a set of files all or nothing: Stage writes one file's complete
// content to a new temporary file beside it (flushed to disk), Commit renames
// every staged file over its final name in staging order. Temporary files not
// committed are removed when the writer goes. Failures throw Use_Error; a
// failed Commit may have renamed the files before the failing one, a failed
// Commit_All has put them back.
class Staged_Files {
 public:
  Staged_Files() = default;
  Staged_Files(const Staged_Files&) = delete;
  Staged_Files& operator=(const Staged_Files&) = delete;
  ~Staged_Files();

  void Stage(const std::string& path, std::string_view data);
  // The same for content given as pieces, written one after the other.
  void Stage(const std::string& path, const std::vector<std::string_view>& pieces);
  void Commit();
  // Commit, all or nothing: the old content of every final file is held
  // (mapped) before the first rename, and when a rename fails the files
  // renamed before it get their old content back (through a temporary file;
  // one that did not exist is removed again). Throws Use_Error with the
  // failure's text; when putting a file back failed as well, the text
  // begins "Cannot put back “<path>”: <reason>; " for the first such file,
  // and Mixed() is true from then on.
  void Commit_All();
  bool Mixed() const { return mixed_; }

 private:
  struct Staged {
    std::string Temp;
    std::string Final;
  };
  std::vector<Staged> staged_;
  bool mixed_ = false;
};

// Twelve decimal digits: two Random_Natural values, each modulo 1 000 000 and
// written as six digits with leading zeros.
UBS Make_Cachestamp_Text();

// When Path, one of the search cache's own names in meta (a bucket, its
// spare, the cachestamp), holds a folder (which another process that may
// write meta put there), takes it out of the way, since no file can be
// renamed over it: an empty folder is removed, any other is renamed beside
// it to "moved-<name>-<6 random symbols>". Returns the text of the warning
// that says so ("" when Path holds no folder): "The folder “<path>” stood
// in the place of a search cache file: it was removed, being empty (WRN658)"
// or "...: it was moved to “<new path>” (WRN658)". Throws Use_Error "The
// folder “<path>” stands in the place of a search cache file and cannot be
// moved out of the way: <reason>".
std::string Clear_Cache_Name(const std::string& path);

// Writes Text and a line feed as the cachestamp of Root (a temporary file
// renamed into place, not flushed to disk: the stamp only tells running
// processes that bucket files changed) and returns the new file's stamp. A
// folder in the stamp's name is taken out of the way first
// (Clear_Cache_Name), its warning put in *Told when given. Throws Use_Error
// "the cachestamp “<path>” could not be written: <reason>" (the text a
// saved change's warning quotes).
File_Stamp Write_Cachestamp(std::string_view root, std::string_view text,
                            std::string* told = nullptr);

// The cachestamp of Root as it is now: its stamp (Exists false when there is
// none) and, in Text, what it holds without its line end. A stamp that is not
// an ordinary file of the silo's own (a symbolic link, a pipe, a folder) is
// not opened: the stamp tells of the name itself and Text is empty, so that
// it reads as a stamp no writeback wrote (the next writeback renames a fresh
// file over it), and when Tell is given it hears the WARNING "The cache
// stamp “<path>” is not an ordinary file of the silo's own (a symbolic link,
// say): it was not read, the cache files are checked on their own, and the
// next change writes the stamp anew (WRN649)". Throws what reading an
// ordinary one throws.
File_Stamp Read_Cachestamp(std::string_view root, UBS& text, Context_Base_R* tell = nullptr);

}  // namespace tw::search_cache
