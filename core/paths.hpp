// Paths inside a silo, and the one rule by which every path is joined:
// the directory, one "/" (left out when the directory is empty or already ends
// in "/"), the simple name, and "." with the extension when one is given.
// Nothing is normalised or made absolute; a relative root gives relative
// paths. No state; any thread.
//
// Layout under a silo root:
//   meta/                 Meta_Dir; meta/<name>.json Meta_File; meta/<name> Meta_Path
//   data/tickets/<N>.json Ticket_File (TICKETS_DATA)
//   data/history/<N>.json Ticket_File (HISTORY_DATA)
//   data/attachments/<N>  Ticket_File (ATTACHMENTS_DATA), a directory
//   logs/                 Log_Dir
#pragma once

#include <string_view>

#include "core/string_types.hpp"

namespace tw::paths {

// Directory joined with Name, and "." Extension when Extension is not empty.
// Name must be a simple name: not empty and without "/"; otherwise Name_Error
// "Invalid simple name “<Name>” for a path (ERR613)".
UBS Join(std::string_view directory, std::string_view name, std::string_view extension = "");

// The three data directories of a silo, in this order.
enum class Data_Kind { TICKETS_DATA, HISTORY_DATA, ATTACHMENTS_DATA };
// "tickets", "history" or "attachments".
std::string_view Data_Kind_Name(Data_Kind kind);

// Root/meta.
UBS Meta_Dir(std::string_view root);
// Root/meta/Name.json.
UBS Meta_File(std::string_view root, std::string_view name);
// Root/meta/Name.
UBS Meta_Path(std::string_view root, std::string_view name);
// Root/data.
UBS Data_Dir(std::string_view root);
// Root/data/tickets, Root/data/history or Root/data/attachments.
UBS Data_Kind_Dir(std::string_view root, Data_Kind kind);
// Data_Kind_Dir(Root, Kind)/Number.json; for ATTACHMENTS_DATA
// Data_Kind_Dir(Root, Kind)/Number without extension.
UBS Ticket_File(std::string_view root, Data_Kind kind, const TNS& number);
// Dir/logs.
UBS Log_Dir(std::string_view dir);

}  // namespace tw::paths
