/*
 * Adds files to tickets from two POST commands. One hands the ticket to Move_files; the other
 * decodes an uploaded data URL into a temporary file, describes it in the request and dispatches
 * MOVE_FILE. Upload_File owns that temporary file and ties its removal to scope, whatever the
 * outcome. Both commands turn their exceptions into messages on the context, so the caller sees a
 * failure only there.
 */
#include "web/api/attachment_uploads.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"
#include "operations/operations.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/api/data_url.hpp"
#include "web/api/flat_object.hpp"
#include "web/api/request_body.hpp"
#include "web/pages/gui_attachments.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

namespace {

// Works only inside a catch handler, since it reads the exception being handled. Trailing line
// ends are cut so that the text can end a message.
UBS failure_text() {
  UBS text = misc::Exception_Text(std::current_exception());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The string value of Key in Document when it is given as text.
const std::string* given_text(const JSON_Value& document, const char* key) {
  if (!document.is_object()) return nullptr;
  const auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// An upload's temporary file, removed when the object goes (the dispatcher
// has moved it away unless it attached nothing).
class Upload_File {
 public:
  // Only picks the name; nothing exists on disk until Write creates it.
  Upload_File() : path_(platform::Temp_Prefix() + "tf-" + rng::Random_String(10)) {}
  ~Upload_File() {
    // Without the flag, a failed exclusive creation would end in removing a file of the same name
    // that this object did not make.
    if (created_) file_system::Unlink(path_.c_str());
  }
  Upload_File(const Upload_File&) = delete;
  Upload_File& operator=(const Upload_File&) = delete;

  const UBS& Path() const { return path_; }

  // Creates the file and writes the content that Base64 decodes to.
  // A failure refuses the upload of Name, which nothing then holds.
  void Write(std::string_view base64, std::string_view name) {
    // Leaves Write by throwing in every case. The error number arrives as an argument, so later
    // calls that change errno while the text is built cannot alter the reason.
    const auto fail = [&](int error) {
      const std::string folder = path_.substr(0, path_.rfind('/'));
      const std::string advice = error == ENOSPC || error == EDQUOT
                                     ? "; free some space in the server's temporary folder " +
                                           Quoted(folder) + ", or send a smaller file"
                                     : "; check the server's temporary folder " + Quoted(folder);
      throw Change_Refused("The file " + Quoted(name) +
                           " was not uploaded: it cannot be written to " + Quoted(path_) + ": " +
                           std::strerror(error) + advice + " (ERR643)");
    };
    // Checked before the file is created, so content refused here leaves nothing on disk.
    data_url::Check_Base64(base64);
    posix_io::Fd file;
    file.fd = file_system::Create_Exclusive(path_.c_str(), 0600);
    if (file.fd < 0) fail(errno);
    // Set before the first byte is written, so that a failure halfway still gets the partial file
    // removed.
    created_ = true;
    data_url::Decode_Base64(base64, [&](std::string_view bytes) {
      // A write may take fewer bytes than offered: if 600 of 1000 are taken, the loop goes on with
      // the last 400. An interrupted write is repeated with the same bytes.
      while (!bytes.empty()) {
        const ssize_t n = file_system::Write(file.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    });
    if (file_system::Fsync(file.fd) != 0) fail(errno);
    // The descriptor is taken out of its holder before closing, so the holder no longer has the
    // number and a failure of close can still be reported.
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0) fail(errno);
  }

 private:
  UBS path_;
  bool created_ = false;
};

}  // namespace

void Attach_Command(std::string_view body, Client_Context_R& ctx, JSON_Value&) {
  try {
    ctx.Request.Via = Interface_Kind::WEB;
    const JSON_Value document = Parse_Body(body);
    const std::string* number = given_text(document, "number");
    if (number) ctx.Request.Number = To_TNS(*number);
    // Request.Number is set only when a number was given, and the short circuit keeps the lookup
    // from running without one.
    if (number && ticket_ops::Ticket_Exists(ctx, ctx.Request.Number)) {
      gui_attachments::Move_files(ctx, global_server::Get_Server_Context());
    } else {
      ctx.Message(Message_Level::ERROR, "Missing ticket number for this operation (ERR075)");
    }
  } catch (...) {
    // The details go to the server's console only; the requester gets the general message.
    const UBS text = failure_text();
    ctx.Message(Message_Level::ERROR, "Exception during operation (ERR104)");
    global_server::Get_Server_Context().Message(Message_Level::ERROR,
                                                "Exception during operation (ERR196): " + text);
  }
}

void Dropfile_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer) {
  try {
    Operation_Request& request = ctx.Request;
    request.Via = Interface_Kind::WEB;
    // An upload's body is read without a copy of its data whenever it can
    // be; the JSON value is made only when it cannot.
    const std::optional<std::vector<flat_object::Member>> members = flat_object::Read(body);
    const JSON_Value document = members ? JSON_Value() : Parse_Body(body);
    // Gives both ways of reading the body one face, so the checks below need not know which was
    // used. The texts stay in members or document, which therefore have to outlive their use.
    const auto text = [&](const char* key) -> std::optional<std::string_view> {
      if (!members) {
        const std::string* given = given_text(document, key);
        return given ? std::optional<std::string_view>(*given) : std::nullopt;
      }
      const flat_object::Member* member = flat_object::Find(*members, key);
      return member ? std::optional(member->Value()) : std::nullopt;
    };
    // Living inside the try block, it is destroyed before a handler below runs, so the file is
    // already gone when a failure is reported.
    Upload_File upload;
    const std::optional<std::string_view> ticket = text("ticketnum");
    if (!ticket) throw Constraint_Error("No ticket number (ERR384)");
    request.Number = To_TNS(*ticket);
    const std::optional<std::string_view> user_filename = text("user_filename");
    if (!user_filename) throw Constraint_Error("No filename (ERR385)");
    const std::optional<std::string_view> file_data = text("file_data");
    if (!file_data) throw Constraint_Error("No file data (ERR386)");
    upload.Write(data_url::Base64_Payload(*file_data), *user_filename);

    request.Operation = Operation::MOVE_FILE;
    // The random temporary name is where the content lies; the user's own name travels separately
    // as Original_Filename.
    request.Filename = upload.Path();
    request.Use_Original_Filename = true;
    request.Original_Filename = UBS(*user_filename);
    request.Comment = To_MLS(global_server::Get_Server_T() == global_server::Server_T::S_UWS
                                 ? "Added via twdesk"
                                 : "Added via twhall");
    operations::Dispatch(ctx);
    answer["result"] = "uploaded";
  } catch (const Change_Refused& refused) {
    ctx.Message(Message_Level::ERROR, refused.what(), Message_Mode::FULL);
  } catch (...) {
    ctx.Message(Message_Level::ERROR, "Exception during operation (ERR383) " + failure_text(),
                Message_Mode::FULL);
  }
}

}  // namespace tw::web_api
