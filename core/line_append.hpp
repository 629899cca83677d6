// Appending whole lines to a file that only grows at its end: a ticket's
// history, the search cache's list of pending changes, a silo log. Every
// appender of the programs goes through Append_Lines:
// - the file is opened for appending without following a link
//   (file_system::Open_Append: a link, or anything but an ordinary file, in
//   its place is refused) and made when missing;
// - bytes after the file's last line feed were left by an append that was
//   cut short (a killed process, a full disk): nothing acknowledged them.
//   The caller's Tail_Judge decides whether they stay, ended by a line feed
//   before the new lines, or are cut off first;
// - a file with more than one name (a copy of the silo made with hard
//   links, cp -al or rsync --link-dest) is written anew instead: its content
//   and the new lines go to a temporary file beside it, flushed to disk and
//   renamed over the name, so that the other names keep their bytes;
// - a write that fails part way is cut off again, so the file never ends in
//   part of a new line; with Sync the lines are flushed to disk before the
//   call returns.
//
// No state. Callers keep other appenders of the file away (the silo lock,
// the log's monitor).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/file_stamp.hpp"

namespace tw::line_append {

// What becomes of the bytes after a file's last line feed.
enum class Tail_Rule {
  END_IT,  // they stay, as a line of their own
  CUT_IT,  // they are cut off
};
// Judges Tail (the bytes after the last line feed, never empty).
using Tail_Judge = std::function<Tail_Rule(std::string_view tail)>;

// The open found a link or something that is not an ordinary file in the
// file's place (Errno as open_below::Is_Refusal takes it); nothing was
// written.
class Refused : public Use_Error {
 public:
  Refused(const std::string& text, int error) : Use_Error(text), Errno(error) {}
  int Errno;
};

struct Options {
  Tail_Judge Judge;   // empty: END_IT
  bool Sync = false;  // flush the new lines to disk
};

// Appends Lines (whole lines, each ending in a line feed) to Path as above;
// the file's stamp afterwards. Throws Refused, or Use_Error "<call> <path>:
// <reason>" naming the call that failed (the file then as it was, but for
// a cut-off tail).
File_Stamp Append_Lines(const std::string& path, std::string_view lines,
                        const Options& options = {});

}  // namespace tw::line_append
