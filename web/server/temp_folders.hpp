// The server's own temporary folders and files (the desktop windows' add and
// view folders, the ZIP work folders, the copies and marker files in them):
// folders that only this user can use, files that never write through a
// symbolic link, the
// removal of a folder with everything in it, and the record of the ZIP work
// folders a server process made, which the server context removes at stop.
//
// Temporary folders live in a shared directory (/tmp), under names that
// others can foresee. A folder is therefore used only when it is private:
// as lstat shows it, a real directory (not a symbolic link) owned by this
// process's user and not writable by group or others. New folders are made
// with mode 0700, new files exclusively with mode 0600.
//
// Every change goes through the file-system seam. No state apart from the
// registry, which is a monitor; any thread.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "core/string_types.hpp"

namespace tw::temp_folders {

// Whether Path is a private folder (above).
bool Is_Private_Directory(const UBS& path);

// Makes the folder Path (its parent must exist) with mode 0700, or accepts
// it when it exists and is private. Otherwise raises Use_Error "Can't use
// “Path” as a private folder: <reason> (ERR634)".
void Make_Private_Directory(const UBS& path);

// Removes Path: a real directory with everything in it (symbolic links in
// it are removed, never followed), anything else by unlinking it. A missing
// Path is no failure. The first failure raises Use_Error "Can't remove
// “<path>”: <reason> (ERR642)", naming the entry that could not go.
void Remove_Tree(const UBS& path);

// Copies the ordinary file Source, opened as open_below::Open_Read opens it
// below Source_Root (no link followed below it), to the new file Target,
// created exclusively with mode 0600, so that nothing is read through a
// link planted in a silo, or written through a link or over an existing
// file. A failure removes what was written of Target and raises Use_Error
// "Can't copy “Source” to “Target”: <reason> (ERR641)" (the reasons of
// open_below::Failure_Reason). With Keep_Time the copy is given Source's
// modification time.
void Copy_To_New_File(const UBS& source_root, const UBS& source, const UBS& target,
                      bool keep_time = false);

// Writes exactly Data to the new file Target, created exclusively with mode
// 0600 (no temporary name beside it, so a name of the longest length a
// folder allows can be written; nothing is written through a link or over an
// existing file). A failure removes what was written of Target and raises
// Use_Error "Can't write “Target”: <reason> (ERR608)".
void Write_New_File(const UBS& target, std::string_view data);

// The folders a process has made and must remove at stop. A monitor.
class Folder_Registry {
 public:
  void Record(const UBS& path);
  // Forgets Path when it is recorded.
  void Forget(const UBS& path);
  // The recorded folders in the order they were recorded; the registry is
  // empty afterwards.
  std::vector<UBS> Take_All();

 private:
  std::mutex mutex_;
  std::vector<UBS> folders_;
};

}  // namespace tw::temp_folders
