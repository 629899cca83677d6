// The stored file of an attachment as the web servers reach it, and the
// file responses that send one: the name checks that keep a stored name
// inside the ticket's attachment directory, and an HTTP response that
// streams an opened file as a download.
//
// No state; any thread. The response holds the opened file until the HTTP
// library has sent it, so the file may be removed from its folder meanwhile.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"
#include "web/pages/http_library.hpp"

namespace tw::stored_files {

// Whether Name can be a stored name: not empty, not "." or "..", and
// without "/" (a ticket file edited by hand may hold anything).
bool Is_Sound_Stored_Name(std::string_view name);

// The path of the stored file of attachment Position (from 1) of T in the
// silo of Ctx: data/attachments/<NUMBER>/<STORED_BASENAME>. A stored name
// that is not sound raises Constraint_Error "Attachment <Position> of ticket
// “N” has a damaged stored name “X” (ERR635)".
UBS Stored_File(const Context_Base_R& ctx, const Ticket& t, std::size_t position);

// The value of a Content-Disposition header of type attachment for File_Name:
// `attachment; filename="<name>"`, the name's quote and backslash escaped
// with a backslash and every control byte and byte above 0x7E made "_"; for
// a name with bytes above 0x7E also `; filename*=UTF-8''<name>` with every
// byte outside the RFC 5987 attribute characters percent-encoded.
UBS Content_Disposition(std::string_view file_name);

// Makes Response the download of the file Path under File_Name: status 200,
// "application/octet-stream", Content-Disposition as above, the file's bytes
// streamed from the opened file. Path is opened as open_below::Open_Read
// opens it below Root (no link followed below it; a link at Path is refused
// wherever it lies). Raises "The file “Path” can't be sent: <reason>
// (ERR636)": Constraint_Error when what Path holds is refused (a link, a
// folder of its path that is a link, not an ordinary file), Use_Error when
// it cannot be opened otherwise. Response is untouched then.
void Set_File_Response(httplib::Response& response, const UBS& root, const UBS& path,
                       std::string_view file_name);

// Makes Response an empty answer with Status, content type "text/html".
void Set_Empty_Response(httplib::Response& response, int status);

}  // namespace tw::stored_files
