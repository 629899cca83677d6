// The two POST commands that add files to a ticket as attachments: "attach"
// (personal server: attaches the files the user put into the ticket's add
// folder, gui_attachments::Move_files) and "dropfile" (both servers: one
// file uploaded by the browser as a data URL). Both attach through the
// dispatcher's MOVE_FILE, so the ticket model's rules (numbering, history,
// duplicates, the access rule a) apply unchanged.
//
// Each takes the request body, the request's context (Via is set to WEB)
// and the answer object, and catches its own failures: their messages go to
// the context and reach the answer's "msgs". Any worker thread; uploads at
// the same time use their own random temporary files.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/json_writer.hpp"

namespace tw::web_api {

// Body: "number" (given as a JSON string) names the ticket (To_TNS). When
// that ticket exists (Ticket_Exists), Move_files with the server context;
// otherwise, or without "number", ERROR "Missing ticket number for this
// operation (ERR075)". Writes no "result". Any failure (a body that is not
// JSON, a number with no letter or digit, an exception of Move_files or the
// dispatcher): ERROR "Exception during operation (ERR104)" to the request
// and "Exception during operation (ERR196): <failure>" to the server
// console.
void Attach_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer);

// Body: "ticketnum", "user_filename" and "file_data" (a data URL), each
// given as a JSON string, else Constraint_Error "No ticket number (ERR384)",
// "No filename (ERR385)", "No file data (ERR386)"; the data URL and its
// Base64 content as data_url reads them (ERR388, ERR389, ERR630 to ERR632).
// The content is decoded straight into the temporary file
// <Temp_Prefix>tf-<10 random symbols>, created exclusively (never through a
// link) with mode 0600 and flushed to disk (a write failure refuses the
// upload, in words: "The file “<name>” was not uploaded: it cannot be
// written to “P”: <reason>; <what to do> (ERR643)"); then MOVE_FILE with
// Number (To_TNS of "ticketnum"), the file, Use_Original_Filename with
// Original_Filename "user_filename" unchanged, and the comment "Added via
// twdesk" or "Added via twhall" by the server kind; "result" := "uploaded",
// also when the dispatcher reported a duplicate and attached nothing. Any
// failure: ERROR (mode FULL) "Exception during operation (ERR383) " and the
// failure's information text, and no "result". The temporary file is
// removed after the dispatch (a duplicate leaves it behind otherwise) and
// after every failure.
void Dropfile_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer);

}  // namespace tw::web_api
