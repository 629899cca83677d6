// The personal server's desktop attachment windows (module GUI_Attachments):
// for a ticket, an add folder into which the user drops the files to attach
// (attached later by Move_files, when the attach-files page's button is
// pressed) and a view folder with copies of the ticket's visible
// attachments. Each window makes or reuses its folder, writes marker files
// ("0000_00" to "0000_04") into a new one and asks the helper process to
// open the desktop file browser on it (OPEN_FILE_BROWSER, no reply awaited).
// The folders are recorded in the server context's Attachment_Staging and
// removed at server stop (Release_Remaining, web/server).
//
// Folders: <Temp_Prefix>add-<N> and <Temp_Prefix>view-<N>, private to this
// user (temp_folders.hpp): an existing folder that is not private is never
// used, and a recorded one that is no longer private is dropped from the
// record. Marker files and copies never write through a symbolic link.
//
// Messages go to the request's context C (stored with the request, never
// shown: the answer is a page or a fixed text) or to the server context S
// (printed on the console only). Window requests of a process run one at a
// time (one mutex, taken after the ticket is read and no silo lock held);
// Move_files runs beside them. Any worker thread.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"
#include "web/server/server_context.hpp"

namespace tw::gui_attachments {

// GET /attach/N. Reads ticket N under C's reader lock ("GUI_attachments
// create add window"); no permission is checked (attaching checks it). A
// missing ticket: C gets "Ticket doesn't exist when creating attachment add
// window! (ERR086)" and S the same with ERR193 (ERROR, mode NONE), nothing
// else happens. A recorded add folder that is still private is opened
// again (its markers are not rewritten); otherwise the folder is made and
// recorded at once, then its markers are written and the file browser is
// asked for. A failure after the folder was made leaves it recorded: the
// next request for the ticket opens it again, and the stop removes it.
// Never raises: any failure gives S "Exception in Create_Add_Window — "
// <failure> " (ERR165)" (ERROR, NONE).
void Create_Add_Window(Client_Context_R& c, Server_Context_R& s, const TNS& number);

// GET /files/N. As Create_Add_Window for the view folder ("GUI_attachments
// create view window"; missing ticket: S ERR087, C ERR194), after requiring
// permission r; the copies are brought up to date (Copy_Or_Refresh_Files)
// also when a recorded folder is opened again. Never raises: any failure
// (Permission_Denied included) gives S "Exception in Create_View_Window — "
// <failure> " (ERR166)".
void Create_View_Window(Client_Context_R& c, Server_Context_R& s, const TNS& number);

// Writes the markers into Directory: "0000_00 Ticket <N>", the title marker
// "0000_01 Title is <sanitised title>" (content exactly "Tidewell marker
// file.  Ignore it."), whose path is recorded for N in the add or view
// title-marker map (inserted, or replacing an entry a failed window left),
// then "0000_02" with the add or view text, "0000_03" and, for an add
// folder, "0000_04". A marker's content is "Tidewell marker file.  Ignore
// it.", a line feed and its text. Paths through melange::Compose_Truncated
// with S. Each marker is made anew under its own name (an old one is
// removed first), created exclusively with mode 0600
// (temp_folders::Write_New_File, whose ERR608 a failed write raises); a
// marker path at which something other than an ordinary file stands raises
// Use_Error "Refusing to write the marker file “P”: something other than an
// ordinary file is there (ERR644)".
void Write_Marker_Files(Server_Context_R& s, const UBS& directory, const TNS& number,
                        const OLS& title, bool add);

// Removes the markers of Directory: "0000_00 Ticket <N>", the title marker
// recorded for N (the entry stays), and the "0000_02", "0000_03" (and for
// an add folder "0000_04") markers. A Directory that is not a private
// folder: X gets "Attachments directory missing or not actually a
// directory! (ERR084)" (WARNING, NONE). A marker path holding something
// other than an ordinary file is left with "Expected an ordinary file!
// (ERR085)", a failed removal reported with "Ignoring exception when
// deleting file “P” (WRN375): " <failure> (both WARNING, NONE); any other
// failure ends the removals with "Exception in Delete_Marker_Files
// (ERR317): " <failure> (ERROR, NONE). Never raises.
void Delete_Marker_Files(Server_Context_R& x, const UBS& directory, const TNS& number, bool add);

// Makes the view folder Directory match T's attachments without ever
// overwriting a copy: a visible attachment whose copy (named by its stored
// name) is missing is copied; the copy of a hidden one is removed; existing
// copies stay as the user left them. Per attachment, to C (ERROR, FULL):
// the stored file missing (ERR329) or not an ordinary file (ERR328), a
// damaged stored name (ERR635), a copy path holding something other than an
// ordinary file (ERR092), a failed copy ("Ignoring exception when copying
// file “S” to “T” (WRN377): " <failure>); a failed removal goes to S
// (WRN376, WARNING, NONE). The loop goes on after each; any other failure
// ends it with C "Exception in Copy_Or_Refresh_Files — “" <failure>.
// Never raises.
void Copy_Or_Refresh_Files(Client_Context_R& c, Server_Context_R& s, const Ticket& t,
                           const UBS& directory);

// POST /api/attach: attaches every ordinary file of the add folder of
// ticket C.Request.Number through Dispatch (MOVE_FILE, comment "Added via
// twdesk", simple names), in directory order, then forgets the folder and
// removes it. To C (mode FULL): no add folder recorded, "No directory marked
// for attachments! (ERR077)"; the recorded folder missing or not private,
// "Problem locating the source directory for the attachments (ERR076)"
// (ERROR; nothing changes in either case); an entry that is not an ordinary
// file (a symbolic link, a folder), "Skipping “P” in the add folder: only
// ordinary files are attached (WRN633)" (WARNING); a folder that cannot be
// removed, "Ignoring exception while deleting source directory “D” (WRN078)
// " <failure> (WARNING). An exception of Dispatch ends the attaching at
// once and passes on, with the entries still recorded.
void Move_files(Client_Context_R& c, Server_Context_R& s);

}  // namespace tw::gui_attachments
