/*
 * Turns a ticket's attachment into a path and a path into an HTTP download. Stored_File refuses
 * names that could leave the attachment directory. Set_File_Response opens the file, takes its
 * size from the open descriptor and hands the library a callback that reads it piece by piece
 * while the answer is sent. Failures to open or measure the file are raised before the response is
 * changed.
 */
#include "web/pages/stored_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"

namespace tw::stored_files {

namespace {

// The most that one call of the content provider reads, which bounds the buffer per download.
constexpr std::size_t k_chunk = std::size_t{1} << 16;

bool is_attribute_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool Is_Sound_Stored_Name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

UBS Stored_File(const Context_Base_R& ctx, const Ticket& t, std::size_t position) {
  // Positions count from 1. Position 0 would wrap to the largest index, which at() rejects.
  const UBS& name = t.ATTACHMENTS.at(position - 1).STORED_BASENAME;
  if (!Is_Sound_Stored_Name(name)) {
    throw Constraint_Error("Attachment " + std::to_string(position) + " of ticket " +
                           Quoted(t.NUMBER.str()) + " has a damaged stored name " + Quoted(name) +
                           " (ERR635)");
  }
  return paths::Join(
      paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::ATTACHMENTS_DATA, t.NUMBER), name);
}

// Makes up to two forms of the name. For "é.txt", whose first letter is the bytes C3 A9, the plain
// form is "__.txt" and the extended one %C3%A9.txt.
UBS Content_Disposition(std::string_view file_name) {
  UBS value = "attachment; filename=\"";
  bool wide = false;
  for (const char ch : file_name) {
    // Unsigned, because a plain char may be negative, which would break the range tests here and
    // the table index below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      value += '\\';
      value += ch;
    } else if (c < 0x20 || c > 0x7E) {
      // Control bytes alone do not call for the extended form; they only become "_".
      wide = wide || c > 0x7E;
      value += '_';
    } else {
      value += ch;
    }
  }
  value += '"';
  if (wide) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    value += "; filename*=UTF-8''";
    for (const char ch : file_name) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_attribute_character(c)) {
        value += ch;
      } else {
        value += '%';
        value += k_hex[c >> 4];
        value += k_hex[c & 0x0F];
      }
    }
  }
  return value;
}

void Set_File_Response(httplib::Response& response, const UBS& root, const UBS& path,
                       std::string_view file_name) {
  const auto text = [&](const std::string& reason) {
    return "The file " + Quoted(path) + " can't be sent: " + reason + " (ERR636)";
  };
  // Shared, because the callback outlives this function and its copies must keep the same file
  // open.
  auto file = std::make_shared<posix_io::Fd>();
  file->fd = open_below::Open_Read(root, path);
  if (file->fd < 0) {
    // Saved at once, since later calls may change errno.
    const int error = errno;
    if (open_below::Is_Refusal(error))
      throw Constraint_Error(text(open_below::Failure_Reason(error)));
    throw Use_Error(text(open_below::Failure_Reason(error)));
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0) throw Use_Error(text(std::strerror(errno)));
  response.status = 200;
  response.set_header("Content-Disposition", Content_Disposition(file_name));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    response.set_content(std::string(), "application/octet-stream");
    return;
  }
  response.set_content_provider(
      size, "application/octet-stream",
      [file, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // The smallest of the three bounds wins: a file of 100000 bytes goes out as 65536 and then
        // 34464 when the library asks for all that remains. Bytes appended after the size was
        // taken are not sent.
        std::vector<char> buffer(std::min({length, k_chunk, size - offset}));
        ssize_t got;
        do {
          got = ::pread(file->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // A file cut short while it is sent ends the connection.
        if (got <= 0) return false;
        return sink.write(buffer.data(), static_cast<std::size_t>(got));
      });
}

void Set_Empty_Response(httplib::Response& response, int status) {
  // Assigning a fresh response drops headers and body set earlier.
  response = httplib::Response();
  response.status = status;
  response.set_content(std::string(), "text/html");
}

}  // namespace tw::stored_files
