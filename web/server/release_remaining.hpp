// The release of the desktop attachment windows' staging folders when a web
// server stops: every add and view folder still recorded in the server
// context is emptied of its ordinary files (the marker files the windows
// wrote among them) and deleted, add folders first, each the last recorded
// one first, and its record removed.
#pragma once

namespace tw {
class Server_Context_R;
}

namespace tw::gui_attachments {

// Runs on the thread that destroys the server context, after the HTTP server
// has stopped. For each recorded folder D that is still private
// or missing (temp_folders::Is_Private_Directory; anything else standing
// there is left alone, with "Refusing to empty “D”: it is not a private
// folder of this user (WRN645)" on standard error): deletes every ordinary
// file in D
// (a file that cannot be deleted: "Ignoring exception when deleting file
// “<path>” (WRN374): " and the failure, WARNING through the server context);
// then deletes D, which fails when something else is left in it; then
// removes the record in any case, so the loop always ends. A failed listing
// of D and a failed deletion of D go to standard error: "Ignoring exception
// while deleting remaining attachments (WRN090) " and "Ignoring exception
// while deleting remaining attachment directory “D” (WRN081) " (WRN091 and
// WRN083 for view folders), each followed by the failure's text. Any other
// failure ends the release with "Exception in Release_Remaining (ERR316): "
// and the failure's text on standard error. Never raises. The title-marker
// maps are left as they are.
void Release_Remaining(Server_Context_R& server);

}  // namespace tw::gui_attachments
