// Failures met while decoding a stored file (a ticket, a history, the silo
// state or configuration) name the file they came from, and the ticket where
// there is one, so that a person can find and repair it. The readers call
// Rethrow_Naming inside their catch block: the failure goes on as the same
// kind with its text kept in front and "; in <where>" added, for example
//   <data>: parse error at line 1, column 7: syntax error while parsing
//   value - invalid literal; in ticket “0012”, file “/s/data/tickets/0012.json”
// The texts never quote the file's bytes. No state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tw::file_errors {

// "ticket “<Number>”, file “<Path>”"
std::string Ticket_File(std::string_view number, std::string_view path);
// "the history of ticket “<Number>”, line <Line> of file “<Path>”"
std::string History_Line(std::string_view number, long long line, std::string_view path);
// "the <What> file “<Path>”", e.g. What "silo state"
std::string Named_File(std::string_view what, std::string_view path);

// What a user can do about a file or folder of the silo that cannot be
// written for the system error Error, as the end of a sentence that names
// it: "; its owner can make it the group's to write (chmod g+w), or a user
// who may write it can do this", "; free some space on its disk and try
// again", "; its file system is mounted read-only", or "; check it and its
// disk, then try again".
std::string Write_Advice(int error);

// Call only inside a catch block. Throws the failure being handled again
// with "; in " and Where added to its text: a coded failure as its own kind,
// nlohmann's type_error and out_of_range as themselves (same id). Any other
// failure (running out of memory among them) goes on unchanged.
[[noreturn]] void Rethrow_Naming(const std::string& where);

}  // namespace tw::file_errors
