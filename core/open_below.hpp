// Opening a file of a silo by its path without following a symbolic link
// anywhere below the silo's folder: someone who may write the silo's folders
// (another account of a shared silo's group) could put a link in place of a
// ticket's attachment, or of its attachments folder, and have a program of
// another user read the link's target for a web client.
//
// No state; any thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tw::open_below {

// Opens Path for reading when it lies below the folder Root (Root itself
// may be reached through links; its name as given, then "/"): each folder
// from Root down is opened without following a link (O_NOFOLLOW |
// O_DIRECTORY), and the file itself without following one and only when it
// is an ordinary file. A Path outside Root is opened with O_NOFOLLOW on its
// last part alone, under the same ordinary-file rule. Returns the
// descriptor (blocking, close-on-exec), or -1 with errno: ELOOP for a link,
// ENOTDIR for a folder of the path that is a link or no folder, EINVAL for
// something that is not an ordinary file (or a ".." below Root), as open
// gives it otherwise. St, when given, receives the file's fstat.
int Open_Read(const std::string& root, const std::string& path, struct stat* st = nullptr);

// Opens the file Path for reading without following a link in its last part
// and only when it is an ordinary file (opened without blocking first, so
// that a pipe planted in its place cannot hold the open): the descriptor
// (blocking, close-on-exec), or -1 with errno as Open_Read gives it; St,
// when given, receives the file's fstat. For a file whose folder was looked
// at already.
int Open_Own(const std::string& path, struct stat* st = nullptr);

// Raises Use_Error "The silo folder “Path” is not a folder of the silo's
// own: <Failure_Reason>; nothing in it was read or written (ERR617)" when
// Is_Folder_Below(Root, Path) refuses what a folder of the path holds (a
// link, or no folder); a missing or unreadable folder is left to the open
// that follows. The look just before a file is written by name in Path.
void Require_Folder_Below(const std::string& root, const std::string& path);

// Whether the folder Path, below the folder Root, and every folder between
// them are folders and not symbolic links (each opened O_NOFOLLOW |
// O_DIRECTORY from Root down); false with errno as Open_Read gives it
// (ENOTDIR for a link) otherwise. A Path outside Root is looked at by its
// last part alone.
bool Is_Folder_Below(const std::string& root, const std::string& path);

// Fd (an open descriptor, or -1) when it is open on an ordinary file, made
// blocking (it may have been opened without blocking, so that a pipe in a
// file's place could not hold the open); otherwise closed, and -1 with
// EINVAL. St, when given, receives the fstat that showed it.
int Ordinary_Only(int fd, struct stat* st = nullptr);

// What a failure of Open_Read with Error says of the file: "it is a symbolic
// link", "a folder of its path is a symbolic link or no folder", "it is not
// an ordinary file", or the system's text of Error.
std::string Failure_Reason(int error);

// The coded text of a refusal of the file Path for Error (Is_Refusal):
// "The file “Path” is not a file of the silo's own: <Failure_Reason>; it was
// neither read nor written (ERR616)".
std::string Refusal_Text(const std::string& path, int error);

// Whether Error is one of Open_Read's refusals of what the path holds (a
// link, a folder that is none, not an ordinary file), not a failure to read.
bool Is_Refusal(int error);

}  // namespace tw::open_below
