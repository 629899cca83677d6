// Attachments over HTTP (module Attachments): one attachment of a ticket as
// a download (GET /file/N/A, both servers) and all its visible attachments
// packed into one ZIP file by the helper process (GET /zip/N, the
// multi-user server).
//
// Both read the ticket under the silo reader lock of the request's context
// (held only for the read), require the acting user's read permission, and
// never change the silo. Neither raises: every failure becomes an empty
// answer with a status, and the failure's message goes to the request's
// context at WARNING, mode FULL (printed on the server console and stored
// with the request, whose answer is a file and shows no messages).
//
// ZIP work folders: <Temp_Prefix>zip-<9 random symbols>, private (mode
// 0700), recorded in the server context's Zip_Work_Folders and removed at
// server stop. After a ZIP answer the folder holds only the ZIP file, which
// is sent from the opened file after the call returns; a failed ZIP request
// removes its folder at once ("Ignoring exception while deleting ZIP work
// folder “W” (WRN647) " and the failure when it cannot). Every ZIP request
// first sweeps the ZIP work folders of this user (of any process) that have
// not changed for an hour.
//
// Any worker thread; concurrent requests use their own random folders. A
// ZIP request waits for the helper (at most rivazu_comms::Zip_Reply_Wait)
// with no silo lock held.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/pages/http_library.hpp"

namespace tw::attachments {

// How long a ZIP work folder is kept after its last change before a later
// ZIP request sweeps it away.
inline constexpr std::chrono::hours Zip_Folder_Lifetime{1};

// GET /file/N/A. Reads ticket Number ("TWDESK1Conn file download"), requires
// permission r, and answers:
// - attachment Attachment (from 1) visible, with a sound stored name and an
//   ordinary stored file: 200, "application/octet-stream", the stored file,
//   Content-Disposition attachment with the name "<N>__<stored name>";
// - Attachment beyond the last, hidden, or with a damaged stored name
//   (ERROR, mode FULL, the ERR635 text): an empty 404 ("text/html");
// - any failure (no such ticket, no lock, no permission, the stored file
//   missing or not an ordinary file, ERR636): "Ignoring exception during
//   file download (WRN380): <failure>" and an empty 500.
httplib::Response Download_File(Client_Context_R& ctx, const TNS& number, std::int32_t attachment);

// GET /zip/N. Reads ticket Number ("TWDESK2Conn zip download"), requires
// permission r, sweeps old ZIP work folders, makes the work folder W and in
// it the folder named N, copies each visible attachment into that folder as
// "<N>__<stored name>" (melange::Compose_Truncated), asks the helper for
// MAKE_ZIP (Zip_Work_Dir W, Zip_Source N, Zip_Target W/<N>__<6 random
// symbols>.zip), removes the copies and answers 200 with the ZIP file,
// Content-Disposition attachment with its name. Any failure (besides those
// of Download_File: a damaged stored name, ERR635; a failed copy, ERR641; a
// helper that cannot be reached or does not reply; a helper that stopped
// zip at its time limit, Program_Error "The helper stopped zip at its time
// limit (ERR638)"; no ZIP file written, Program_Error "zip wrote no ZIP file
// “P” (ERR637)") gives "Ignoring exception during ZIP attachment handling
// (WRN433): <failure>" and an empty 500.
httplib::Response Zip_File(Client_Context_R& ctx, const TNS& number);

// Removes the ZIP work folders of this user in the temporary directory
// whose last change lies more than Zip_Folder_Lifetime before Now: private
// folders named "tidewell-<user>-<process id>-zip-<9 symbols>" of any
// process id. A folder that cannot be removed is reported to the server
// context: "Ignoring exception while sweeping ZIP work folder “W” (WRN646)
// <failure>" (WARNING), and the sweep goes on. Only the failures of
// Temp_Prefix and Get_Server_Context pass on.
void Sweep_Old_Zip_Folders(std::chrono::system_clock::time_point now);

}  // namespace tw::attachments
