/*
 * Narrows permissions through an open descriptor, so the file that is checked is the file that is
 * changed.
 */
#include "authn/owner_only.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::owner_only {

namespace {

void Restrict(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  // Mode 0644 becomes 0600; mode 0400 has no group or other bits and stays.
  if (status.st_uid != geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  (void)fchmod(fd, status.st_mode & S_IRWXU);
}

}  // namespace

bool Create_Owner_Only(const std::string& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  Restrict(fd);
  close(fd);
  return true;
}

void Make_Owner_Only(const std::string& file) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  Restrict(fd);
  close(fd);
}

}  // namespace tw::owner_only
