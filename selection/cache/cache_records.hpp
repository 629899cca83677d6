// The search cache's summary record of one ticket (TCR), how one is made from
// the ticket's files, and its byte layout in the cache bucket files (see
// docs/formats.md, "Search cache files"): texts as two 32-bit bounds and the
// bytes, enumerations and Booleans as one byte, integers little-endian,
// vectors as a 32-bit count and the elements. A bucket file is records back
// to back with nothing else.
//
// The writers append to a byte buffer, the reader decodes from a byte span
// held in memory (a bucket file is read in one go). The reader trusts
// nothing: every text length and vector count is checked against the bytes
// left before anything is allocated, so damaged input never yields a huge
// allocation or a garbage record. No state, no locks; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw {

// One ticket as the search cache keeps it: the ticket without its entries
// and attachments, its first and last history items, the counts of visible
// entries, visible attachments and history items, and the modification times
// (whole seconds since the epoch, -1 for a missing file) of its ticket file
// and history file.
struct TCR {
  Ticket T;
  History_Item H_FIRST;
  History_Item H_LAST;
  std::int32_t E_COUNT = 0;
  std::int32_t A_COUNT = 0;
  std::int32_t H_COUNT = 0;
  std::int64_t T_TIMESTAMP = -1;
  std::int64_t H_TIMESTAMP = -1;
  // Field by field; one-line texts ignore letter case (see Same_Record).
  bool operator==(const TCR&) const = default;
};

}  // namespace tw

namespace tw::search_cache {

// Fills Record from the ticket's files: the ticket and its history are read
// with ticket_ops (the context needs the silo and a reader or exclusive
// lock), the file times are taken after the reads. Record's old content is
// replaced; after a failure its content is unspecified.
// Throws the failures of ticket_ops::Read and of the history reader, and
// Program_Error "Ticket “<Number>” has no history, so it cannot be cached
// (ERR705)" for an empty history.
void Make_Cache_Record(const Context_Base_R& ctx, const TNS& number, TCR& record);

// For a number that a change may have taken out of the silo, or never
// completed: false, Record unchanged, when the ticket is not complete (its
// ticket file or its history file is missing, ticket_ops::Ticket_Exists);
// else Make_Cache_Record and true. Throws as Make_Cache_Record.
bool Remake_Cache_Record(const Context_Base_R& ctx, const TNS& number, TCR& record);

// Modification time of Path in whole seconds since the epoch; -1 when Path
// does not exist or cannot be looked at.
std::int64_t File_Time_Seconds(const std::string& path);

// True when both records hold exactly the same bytes in every field (letter
// case counts, unlike ==).
bool Same_Record(const TCR& a, const TCR& b);

// Writers: append the layout of one value to Out.
void Write_Text(UBS& out, std::string_view text);
void Write_Properties(UBS& out, const Property_Vectors& properties);
void Write_Entries(UBS& out, const Entry_Vectors& entries);
void Write_Attachments(UBS& out, const Attachment_Vectors& attachments);
void Write_History_Item(UBS& out, const History_Item& item);
void Write_History(UBS& out, const History_Vectors& history);
// The fifteen fields of one record, in file order. The ticket's entries and
// attachments are written as they are (always empty in a TCR).
void Write_Record(UBS& out, const TCR& record);

// Decodes values from a byte span, front to back. A failed read throws
// Constraint_Error with one of these messages and leaves the position where
// reading stopped (inside the value):
//   "Cache data ends inside a record at byte <p> (ERR700)"
//   "Cache data has a text or vector longer than the <n> bytes left at byte
//     <p> (ERR701)"
//   "Cache data has the invalid code <c> at byte <p> (ERR702)" (a status
//     above 8, a change type above 12, a Boolean above 1)
//   "Cache data has a negative count at byte <p> (ERR703)"
//   "Cache data has an invalid ticket number at byte <p> (ERR704)" (empty,
//     or not only the characters 0-9 and A-Z)
// One-line texts read back as they are stored (Assign_Stored_OLS): an OLS
// text keeps its bytes, blanks at its ends included; any other text is
// cleaned as To_OLS cleans it, and one without a character that To_OLS
// keeps reads back as the empty text. Read_Record reuses the storage of the
// record it fills, so a reader that fills one record again and again
// allocates little.
class Record_Reader {
 public:
  explicit Record_Reader(std::string_view data) : data_(data) {}
  bool At_End() const { return pos_ >= data_.size(); }
  std::size_t Position() const { return pos_; }

  void Read_Record(TCR& record);
  // Steps over one record without building it: the same checks in the same
  // order as Read_Record, so it fails at the same record with the same
  // message. Returns the record's ticket number (a view into the data).
  std::string_view Skip_Record();
  // Skip_Record, also giving the ISO 8601 time stamps of the record's first
  // and last history items (views into the data).
  std::string_view Skip_Record(std::string_view& first_stamp, std::string_view& last_stamp);
  Property_Vectors Read_Properties();
  Entry_Vectors Read_Entries();
  Attachment_Vectors Read_Attachments();
  History_Item Read_History_Item();
  History_Vectors Read_History();

 private:
  std::uint8_t byte();
  std::int32_t int32();
  std::int64_t int64();
  bool boolean();
  UBS text();
  // The bytes of the next text inside the data, without a copy.
  std::string_view text_view();
  OLS ols();
  // The next text into Target as ols() would give it, keeping Target's
  // storage where it can; likewise for the values below.
  void ols_into(OLS& target);
  void properties_into(Property_Vectors& target);
  void history_item_into(History_Item& target);
  std::size_t count(std::size_t min_element_size);
  [[noreturn]] void fail_short() const;
  // The next ticket number (ERR704 when it is not one), status and change
  // type (ERR702 for an unknown code).
  std::string_view ticket_number();
  Status status();
  Change_Type change();
  void skip_history_item();

  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace tw::search_cache
