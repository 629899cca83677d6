/*
 * Builds path strings under a silo root as plain text, without touching the file system. The
 * directory functions join one fixed name at a time, and the file functions join onto their
 * results, so Join's name check covers every component added after the root.
 */
#include "core/paths.hpp"

#include "core/errors.hpp"

namespace tw::paths {

UBS Join(std::string_view directory, std::string_view name, std::string_view extension) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    throw Name_Error("Invalid simple name \xE2\x80\x9C" + std::string(name) +
                     "\xE2\x80\x9D for a path (ERR613)");
  }
  UBS path(directory);
  // An empty directory gets no slash: joining "" and "meta" gives the relative "meta", not
  // "/meta".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  if (!extension.empty()) {
    path += '.';
    path += extension;
  }
  return path;
}

std::string_view Data_Kind_Name(Data_Kind kind) {
  switch (kind) {
    case Data_Kind::TICKETS_DATA:
      return "tickets";
    case Data_Kind::HISTORY_DATA:
      return "history";
    case Data_Kind::ATTACHMENTS_DATA:
      return "attachments";
  }
  // Reached only for a value outside the enumeration; Data_Kind_Dir then fails in Join on the
  // empty name.
  return "";
}

UBS Meta_Dir(std::string_view root) { return Join(root, "meta"); }

UBS Meta_File(std::string_view root, std::string_view name) {
  return Join(Meta_Dir(root), name, "json");
}

UBS Meta_Path(std::string_view root, std::string_view name) { return Join(Meta_Dir(root), name); }

UBS Data_Dir(std::string_view root) { return Join(root, "data"); }

UBS Data_Kind_Dir(std::string_view root, Data_Kind kind) {
  return Join(Data_Dir(root), Data_Kind_Name(kind));
}

UBS Ticket_File(std::string_view root, Data_Kind kind, const TNS& number) {
  // The empty extension makes Join leave out the dot as well.
  return Join(Data_Kind_Dir(root, kind), number.str(),
              kind == Data_Kind::ATTACHMENTS_DATA ? "" : "json");
}

UBS Log_Dir(std::string_view dir) { return Join(dir, "logs"); }

}  // namespace tw::paths
