/*
 * Builds the wording that tells a user which file a failure concerns and what can be done about
 * it, and adds such a place to an exception in flight without changing its kind.
 */
#include "core/file_errors.hpp"

#include <cerrno>

#include "core/errors.hpp"
#include "core/json_writer.hpp"
#include "core/quoting.hpp"

namespace tw::file_errors {

namespace {

// nlohmann's text without its "[json.exception.<kind>.<id>] " head, which
// create() puts back.
std::string without_head(const char* what) {
  std::string_view text = what;
  const std::size_t close = text.find("] ");
  if (text.starts_with("[json.exception.") && close != std::string_view::npos) {
    text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

// Each text begins with a semicolon so that it can follow a message's own words.
std::string Write_Advice(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "; its owner can make it the group's to write (chmod g+w), or a user who may write "
             "it can do this";
    case ENOSPC:
    case EDQUOT:
      return "; free some space on its disk and try again";
    case EROFS:
      return "; its file system is mounted read-only";
    default:
      return "; check it and its disk, then try again";
  }
}

std::string Ticket_File(std::string_view number, std::string_view path) {
  return "ticket " + Quoted(number) + ", file " + Quoted(path);
}

std::string History_Line(std::string_view number, long long line, std::string_view path) {
  return "the history of ticket " + Quoted(number) + ", line " + std::to_string(line) +
         " of file " + Quoted(path);
}

std::string Named_File(std::string_view what, std::string_view path) {
  return "the " + std::string(what) + " file " + Quoted(path);
}

void Rethrow_Naming(const std::string& where) {
  const std::string tail = "; in " + where;
  try {
    // Must run inside a catch handler: rethrowing with no exception in flight ends the program. An
    // exception that matches none of the types below leaves with its text unchanged.
    throw;
  } catch (const Coded_Error& e) {
    // The virtual call throws the caught object's own class, so a Lock_Error stays one though it
    // is caught as Coded_Error.
    e.Throw_Same_Kind(e.what() + tail);
  } catch (const JSON_Value::type_error& e) {
    // The id gives the new exception its head again; keeping the old head in the text would show
    // it twice.
    throw JSON_Value::type_error::create(e.id, without_head(e.what()) + tail, nullptr);
  } catch (const JSON_Value::out_of_range& e) {
    throw JSON_Value::out_of_range::create(e.id, without_head(e.what()) + tail, nullptr);
  }
  throw;  // not reached: every handler above throws
}

}  // namespace tw::file_errors
