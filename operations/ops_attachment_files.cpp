#include "operations/ops_attachment_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/file_system.hpp"
#include "core/hashes.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"

namespace tw::operations {

namespace fs = std::filesystem;

namespace {

// A step of storing an attachment that failed: reading its source, or
// writing the attachments folder (the copy, its flush, its rename), with
// the system's error.
struct Step_Failed {
  bool Reading = false;
  int Error = 0;
};

// Refuses the change: "The attachment “Source” is not stored: it cannot be
// read: <reason> (ERR741)", or "...: its folder “<dir>” cannot be written:
// <reason>; <advice> (ERR741)".
[[noreturn]] void store_failed(const std::string& source, const std::string& target,
                               const Step_Failed& step) {
  const std::string head = "The attachment " + Quoted(source) + " is not stored: ";
  if (step.Reading) {
    throw Change_Refused(head + "it cannot be read: " + std::strerror(step.Error) + " (ERR741)");
  }
  const std::string folder = fs::path(target).parent_path().string();
  throw Change_Refused(head + "its folder " + Quoted(folder) +
                       " cannot be written: " + std::strerror(step.Error) +
                       file_errors::Write_Advice(step.Error) + " (ERR741)");
}

void sync_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Step_Failed{false, errno};
  int rc = file_system::Fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) throw Step_Failed{false, saved};
}

// A new file Target with the bytes of Source and the mode of a new file
// (0666 less the umask), writing through the file-system seam. Throws
// Step_Failed.
void copy_file(const std::string& source, const std::string& target) {
  const auto failed_reading = [](int error) { throw Step_Failed{true, error}; };
  const auto failed_writing = [](int error) { throw Step_Failed{false, error}; };
  struct stat from;
  if (::stat(source.c_str(), &from) != 0) failed_reading(errno);
  if (!S_ISREG(from.st_mode)) failed_reading(EINVAL);
  struct stat to;
  if (::stat(target.c_str(), &to) == 0) failed_writing(S_ISREG(to.st_mode) ? EEXIST : EINVAL);
  posix_io::Fd in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) failed_reading(errno);
  posix_io::Fd out;
  // A file of the silo's own: the mode a new file gets, whatever the
  // source's was (an upload waits in a private folder).
  out.fd = file_system::Create_Exclusive(target.c_str(), 0666);
  if (out.fd < 0) failed_writing(errno);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed_reading(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n =
          file_system::Write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed_writing(errno);
      done += n;
    }
  }
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) failed_writing(errno);
}

// Gives the file open as Fd, named Path, the group a file made in its
// folder gets: the folder's own where the folder is setgid (as a group's
// shared silo is), else the process's. False when the group cannot be given
// (the user is no member of the folder's group).
bool give_folder_group(int fd, const std::string& path) {
  struct stat folder;
  struct stat file;
  const std::string parent = fs::path(path).parent_path().string();
  if (::stat(parent.c_str(), &folder) != 0 || ::fstat(fd, &file) != 0) return true;
  const gid_t group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : ::getegid();
  if (file.st_gid == group) return true;
  return ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

}  // namespace

UBS Attachment_Directory(const Client_Context_R& ctx, const TNS& number) {
  return paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::ATTACHMENTS_DATA, number);
}

UBS Simple_Name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return UBS(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

UBS Stored_Attachment_Name(std::int32_t k, std::string_view source) {
  return misc::Pad(std::to_string(k), 4, true, '0') + "__" +
         misc::Sanitise_Filename(Simple_Name(source));
}

Duplicate_Result Attachment_Is_Duplicate(Client_Context_R& ctx, const Ticket& t,
                                         const std::string& file) {
  if (t.ATTACHMENTS.empty()) return {};
  try {
    const std::uintmax_t file_size = fs::file_size(file);
    const UBS directory = Attachment_Directory(ctx, t.NUMBER);
    bool hashed = false;
    std::string file_hash;
    for (std::size_t i = 0; i < t.ATTACHMENTS.size(); ++i) {
      const UBS stored = paths::Join(directory, t.ATTACHMENTS[i].STORED_BASENAME);
      std::error_code ec;
      // A link in a stored file's place is no file of the silo's own.
      const fs::file_status status = fs::symlink_status(stored, ec);
      if (!fs::exists(status)) {
        ctx.Message(Message_Level::ERROR, "Source for attachment " + Quoted(stored) +
                                              " doesn't exist, this is a serious inconsistency "
                                              "problem! (ERR337)");
        continue;
      }
      if (!fs::is_regular_file(status)) {
        ctx.Message(Message_Level::ERROR, "Source for attachment " + Quoted(stored) +
                                              " exists but isn't an ordinary file! (ERR336)");
        continue;
      }
      if (fs::file_size(stored) != file_size) continue;
      if (!hashed) {
        ctx.Message(Message_Level::VERBOSE, "Hash new attachment " + Quoted(file) + "…",
                    Message_Mode::CONSOLE_ONLY);
        file_hash = hashes::SHA256_File_Hex(file);
        hashed = true;
      }
      ctx.Message(Message_Level::VERBOSE, "Hash an existing attachment " + Quoted(stored) + "…",
                  Message_Mode::CONSOLE_ONLY);
      if (hashes::SHA256_File_Below_Hex(ctx.Silo_Root, stored) == file_hash) {
        return {true, static_cast<std::int32_t>(i + 1)};
      }
    }
  } catch (const std::exception& e) {
    ctx.Message(Message_Level::ERROR,
                "Attachment_Is_Duplicate got exception " + misc::Exception_Text(e) + " (ERR343)",
                Message_Mode::FULL);
  }
  return {};
}

void Copy_Into_Place(const std::string& source, const std::string& target) {
  const std::string temporary =
      (fs::path(target).parent_path() / (".tw_incoming_" + rng::Random_String(12))).string();
  try {
    copy_file(source, temporary);
    sync_file(temporary);
    if (file_system::Rename(temporary.c_str(), target.c_str()) != 0)
      throw Step_Failed{false, errno};
  } catch (const Step_Failed& step) {
    file_system::Unlink(temporary.c_str());
    store_failed(source, target, step);
  }
}

bool Move_Into_Place(const std::string& source, const std::string& target, std::string& reason,
                     bool* renamed) {
  if (renamed != nullptr) *renamed = false;
  if (file_system::Rename(source.c_str(), target.c_str()) == 0) {
    if (renamed != nullptr) *renamed = true;
    // A moved file keeps its inode: it gets a new file's mode (an upload's
    // private one would keep the silo's other users out) and the group a
    // new file in its folder gets. Where that group cannot be given to it,
    // a copy made in the folder takes its place.
    posix_io::Fd moved;
    moved.fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (moved.fd >= 0) {
      static_cast<void>(::fchmod(moved.fd, platform::New_File_Mode()));
      if (!give_folder_group(moved.fd, target)) {
        // The stored file stays as it is when even the copy cannot be made:
        // stored with the uploader's group rather than not at all.
        try {
          Copy_Into_Place(target, target);
        } catch (const std::exception&) {
        }
      }
    }
    return true;
  }
  const int error = errno;
  if (error != EXDEV) store_failed(source, target, {false, error});
  Copy_Into_Place(source, target);
  if (file_system::Unlink(source.c_str()) != 0) {
    reason = errno == ENOENT ? "the file was gone" : std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tw::operations
