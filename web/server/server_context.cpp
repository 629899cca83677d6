/*
 * Keeps the staging maps behind one shared mutex and removes leftover folders when the server
 * context ends. The public ticket methods pick a map and hand it to a private helper, which takes
 * the lock; the emptiness tests and the preferred silo methods lock for themselves. The mutex is
 * not recursive, so code that holds it must not call another method of the monitor.
 */
#include "web/server/server_context.hpp"

#include <exception>
#include <mutex>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "web/server/release_remaining.hpp"

namespace tw {

void Attachment_Staging_Monitor::Insert(TNS_UBS_Maps& map, const TNS& number, const UBS& path) {
  std::unique_lock lock(mutex_);
  // The qualification is needed: a plain Insert would find this member function and try to lock
  // the mutex a second time.
  tw::Insert(map, number, path);
}

UBS Attachment_Staging_Monitor::Element(const TNS_UBS_Maps& map, const TNS& number) const {
  std::shared_lock lock(mutex_);
  auto found = map.find(number);
  if (found == map.end()) throw Constraint_Error("TNS_UBS_Maps.Element: key not in map");
  // Returned by value, because another thread may delete the entry as soon as the lock is
  // released.
  return found->second;
}

// The answer can be out of date once the lock is released, so a later Element or Delete may still
// raise for a ticket found here.
bool Attachment_Staging_Monitor::Has(const TNS_UBS_Maps& map, const TNS& number) const {
  std::shared_lock lock(mutex_);
  return map.contains(number);
}

void Attachment_Staging_Monitor::Delete(TNS_UBS_Maps& map, const TNS& number) {
  std::unique_lock lock(mutex_);
  // Erasing by key reports how many entries went; 0 means that the ticket was absent and the map
  // is unchanged.
  if (map.erase(number) == 0) throw Constraint_Error("TNS_UBS_Maps.Delete: key not in map");
}

TNS_UBS_Maps::value_type Attachment_Staging_Monitor::Last(const TNS_UBS_Maps& map) const {
  std::shared_lock lock(mutex_);
  if (map.empty()) throw Constraint_Error("TNS_UBS_Maps.Last: map is empty");
  // The entry with the highest key, number and path together: with tickets 3 and 7 recorded, the
  // one for 7.
  return *map.rbegin();
}

// Directories and title markers live in separate maps, so recording one does not record the other.
void Attachment_Staging_Monitor::Insert_Add_Directory(const TNS& number, const UBS& path) {
  Insert(add_directories_, number, path);
}
void Attachment_Staging_Monitor::Insert_Add_Title_Marker(const TNS& number, const UBS& path) {
  Insert(add_title_markers_, number, path);
}
void Attachment_Staging_Monitor::Insert_View_Directory(const TNS& number, const UBS& path) {
  Insert(view_directories_, number, path);
}
void Attachment_Staging_Monitor::Insert_View_Title_Marker(const TNS& number, const UBS& path) {
  Insert(view_title_markers_, number, path);
}

UBS Attachment_Staging_Monitor::Add_Directory(const TNS& number) const {
  return Element(add_directories_, number);
}
UBS Attachment_Staging_Monitor::Add_Title_Marker(const TNS& number) const {
  return Element(add_title_markers_, number);
}
UBS Attachment_Staging_Monitor::View_Directory(const TNS& number) const {
  return Element(view_directories_, number);
}
UBS Attachment_Staging_Monitor::View_Title_Marker(const TNS& number) const {
  return Element(view_title_markers_, number);
}

bool Attachment_Staging_Monitor::Has_Add_Directory(const TNS& number) const {
  return Has(add_directories_, number);
}
bool Attachment_Staging_Monitor::Has_View_Directory(const TNS& number) const {
  return Has(view_directories_, number);
}
bool Attachment_Staging_Monitor::Has_Add_Title_Marker(const TNS& number) const {
  return Has(add_title_markers_, number);
}
bool Attachment_Staging_Monitor::Has_View_Title_Marker(const TNS& number) const {
  return Has(view_title_markers_, number);
}

// The delete methods drop the record only; the folder or marker file on disk is not touched.
void Attachment_Staging_Monitor::Delete_Add_Directory(const TNS& number) {
  Delete(add_directories_, number);
}
void Attachment_Staging_Monitor::Delete_Add_Title_Marker(const TNS& number) {
  Delete(add_title_markers_, number);
}
void Attachment_Staging_Monitor::Delete_View_Directory(const TNS& number) {
  Delete(view_directories_, number);
}
void Attachment_Staging_Monitor::Delete_View_Title_Marker(const TNS& number) {
  Delete(view_title_markers_, number);
}

bool Attachment_Staging_Monitor::No_Add_Directories() const {
  std::shared_lock lock(mutex_);
  return add_directories_.empty();
}
bool Attachment_Staging_Monitor::No_View_Directories() const {
  std::shared_lock lock(mutex_);
  return view_directories_.empty();
}

// Ticket and directory are fetched by separate calls, each with its own lock, so they belong to
// the same entry only if the map does not change in between.
TNS Attachment_Staging_Monitor::Last_Add_Ticket() const { return Last(add_directories_).first; }
TNS Attachment_Staging_Monitor::Last_View_Ticket() const { return Last(view_directories_).first; }
UBS Attachment_Staging_Monitor::Last_Add_Directory() const { return Last(add_directories_).second; }
UBS Attachment_Staging_Monitor::Last_View_Directory() const {
  return Last(view_directories_).second;
}

void Attachment_Staging_Monitor::Set_Preferred_Silo(const UBS& path) {
  std::unique_lock lock(mutex_);
  preferred_silo_ = path;
  // A flag of its own lets an empty path count as set, which the path alone could not show.
  preferred_silo_set_ = true;
}

bool Attachment_Staging_Monitor::Preferred_Silo_Set() const {
  std::shared_lock lock(mutex_);
  return preferred_silo_set_;
}

UBS Attachment_Staging_Monitor::Get_Preferred_Silo() const {
  std::shared_lock lock(mutex_);
  return preferred_silo_;
}

Server_Context_R::~Server_Context_R() {
  try {
    Message(Message_Level::DEBUG, "Finalizing server context...", Message_Mode::NONE);
    gui_attachments::Release_Remaining(*this);
    for (const UBS& folder : Zip_Work_Folders.Take_All()) {
      // A try for each folder, so that one that cannot be removed does not keep the rest from
      // being deleted.
      try {
        temp_folders::Remove_Tree(folder);
      } catch (const std::exception& e) {
        rewrite::Put_Error("Ignoring exception while deleting ZIP work folder " + Quoted(folder) +
                           " (WRN647) " + misc::Exception_Text(e));
      }
    }
  } catch (...) {
    // Writing the report can fail too. An exception that left the destructor would end the process
    // through std::terminate, so this last one is swallowed.
    try {
      rewrite::Put_Error("Exception while finalizing server context (ERR366): " +
                         misc::Exception_Text(std::current_exception()));
    } catch (...) {
    }
  }
}

}  // namespace tw
