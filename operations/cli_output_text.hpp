// The pieces of the text output of responses that every rendering shares:
// the line writer of one rendering call (console or caller's buffer), the
// ticket heading line, the validation-count line, the image of a count, and
// the three ticket renderers (the ticket list of a selection, the lines of
// one history item, the shown ticket with its history).
//
// Every text is written byte for byte as stored: no styling, no colour. A
// count or number is written as one blank followed by its decimal digits.
// Nothing here takes a lock or keeps state beyond the writer of one call; a
// writer is used by one thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/operation_model.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::cli_output {

// Where the lines of a rendering go: standard output (through core/rewrite,
// which buffers) or the end of a text buffer owned by the caller.
enum class Output_Mode { To_Console, To_Buffer };

// The writers of one rendering call. Under To_Buffer the buffer is only ever
// appended to; a line end is one line feed in both modes. Under To_Console
// the text is gathered and handed to standard output in large pieces: at
// Flush, when the writer goes, and whenever much has gathered. Flush before
// anything else may write to standard output (a message, say).
class Writer {
 public:
  Writer(Output_Mode mode, UBS& buffer) : mode_(mode), buffer_(buffer) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();
  // Text and a line end.
  void Emit_Line(std::string_view text);
  // Text without a line end.
  void Emit(std::string_view text);
  // One line end.
  void Emit_New_Line();
  void Flush();

 private:
  UBS& target() { return mode_ == Output_Mode::To_Console ? pending_ : buffer_; }
  void written();

  Output_Mode mode_;
  UBS& buffer_;
  UBS pending_;  // console text not handed on yet
};

// A count as this output writes it: " 5" (one blank, then the digits); a
// negative value, which no response should hold, is written "-5".
UBS Count_Image(std::int64_t n);

// One line: number, " :: ", status display text, " :: ", title.
void Write_Ticket_Heading(Writer& out, const Ticket& ticket);

// When Invalid_Count is not 0: the line "<count> ticket(s) had validation
// errors" and an empty line; otherwise nothing.
void Write_Validation_Count(Writer& out, std::int32_t invalid_count);

// The ticket list of a selection: the validation-count line, then for every
// row of Response.Selected a block of heading, validation messages, tags and
// properties on one line (when any), the "Opened ..., last update ..." line,
// the "Attachments <a>, entries <e>" line (when any attachment or more than
// one entry is visible) and an empty line. Raises nothing of its own. Long
// lists are rendered on several threads, each into a text of its own,
// and written in order.
void Write_Ticket_List(Writer& out, const Operation_Response& response);

// The lines of one history item of Ticket: one line of time, who and what for
// most changes; the entry block for ADD_ENTRY and the attachment block for
// ADD_ATTACHMENT (nothing when that entry or attachment is hidden); nothing
// for HIDE_ENTRY, HIDE_ATTACHMENT and INTERNAL_REMOVED. The entry or
// attachment is the one at position NUM2, counted from 1, in the ticket.
// Throws Constraint_Error "History item refers to entry <n>, which ticket
// “<number>” does not have (ERR720)" or "... attachment <n> ... (ERR721)"
// when NUM2 is 0 or beyond the ticket's list; nothing is written then.
void Write_Activity(Writer& out, const Ticket& ticket, const History_Item& item);

// The ticket of Response with its summary, validation messages, tags,
// properties and every history item (Write_Activity). Catches every failure:
// it then writes the one line "Exception during CLI_Output.Show_Ticket: "
// and the failure's Exception_Text (without its final line end) and
// returns; the lines written before stay.
void Show_Ticket(Writer& out, const Operation_Response& response);

}  // namespace tw::cli_output
