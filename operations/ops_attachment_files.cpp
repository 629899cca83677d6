#include "operations/ops_attachment_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/errors.hpp"
#include "core/hashes.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/rng.hpp"
#include "operations/ops_common.hpp"

namespace tw::operations {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void store_failed(const std::string& source, const std::string& target,
                               const std::string& reason) {
  throw Use_Error("Can't store attachment " + Quoted(source) + " as " + Quoted(target) + ": " +
                  reason + " (ERR741)");
}

void sync_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(saved, std::generic_category(), "fsync");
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
      const fs::file_status status = fs::status(stored, ec);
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
      if (hashes::SHA256_File_Hex(stored) == file_hash) {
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
    fs::copy_file(source, temporary, fs::copy_options::none);
    sync_file(temporary);
    fs::rename(temporary, target);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    store_failed(source, target, e.what());
  }
}

bool Move_Into_Place(const std::string& source, const std::string& target, std::string& reason) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  const int error = errno;
  if (error != EXDEV) store_failed(source, target, std::strerror(error));
  Copy_Into_Place(source, target);
  std::error_code ec;
  if (!fs::remove(source, ec) || ec) {
    reason = ec ? ec.message() : "the file was gone";
    return false;
  }
  return true;
}

}  // namespace tw::operations
