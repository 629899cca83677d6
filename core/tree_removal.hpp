// Removing a folder with everything in it when others may write it while it
// goes: a folder moved aside in a shared silo's meta folder, or a server's
// work folder. Every step works on a descriptor of the folder already
// opened, never on a path looked up again from the top: each folder is
// opened relative to its parent without following a link (O_NOFOLLOW |
// O_DIRECTORY), each entry is looked at (AT_SYMLINK_NOFOLLOW) and removed
// (unlinkat) in the folder it was listed in. A folder that someone swaps
// for a link at any moment is then removed as the link it has become, or
// left; nothing outside the tree is ever reached, and a swap can only make
// the removal remove less.
//
// Removal goes through the file-system seam (file_system::Unlink_At). No
// state; any thread.
#pragma once

#include <string>
#include <vector>

namespace tw::tree_removal {

// The deepest tree removed: folders below this many levels are left, with
// the failure ELOOP, so that a planted deep tree cannot use up the
// process's descriptors (one is open for each level being removed).
inline constexpr int Max_Depth = 128;

// What went wrong: the path of the entry that could not go (the folder's
// path as the caller named it, joined with the names below it) and errno.
struct Failure {
  std::string Path;
  int Error = 0;
};

// An entry of a folder: its name and its type as readdir gives it (DT_REG,
// DT_DIR, ...; DT_UNKNOWN where the file system does not tell).
struct Entry {
  std::string Name;
  unsigned char Type = 0;
};

// Opens the folder Name in the folder open as Parent_Fd without following a
// link (O_NOFOLLOW | O_DIRECTORY): its descriptor, or -1 with errno (ENOTDIR
// or ELOOP for anything but a folder).
int Open_Folder_At(int parent_fd, const std::string& name);

// Appends the entries of the folder open as Fd, but "." and "..", to
// Entries (listing a descriptor of its own; Fd stays open and unmoved).
// False with errno when the folder cannot be read.
bool List_Entries(int fd, std::vector<Entry>& entries);

// Removes Name, in the folder open as Parent_Fd, and when it is a folder
// (not a link to one) everything in it; Path is Name's path for the
// failure's text. A missing Name, or an entry gone meanwhile, is no failure.
// True on success; false with Failure set at the first entry that could not
// go (the removal stops there).
bool Remove_At(int parent_fd, const std::string& name, const std::string& path, Failure& failure);

// Remove_At on Path's last part in its folder (the folder part is looked up
// as usual, links and all: it is the caller's; only what is below it is
// not trusted). A Path without a folder part is taken in the working folder.
bool Remove(const std::string& path, Failure& failure);

}  // namespace tw::tree_removal
