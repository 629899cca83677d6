// The one long-lived context of a web server process. It is an ordinary
// context (message handler, silo root and configuration, program name, lock
// identity) with one addition: the attachment staging state, which records
// the temporary folders that the desktop attachment windows create (one add
// folder and one view folder per ticket at most, each with the path of its
// title marker file) and the silo path given on the command line.
//
// The global server object creates and destroys the server context. When it
// is destroyed, every staging folder still recorded is deleted with its
// files (gui_attachments::Release_Remaining), then every ZIP work folder
// the process made, and then the base context releases a silo lock it still
// holds and drops its handler.
#pragma once

#include <shared_mutex>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/server/temp_folders.hpp"

namespace tw {

// The staging state: four maps from a ticket number to a path, and the
// preferred silo. A monitor: readers share its lock, writers take it alone;
// each operation is atomic by itself, and none spans two calls. No other
// lock is taken while it is held, so callers may hold a silo lock.
//
// A failing operation changes nothing and raises Constraint_Error naming the
// map operation: "TNS_UBS_Maps.Insert: key already in map" for an insert of a
// ticket already recorded, "TNS_UBS_Maps.Element: key not in map" and
// "TNS_UBS_Maps.Delete: key not in map" for a ticket not recorded, and
// "TNS_UBS_Maps.Last: map is empty" for the last entry of an empty map.
class Attachment_Staging_Monitor {
 public:
  void Insert_Add_Directory(const TNS& number, const UBS& path);
  void Insert_Add_Title_Marker(const TNS& number, const UBS& path);
  void Insert_View_Directory(const TNS& number, const UBS& path);
  void Insert_View_Title_Marker(const TNS& number, const UBS& path);

  UBS Add_Directory(const TNS& number) const;
  UBS Add_Title_Marker(const TNS& number) const;
  UBS View_Directory(const TNS& number) const;
  UBS View_Title_Marker(const TNS& number) const;

  bool Has_Add_Directory(const TNS& number) const;
  bool Has_View_Directory(const TNS& number) const;
  bool Has_Add_Title_Marker(const TNS& number) const;
  bool Has_View_Title_Marker(const TNS& number) const;

  void Delete_Add_Directory(const TNS& number);
  void Delete_Add_Title_Marker(const TNS& number);
  void Delete_View_Directory(const TNS& number);
  void Delete_View_Title_Marker(const TNS& number);

  // Whether the add (view) directory map is empty.
  bool No_Add_Directories() const;
  bool No_View_Directories() const;
  // The ticket and the path of the last entry of the add (view) directory
  // map, in ticket-number order.
  TNS Last_Add_Ticket() const;
  TNS Last_View_Ticket() const;
  UBS Last_Add_Directory() const;
  UBS Last_View_Directory() const;

  // The silo path of the command line: setting it always marks it set;
  // Get_Preferred_Silo is empty when it was never set.
  void Set_Preferred_Silo(const UBS& path);
  bool Preferred_Silo_Set() const;
  UBS Get_Preferred_Silo() const;

 private:
  void Insert(TNS_UBS_Maps& map, const TNS& number, const UBS& path);
  UBS Element(const TNS_UBS_Maps& map, const TNS& number) const;
  bool Has(const TNS_UBS_Maps& map, const TNS& number) const;
  void Delete(TNS_UBS_Maps& map, const TNS& number);
  TNS_UBS_Maps::value_type Last(const TNS_UBS_Maps& map) const;

  mutable std::shared_mutex mutex_;
  TNS_UBS_Maps add_directories_;
  TNS_UBS_Maps add_title_markers_;
  TNS_UBS_Maps view_directories_;
  TNS_UBS_Maps view_title_markers_;
  bool preferred_silo_set_ = false;
  UBS preferred_silo_;
};

class Server_Context_R : public Context_Base_R {
 public:
  Server_Context_R() = default;
  // Sends "Finalizing server context..." (DEBUG, mode NONE), then deletes
  // the staging folders still recorded (Release_Remaining, which reports its
  // own failures on standard error) and the ZIP work folders recorded in
  // Zip_Work_Folders (a folder that cannot be removed: "Ignoring exception
  // while deleting ZIP work folder “W” (WRN647) " and the failure's text on
  // standard error, and the next one). Any other failure is written to
  // standard error as "Exception while finalizing server context (ERR366): "
  // and the failure's text; nothing is thrown. The base context's release
  // follows in every case.
  ~Server_Context_R() override;

  Attachment_Staging_Monitor Attachment_Staging;
  // The ZIP work folders this process made (with the ZIP files sent from
  // them), removed at stop.
  temp_folders::Folder_Registry Zip_Work_Folders;
};

}  // namespace tw
