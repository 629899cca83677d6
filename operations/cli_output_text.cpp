/*
 * Renders ticket lists, single tickets and history items as plain text lines, all of it through a
 * Writer. In console mode the Writer gathers text in pending_ and hands it to rewrite::Put in
 * large pieces; in buffer mode it appends straight to the caller's buffer. The list builds one
 * block per row and may do so on several threads, each with a buffer-mode Writer of its own. A
 * shown ticket prints its head first and then passes its history items to Write_Activity, whose
 * exceptions it turns into a line of text.
 */
#include "operations/cli_output_text.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"
#include "core/work_slices.hpp"

namespace tw::cli_output {

Writer::~Writer() { Flush(); }

// In buffer mode pending_ stays empty, so this does nothing there. The text is cleared only after
// Put has returned.
void Writer::Flush() {
  if (pending_.empty()) return;
  rewrite::Put(pending_);
  pending_.clear();
}

// Runs after every append. From 65536 pending bytes on the text goes out, which bounds the memory
// that a long console listing takes.
void Writer::written() {
  if (pending_.size() >= 1 << 16) Flush();
}

void Writer::Emit_Line(std::string_view text) {
  target().append(text);
  target().push_back('\n');
  written();
}

void Writer::Emit(std::string_view text) {
  target().append(text);
  written();
}

void Writer::Emit_New_Line() {
  target().push_back('\n');
  written();
}

// The blank adds to the one a label may already end in, so 5 after "Entry " reads "Entry  5" with
// two blanks.
UBS Count_Image(std::int64_t n) { return n < 0 ? std::to_string(n) : " " + std::to_string(n); }

void Write_Ticket_Heading(Writer& out, const Ticket& ticket) {
  out.Emit(ticket.NUMBER.str());
  out.Emit(" :: ");
  out.Emit(status_text(ticket.STATUS));
  out.Emit(" :: ");
  out.Emit_Line(ticket.TITLE.str());
}

void Write_Validation_Count(Writer& out, std::int32_t invalid_count) {
  if (invalid_count == 0) return;
  out.Emit_Line(Count_Image(invalid_count) + " ticket(s) had validation errors");
  out.Emit_New_Line();
}

namespace {

void write_messages(Writer& out, const UBS_Sets& messages) {
  for (const UBS& message : messages) out.Emit_Line(message);
}

void write_tags_and_properties(Writer& out, const Ticket& ticket) {
  for (const OLS& tag : ticket.TAGS) {
    out.Emit("  ");
    out.Emit(tag.str());
  }
  for (const Property& p : ticket.PROPERTIES) {
    out.Emit("  ");
    out.Emit(p.KEY.str());
    out.Emit(":");
    out.Emit(p.VALUE.str());
  }
  // The loops above leave the line open, as in "  red  KEY:value", so it is ended here, and only
  // when something was written; otherwise a ticket with neither would get a stray empty line.
  if (!ticket.TAGS.empty() || !ticket.PROPERTIES.empty()) out.Emit_New_Line();
}

void write_entry(Writer& out, const Ticket& ticket, const History_Item& item) {
  // NUM2 counts from 1: with three entries, 1 reads index 0, 3 reads index 2, and 0 or 4 is
  // refused. The test comes before the first Emit, so a bad item leaves no half-written block.
  if (item.NUM2 < 1 || static_cast<std::size_t>(item.NUM2) > ticket.ENTRIES.size()) {
    throw Constraint_Error("History item refers to entry " + std::to_string(item.NUM2) +
                           ", which ticket “" + ticket.NUMBER + "” does not have (ERR720)");
  }
  const Ticket_Entry& entry = ticket.ENTRIES[static_cast<std::size_t>(item.NUM2) - 1];
  // Hidden entries keep their position in the list, so the numbers shown can jump, for example
  // from 1 to 3.
  if (entry.HIDDEN) return;
  out.Emit_Line(item.TIMESTAMP_SHORT + "  " + item.WHO + "  Entry " + Count_Image(item.NUM2) +
                "  >>  >>  >>");
  out.Emit_Line(entry.TEXT.str());
  out.Emit_Line("<<  <<  <<  <<  <<  <<");
}

void write_attachment(Writer& out, const Ticket& ticket, const History_Item& item) {
  if (item.NUM2 < 1 || static_cast<std::size_t>(item.NUM2) > ticket.ATTACHMENTS.size()) {
    throw Constraint_Error("History item refers to attachment " + std::to_string(item.NUM2) +
                           ", which ticket “" + ticket.NUMBER + "” does not have (ERR721)");
  }
  const Attachment& file = ticket.ATTACHMENTS[static_cast<std::size_t>(item.NUM2) - 1];
  if (file.HIDDEN) return;
  out.Emit_Line(item.TIMESTAMP_SHORT + "  " + item.WHO + "  Attachment " + Count_Image(item.NUM2));
  out.Emit_Line("    " + file.ORIGINAL_FILENAME);
  out.Emit_Line("    " + file.STORED_BASENAME);
  out.Emit_Line("    " + file.COMMENT);
}

void write_list_row(Writer& out, const Select_And_Sort& row) {
  Write_Ticket_Heading(out, row.T);
  write_messages(out, row.VALIDATION);
  write_tags_and_properties(out, row.T);
  out.Emit("Opened ");
  out.Emit(row.H_FIRST.TIMESTAMP_SHORT);
  out.Emit(", last update ");
  out.Emit_Line(row.H_LAST.TIMESTAMP_SHORT);
  // A ticket with a single entry and no attachment gets no such line. With no attachment and two
  // entries it reads "Attachments  0, entries  2".
  if (row.A_COUNT > 0 || row.E_COUNT > 1) {
    out.Emit_Line("Attachments " + Count_Image(row.A_COUNT) + ", entries " +
                  Count_Image(row.E_COUNT));
  }
  out.Emit_New_Line();
}

}  // namespace

void Write_Ticket_List(Writer& out, const Operation_Response& response) {
  Write_Validation_Count(out, response.Invalid_Count);
  const Select_And_Sort_Vectors& rows = response.Selected;
  // Long lists are rendered in slices on threads of their own, each into a
  // text of its own, then written in order.
  const std::size_t slices = work_slices::Slice_Count(rows.size(), 8192);
  if (slices <= 1) {
    for (const Select_And_Sort& row : rows) write_list_row(out, row);
    return;
  }
  std::vector<UBS> texts(slices);
  std::vector<std::exception_ptr> failures(slices);
  // Each slice touches only its own elements of texts and failures, so no lock is needed. One
  // slice's end is the next one's begin, which keeps rows from being skipped or doubled.
  // Exceptions are stored because one that left a thread's function would end the program.
  work_slices::Run(slices, [&](std::size_t s) {
    try {
      const std::size_t begin = work_slices::Slice_Begin(rows.size(), slices, s);
      const std::size_t end = work_slices::Slice_Begin(rows.size(), slices, s + 1);
      texts[s].reserve((end - begin) * 192);  // about the text of one row
      Writer slice(Output_Mode::To_Buffer, texts[s]);
      for (std::size_t i = begin; i < end; ++i) {
        write_list_row(slice, rows[i]);
      }
    } catch (...) {
      failures[s] = std::current_exception();
    }
  });
  // The failure of the lowest-numbered slice is raised, whichever thread failed first. This
  // happens before the texts are emitted, so no row is written then, while the single-slice path
  // keeps the rows written before its failure.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (const UBS& text : texts) out.Emit(text);
}

void Write_Activity(Writer& out, const Ticket& ticket, const History_Item& item) {
  switch (item.CHANGE) {
    case Change_Type::ADD_ENTRY:
      write_entry(out, ticket, item);
      break;
    case Change_Type::ADD_ATTACHMENT:
      write_attachment(out, ticket, item);
      break;
    case Change_Type::HIDE_ENTRY:
    case Change_Type::HIDE_ATTACHMENT:
    case Change_Type::INTERNAL_REMOVED:
      break;
    // A change type without a case of its own lands here and is shown with its WHAT text.
    default:
      out.Emit_Line(item.TIMESTAMP_SHORT + "  " + item.WHO + "  " + item.WHAT);
      break;
  }
}

void Show_Ticket(Writer& out, const Operation_Response& response) {
  try {
    const Ticket& ticket = response.Ticket;
    Write_Ticket_Heading(out, ticket);
    out.Emit_New_Line();
    out.Emit_Line(ticket.SUMMARY.str());
    out.Emit_New_Line();
    write_messages(out, response.Validation);
    if (ticket.TAGS.empty()) {
      out.Emit_Line("No tags");
    } else {
      out.Emit("Tags:");
      for (const OLS& tag : ticket.TAGS) out.Emit("  " + tag);
      out.Emit_New_Line();
    }
    if (ticket.PROPERTIES.empty()) {
      out.Emit_Line("No properties");
    } else {
      out.Emit("Properties:");
      for (const Property& p : ticket.PROPERTIES) out.Emit("  " + p.KEY + ":" + p.VALUE);
      out.Emit_New_Line();
    }
    out.Emit_New_Line();
    for (const History_Item& item : response.History) Write_Activity(out, ticket, item);
  } catch (...) {
    UBS text = misc::Exception_Text(std::current_exception());
    // Emit_Line adds a line end itself, so one already in the text would give an empty line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.Emit_Line("Exception during CLI_Output.Show_Ticket: " + text);
  }
}

}  // namespace tw::cli_output
