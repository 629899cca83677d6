#include "selection/cache/pending_changes.hpp"

#include <cerrno>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/line_append.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/posix_io.hpp"
#include "core/quoting.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::search_cache {

namespace {

using posix_io::errno_text;

// Whether Line (without its line feed) is exactly a ticket number.
bool is_number_line(std::string_view line, TNS& number) {
  if (line.empty()) return false;
  try {
    number = To_TNS(line);
  } catch (const std::exception&) {
    return false;
  }
  return number.str() == line;
}

// Calls Each with every line of Data, without its line feed; a last line
// without one is passed too.
template <typename F>
void for_each_line(std::string_view data, F&& each) {
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    each(data.substr(0, end));
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
  }
}

}  // namespace

UBS Pending_Path(std::string_view root) { return paths::Meta_Path(root, "cachepending"); }

void Record_Pending_Change(const Context_Base_R& ctx, const TNS& number) {
  if (!ctx.Silo_Set || !ctx.X_Lock_Held) return;
  const UBS path = Pending_Path(ctx.Silo_Root);
  const File_Stamp before = Stamp_Of(path);
  File_Stamp after;
  const std::string start = "Cannot note the change of ticket " + Quoted(number.str()) + " in " +
                            Quoted(path) + ", so the ticket is left unchanged: ";
  try {
    // A line cut short by a killed process is ended first.
    after = line_append::Append_Lines(path, number.str() + "\n", {{}, true});
  } catch (const line_append::Refused& refused) {
    throw Use_Error(start + open_below::Failure_Reason(refused.Errno) +
                    ", not a file of the silo's own (ERR616)");
  } catch (const std::exception& e) {
    throw Use_Error(start + e.what() + " (ERR972)");
  }
  if (ctx.Search_Cache) ctx.Search_Cache->Note_Own_Pending(before, after, number);
}

TNS_Sets Read_Pending(const std::string& path, File_Stamp& stamp) {
  TNS_Sets numbers;
  UBS data;
  // The bucket reader takes the stamp from the open file, as wanted here.
  if (!Read_Cache_File(path, data, stamp)) return numbers;
  for_each_line(data, [&](std::string_view line) {
    TNS number;
    if (is_number_line(line, number)) numbers.insert(std::move(number));
  });
  return numbers;
}

File_Stamp Remove_Pending(const std::string& path, const TNS_Sets& written) {
  UBS data;
  File_Stamp stamp;
  if (!Read_Cache_File(path, data, stamp)) return stamp;
  std::string kept;
  bool removed = false;
  for_each_line(data, [&](std::string_view line) {
    TNS number;
    // Nothing is kept of an empty or cut line.
    if (!is_number_line(line, number) || written.contains(number)) {
      removed = true;
      return;
    }
    kept.append(line);
    kept.push_back('\n');
  });
  if (!removed) return stamp;
  if (kept.empty()) {
    if (file_system::Unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw Use_Error(errno_text("unlink", path));
    }
    return File_Stamp{};
  }
  Staged_Files file;
  file.Stage(path, kept);
  file.Commit();
  return Stamp_Of(path);
}

}  // namespace tw::search_cache
