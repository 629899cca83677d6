/*
 * Turns search cache records into bytes and back: it builds a record from a ticket's files,
 * compares two records, appends one to a buffer, and decodes or steps over one. Write_Record sets
 * the byte layout, and Read_Record, the checked reads of Skip_Record and Fast_Walk::record each
 * follow it field by field, so a layout change must reach all four, along with the minimum element
 * sizes. A Record_Reader keeps one position in its data that its reads move on, so calls must come
 * in layout order; Fast_Walk moves a copy, which the reader takes over after a complete walk.
 */
#include "selection/cache/cache_records.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::search_cache {

namespace {

// Smallest encoded size of each kind of vector element.
constexpr std::size_t k_text_min = 8;
// A text takes at least its two 32-bit bounds, 8 bytes, even when empty. That gives 16 bytes for a
// property, 21 for an entry, 37 for an attachment and 45 for a history item. These sizes must not
// exceed what the writers can produce, or the count checks would refuse valid short elements.
constexpr std::size_t k_property_min = 2 * k_text_min;
constexpr std::size_t k_entry_min = k_text_min + 4 + k_text_min + 1;
constexpr std::size_t k_attachment_min = 2 * k_text_min + 4 + 2 * k_text_min + 1;
constexpr std::size_t k_history_min = 3 * k_text_min + 1 + 2 * k_text_min + 4;

// Lowest byte first, whatever the machine's own order: 513 (0x0201) is written as the bytes 01 02
// 00 00.
void put_u32(UBS& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                         static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.append(bytes, 4);
}

void put_i32(UBS& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }

// The low half goes first, so the eight bytes run from lowest to highest; int64 reads the halves
// in the same order.
void put_i64(UBS& out, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  put_u32(out, static_cast<std::uint32_t>(u));
  put_u32(out, static_cast<std::uint32_t>(u >> 32));
}

void put_byte(UBS& out, int v) { out.push_back(static_cast<char>(v)); }

// Throws before anything is written, since a larger size would be cut to its low 32 bits and the
// reader would lose its place in the data.
void put_count(UBS& out, std::size_t n) {
  if (n > 0xFFFFFFFFu) throw Range_Error("Cache vector has more than 4294967295 elements");
  put_u32(out, static_cast<std::uint32_t>(n));
}

// The limit is the signed one, because the readers refuse a record whose counts are negative.
std::int32_t count32(std::size_t n) {
  if (n > 0x7FFFFFFFu) throw Range_Error("Cache count beyond 32 bits");
  return static_cast<std::int32_t>(n);
}

// The sizes are compared before the loops, which index both tickets by the length of the first.
// The order of elements counts: the same tags in another order make the tickets differ.
bool same_ticket(const Ticket& a, const Ticket& b) {
  if (a.NUMBER != b.NUMBER || a.TITLE.str() != b.TITLE.str() || a.SUMMARY != b.SUMMARY ||
      a.STATUS != b.STATUS || a.TAGS.size() != b.TAGS.size() ||
      a.PROPERTIES.size() != b.PROPERTIES.size() || a.ENTRIES.size() != b.ENTRIES.size() ||
      a.ATTACHMENTS.size() != b.ATTACHMENTS.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.TAGS.size(); ++i) {
    if (a.TAGS[i].str() != b.TAGS[i].str()) return false;
  }
  for (std::size_t i = 0; i < a.PROPERTIES.size(); ++i) {
    if (a.PROPERTIES[i].KEY.str() != b.PROPERTIES[i].KEY.str() ||
        a.PROPERTIES[i].VALUE.str() != b.PROPERTIES[i].VALUE.str()) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.ENTRIES.size(); ++i) {
    const auto &x = a.ENTRIES[i], &y = b.ENTRIES[i];
    if (x.TEXT != y.TEXT || x.ENTRY_NUM != y.ENTRY_NUM || x.WHO.str() != y.WHO.str() ||
        x.HIDDEN != y.HIDDEN) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.ATTACHMENTS.size(); ++i) {
    const auto &x = a.ATTACHMENTS[i], &y = b.ATTACHMENTS[i];
    if (x.ORIGINAL_FILENAME != y.ORIGINAL_FILENAME || x.STORED_BASENAME != y.STORED_BASENAME ||
        x.ATTACHMENT_NUM != y.ATTACHMENT_NUM || x.WHO.str() != y.WHO.str() ||
        x.COMMENT != y.COMMENT || x.HIDDEN != y.HIDDEN) {
      return false;
    }
  }
  return true;
}

bool same_item(const History_Item& a, const History_Item& b) {
  return a.TIMESTAMP_8601 == b.TIMESTAMP_8601 && a.TIMESTAMP_LOCALE == b.TIMESTAMP_LOCALE &&
         a.TIMESTAMP_SHORT == b.TIMESTAMP_SHORT && a.CHANGE == b.CHANGE &&
         a.WHO.str() == b.WHO.str() && a.WHAT == b.WHAT && a.NUM2 == b.NUM2;
}

}  // namespace

// Fills the record from the ticket's data file and history file. The ticket's entries and
// attachments are only counted, hidden ones left out, while the history count takes in every item.
void Make_Cache_Record(const Context_Base_R& ctx, const TNS& number, TCR& record) {
  Ticket ticket;
  ticket_ops::Read(ctx, number, ticket);
  History_Vectors history;
  ticket_ops::Read(ctx, number, history);
  record.T_TIMESTAMP =
      File_Time_Seconds(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, number));
  record.H_TIMESTAMP =
      File_Time_Seconds(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, number));
  std::size_t visible = 0;
  for (const auto& e : ticket.ENTRIES) visible += e.HIDDEN ? 0 : 1;
  record.E_COUNT = count32(visible);
  visible = 0;
  for (const auto& a : ticket.ATTACHMENTS) visible += a.HIDDEN ? 0 : 1;
  record.A_COUNT = count32(visible);
  record.H_COUNT = count32(history.size());
  // The counts above need these vectors, so they are cleared only now. The record keeps no entry
  // or attachment content, and Write_Record then writes both as vectors of length 0.
  ticket.ENTRIES.clear();
  ticket.ATTACHMENTS.clear();
  record.T = std::move(ticket);
  // Must come before front and back, which are undefined on an empty vector. By this point the
  // ticket, times and counts are already in the record, so after the throw it holds the new ticket
  // beside its former history items.
  if (history.empty()) {
    throw Program_Error("Ticket “" + number.str() +
                        "” has no history, so it cannot be cached (ERR705)");
  }
  record.H_FIRST = history.front();
  record.H_LAST = history.back();
}

// Returns false and leaves the record untouched when the ticket does not exist; failures while
// reading an existing ticket propagate.
bool Remake_Cache_Record(const Context_Base_R& ctx, const TNS& number, TCR& record) {
  if (!ticket_ops::Ticket_Exists(ctx, number)) return false;
  Make_Cache_Record(ctx, number, record);
  return true;
}

// Whole seconds only, so two changes within one second give the same value. A path that cannot be
// examined gives -1 instead of an exception.
std::int64_t File_Time_Seconds(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Numbers are compared first and the ticket last, so a differing count or time settles the result
// before any text is looked at.
bool Same_Record(const TCR& a, const TCR& b) {
  return a.E_COUNT == b.E_COUNT && a.A_COUNT == b.A_COUNT && a.H_COUNT == b.H_COUNT &&
         a.T_TIMESTAMP == b.T_TIMESTAMP && a.H_TIMESTAMP == b.H_TIMESTAMP &&
         same_item(a.H_FIRST, b.H_FIRST) && same_item(a.H_LAST, b.H_LAST) && same_ticket(a.T, b.T);
}

// A text is stored as its first and last index, counted from 1, then its bytes: "abc" becomes 1, 3
// and three bytes, 11 in all, and an empty text becomes 1, 0. The last index is a signed 32-bit
// number, hence the size limit.
void Write_Text(UBS& out, std::string_view text) {
  if (text.size() > 0x7FFFFFFFu) throw Range_Error("Cache text longer than 2147483647 bytes");
  put_i32(out, 1);
  put_i32(out, static_cast<std::int32_t>(text.size()));
  out.append(text);
}

void Write_Properties(UBS& out, const Property_Vectors& properties) {
  put_count(out, properties.size());
  for (const auto& p : properties) {
    Write_Text(out, p.KEY.str());
    Write_Text(out, p.VALUE.str());
  }
}

void Write_Entries(UBS& out, const Entry_Vectors& entries) {
  put_count(out, entries.size());
  for (const auto& e : entries) {
    Write_Text(out, e.TEXT.str());
    put_i32(out, e.ENTRY_NUM);
    Write_Text(out, e.WHO.str());
    put_byte(out, e.HIDDEN ? 1 : 0);
  }
}

void Write_Attachments(UBS& out, const Attachment_Vectors& attachments) {
  put_count(out, attachments.size());
  for (const auto& a : attachments) {
    Write_Text(out, a.ORIGINAL_FILENAME);
    Write_Text(out, a.STORED_BASENAME);
    put_i32(out, a.ATTACHMENT_NUM);
    Write_Text(out, a.WHO.str());
    Write_Text(out, a.COMMENT.str());
    put_byte(out, a.HIDDEN ? 1 : 0);
  }
}

// The 8601 timestamp has to stay the first field, because Fast_Walk::history_item takes the item's
// first text as its stamp.
void Write_History_Item(UBS& out, const History_Item& item) {
  Write_Text(out, item.TIMESTAMP_8601);
  Write_Text(out, item.TIMESTAMP_LOCALE);
  Write_Text(out, item.TIMESTAMP_SHORT);
  put_byte(out, static_cast<int>(item.CHANGE));
  Write_Text(out, item.WHO.str());
  Write_Text(out, item.WHAT.str());
  put_i32(out, item.NUM2);
}

// Writes a counted vector of items, unlike Write_Record, which puts its two history items one
// after the other without a count.
void Write_History(UBS& out, const History_Vectors& history) {
  put_count(out, history.size());
  for (const auto& item : history) Write_History_Item(out, item);
}

// Records carry no length and no separator, so the end of one is found only by walking all its
// fields. With empty vectors a record takes 159 bytes plus the bytes of its texts.
void Write_Record(UBS& out, const TCR& record) {
  const Ticket& t = record.T;
  Write_Text(out, t.NUMBER.str());
  Write_Text(out, t.TITLE.str());
  Write_Text(out, t.SUMMARY.str());
  put_byte(out, static_cast<int>(t.STATUS));
  put_count(out, t.TAGS.size());
  for (const auto& tag : t.TAGS) Write_Text(out, tag.str());
  Write_Properties(out, t.PROPERTIES);
  Write_Entries(out, t.ENTRIES);
  Write_Attachments(out, t.ATTACHMENTS);
  Write_History_Item(out, record.H_FIRST);
  Write_History_Item(out, record.H_LAST);
  put_i32(out, record.E_COUNT);
  put_i32(out, record.A_COUNT);
  put_i32(out, record.H_COUNT);
  put_i64(out, record.T_TIMESTAMP);
  put_i64(out, record.H_TIMESTAMP);
}

// The reads check before they advance, so the position named is where the value that did not fit
// begins.
void Record_Reader::fail_short() const {
  throw Constraint_Error("Cache data ends inside a record at byte " + std::to_string(pos_) +
                         " (ERR700)");
}

// The position never passes the end of the data, so this unsigned subtraction cannot wrap; every
// read here relies on that and keeps it so.
std::uint8_t Record_Reader::byte() {
  if (data_.size() - pos_ < 1) fail_short();
  return static_cast<std::uint8_t>(data_[pos_++]);
}

std::int32_t Record_Reader::int32() {
  if (data_.size() - pos_ < 4) fail_short();
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_ + i]);
  pos_ += 4;
  return static_cast<std::int32_t>(v);
}

// Two separate statements fix the order of the reads, which operands of one expression would not.
// Both halves become unsigned before they are joined, since a negative low half would otherwise
// spread its sign over the high half.
std::int64_t Record_Reader::int64() {
  const auto low = static_cast<std::uint32_t>(int32());
  const auto high = static_cast<std::uint32_t>(int32());
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// Accepts only the codes 0 and 1. The byte has been consumed by the time of the check, so the
// message steps back one to name its place.
bool Record_Reader::boolean() {
  const std::uint8_t b = byte();
  if (b > 1) {
    throw Constraint_Error("Cache data has the invalid code " + std::to_string(b) + " at byte " +
                           std::to_string(pos_ - 1) + " (ERR702)");
  }
  return b == 1;
}

UBS Record_Reader::text() { return UBS(text_view()); }

// Returns a view into the reader's data, not a copy, so it is valid only as long as that data is.
std::string_view Record_Reader::text_view() {
  const std::int64_t first = int32();
  const std::int64_t last = int32();
  // Computed in 64 bits because damaged bounds can span more than 32: from -2147483648 to
  // 2147483647 is 4294967296 bytes, which the check below then compares with what is left. A last
  // index below the first, such as 1 and 0, means an empty text.
  const std::int64_t length = last >= first ? last - first + 1 : 0;
  const std::size_t left = data_.size() - pos_;
  if (static_cast<std::uint64_t>(length) > left) {
    throw Constraint_Error("Cache data has a text or vector longer than the " +
                           std::to_string(left) + " bytes left at byte " + std::to_string(pos_) +
                           " (ERR701)");
  }
  const std::string_view result = data_.substr(pos_, static_cast<std::size_t>(length));
  pos_ += static_cast<std::size_t>(length);
  return result;
}

OLS Record_Reader::ols() {
  OLS result;
  ols_into(result);
  return result;
}

void Record_Reader::ols_into(OLS& target) { Assign_Stored_OLS(target, text_view()); }

// Refuses an empty number and any character other than digits and capital letters. The start is
// kept so that the message points at the text's bounds rather than past its end.
std::string_view Record_Reader::ticket_number() {
  const std::size_t start = pos_;
  const std::string_view text = text_view();
  const bool valid =
      !text.empty() && text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == UBS::npos;
  if (!valid) {
    throw Constraint_Error("Cache data has an invalid ticket number at byte " +
                           std::to_string(start) + " (ERR704)");
  }
  return text;
}

Status Record_Reader::status() {
  const std::uint8_t code = byte();
  if (code >= Status_Count) {
    throw Constraint_Error("Cache data has the invalid code " + std::to_string(code) + " at byte " +
                           std::to_string(pos_ - 1) + " (ERR702)");
  }
  return static_cast<Status>(code);
}

Change_Type Record_Reader::change() {
  const std::uint8_t code = byte();
  if (code >= Change_Type_Count) {
    throw Constraint_Error("Cache data has the invalid code " + std::to_string(code) + " at byte " +
                           std::to_string(pos_ - 1) + " (ERR702)");
  }
  return static_cast<Change_Type>(code);
}

// Checks a vector's length before the caller allocates for it, so a damaged count cannot ask for
// far more elements than the data could hold. Dividing avoids the overflow a multiplication could
// bring: with 100 bytes left and entries of at least 21, a count of 4 passes and 5 throws.
std::size_t Record_Reader::count(std::size_t min_element_size) {
  const auto n = static_cast<std::uint32_t>(int32());
  const std::size_t left = data_.size() - pos_;
  if (n > left / min_element_size) {
    throw Constraint_Error("Cache data has a text or vector longer than the " +
                           std::to_string(left) + " bytes left at byte " + std::to_string(pos_) +
                           " (ERR701)");
  }
  return n;
}

Property_Vectors Record_Reader::Read_Properties() {
  Property_Vectors result;
  properties_into(result);
  return result;
}

// Resizes the caller's vector and assigns over its elements, so that a record used again for the
// next read need not start from an empty vector.
void Record_Reader::properties_into(Property_Vectors& target) {
  target.resize(count(k_property_min));
  for (auto& p : target) {
    ols_into(p.KEY);
    ols_into(p.VALUE);
  }
}

Entry_Vectors Record_Reader::Read_Entries() {
  Entry_Vectors result(count(k_entry_min));
  for (auto& e : result) {
    e.TEXT = To_MLS(text_view());
    e.ENTRY_NUM = int32();
    e.WHO = ols();
    e.HIDDEN = boolean();
  }
  return result;
}

Attachment_Vectors Record_Reader::Read_Attachments() {
  Attachment_Vectors result(count(k_attachment_min));
  for (auto& a : result) {
    a.ORIGINAL_FILENAME = text();
    a.STORED_BASENAME = text();
    a.ATTACHMENT_NUM = int32();
    a.WHO = ols();
    a.COMMENT = To_MLS(text_view());
    a.HIDDEN = boolean();
  }
  return result;
}

History_Item Record_Reader::Read_History_Item() {
  History_Item item;
  history_item_into(item);
  return item;
}

// The statements are the byte order of Write_History_Item; swapping two of them would put texts
// into the wrong fields without any error.
void Record_Reader::history_item_into(History_Item& item) {
  item.TIMESTAMP_8601.assign(text_view());
  item.TIMESTAMP_LOCALE.assign(text_view());
  item.TIMESTAMP_SHORT.assign(text_view());
  item.CHANGE = change();
  ols_into(item.WHO);
  Assign_MLS(item.WHAT, text_view());
  item.NUM2 = int32();
}

History_Vectors Record_Reader::Read_History() {
  History_Vectors result(count(k_history_min));
  for (auto& item : result) item = Read_History_Item();
  return result;
}

// Overwrites the record field by field. When a read throws, the record is left part new and part
// old, and the position stands inside the record, so neither can be used to go on.
void Record_Reader::Read_Record(TCR& record) {
  const std::string_view number = ticket_number();
  Ticket& t = record.T;
  // The number is converted only when it differs from the one the record already holds.
  if (t.NUMBER.str() != number) t.NUMBER = To_TNS(number);
  ols_into(t.TITLE);
  Assign_MLS(t.SUMMARY, text_view());
  t.STATUS = status();
  t.TAGS.resize(count(k_text_min));
  for (auto& tag : t.TAGS) ols_into(tag);
  properties_into(t.PROPERTIES);
  t.ENTRIES = Read_Entries();
  t.ATTACHMENTS = Read_Attachments();
  history_item_into(record.H_FIRST);
  history_item_into(record.H_LAST);
  record.E_COUNT = int32();
  record.A_COUNT = int32();
  record.H_COUNT = int32();
  // All three counts have been read by now, so the first of them begins 12 bytes back.
  if (record.E_COUNT < 0 || record.A_COUNT < 0 || record.H_COUNT < 0) {
    throw Constraint_Error("Cache data has a negative count at byte " + std::to_string(pos_ - 12) +
                           " (ERR703)");
  }
  record.T_TIMESTAMP = int64();
  record.H_TIMESTAMP = int64();
}

// The texts are dropped, but their bounds and the change code are still checked, so skipping
// refuses the same damaged items as reading.
void Record_Reader::skip_history_item() {
  text_view();
  text_view();
  text_view();
  change();
  text_view();
  text_view();
  int32();
}

namespace {

// Steps over one record the way Skip_Record does, without building a
// message: false, Pos unchanged, at the first check that Skip_Record would
// fail. Kept to plain loads and compares so that it inlines into one loop.
class Fast_Walk {
 public:
  Fast_Walk(std::string_view data, std::size_t pos)
      : data_(data.data()), size_(data.size()), pos_(pos) {}

  // The walk's own position moves even when this returns false, and the number may already be set;
  // the callers use either only after true.
  bool record(std::string_view& number) {
    prefetch();
    if (!ticket_number(number) || !text() || !text() || !code(Status_Count)) return false;
    std::size_t n = 0;
    if (!count(k_text_min, n)) return false;
    for (; n > 0; --n) {
      if (!text()) return false;
    }
    if (!count(k_property_min, n)) return false;
    for (; n > 0; --n) {
      if (!text() || !text()) return false;
    }
    if (!count(k_entry_min, n)) return false;
    for (; n > 0; --n) {
      if (!text() || !skip(4) || !text() || !code(2)) return false;
    }
    if (!count(k_attachment_min, n)) return false;
    for (; n > 0; --n) {
      if (!text() || !text() || !skip(4) || !text() || !text() || !code(2)) return false;
    }
    // Both items are always present, so no count comes before them.
    if (!history_item(first_stamp_) || !history_item(last_stamp_)) return false;
    std::int32_t counts[3];
    for (std::int32_t& c : counts) {
      if (!int32(c)) return false;
    }
    if (counts[0] < 0 || counts[1] < 0 || counts[2] < 0) return false;
    // The two 64-bit times: every bit pattern is a valid value, so having 16 bytes left is the
    // only check.
    return skip(16);
  }

  std::size_t Position() const { return pos_; }
  // The ISO 8601 stamps of the history items of the record walked over.
  std::string_view First_Stamp() const { return first_stamp_; }
  std::string_view Last_Stamp() const { return last_stamp_; }

 private:
  // A walk reads a few bytes of every cache line of a record but skips its
  // long texts, which defeats the processor's own prefetching; asking for
  // the lines of a record a few records ahead keeps the loads from waiting
  // on memory.
  void prefetch() const {
    // Asks for 20 lines of 64 bytes beginning 4096 bytes ahead, cut off at the end of the data. At
    // position 0 of 5000 bytes that leaves the 15 lines from 4096 to 4992.
    constexpr std::size_t k_ahead = 4096, k_span = 1280, k_line = 64;
    const std::size_t end = std::min(size_, pos_ + k_ahead + k_span);
    for (std::size_t at = pos_ + k_ahead; at < end; at += k_line) __builtin_prefetch(data_ + at);
  }
  bool int32(std::int32_t& v) {
    if (size_ - pos_ < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(data_ + pos_);
    v = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    pos_ += 4;
    return true;
  }
  bool skip(std::size_t n) {
    if (size_ - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  // Codes run from 0 to one below the limit, so a limit of 2 checks a boolean. The size test has
  // to stay first, as it guards the load.
  bool code(int limit) {
    if (size_ - pos_ < 1 || static_cast<unsigned char>(data_[pos_]) >= limit) return false;
    ++pos_;
    return true;
  }
  bool text_at(std::size_t& start, std::size_t& length) {
    std::int32_t first = 0, last = 0;
    if (!int32(first) || !int32(last)) return false;
    // One operand is widened before the subtraction, since the difference of two 32-bit bounds can
    // overflow.
    const std::int64_t n = last >= first ? std::int64_t{last} - first + 1 : 0;
    if (static_cast<std::uint64_t>(n) > size_ - pos_) return false;
    start = pos_;
    length = static_cast<std::size_t>(n);
    pos_ += length;
    return true;
  }
  bool text() {
    std::size_t start = 0, length = 0;
    return text_at(start, length);
  }
  bool ticket_number(std::string_view& number) {
    std::size_t start = 0, length = 0;
    if (!text_at(start, length) || length == 0) return false;
    for (std::size_t i = start; i < start + length; ++i) {
      const char c = data_[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    number = std::string_view(data_ + start, length);
    return true;
  }
  // The count is read as unsigned, so a stored -1 becomes 4294967295 and is measured against the
  // bytes left like any other length.
  bool count(std::size_t min_element_size, std::size_t& n) {
    std::int32_t v = 0;
    if (!int32(v)) return false;
    n = static_cast<std::uint32_t>(v);
    return n <= (size_ - pos_) / min_element_size;
  }
  bool history_item(std::string_view& stamp) {
    std::size_t start = 0, length = 0;
    if (!text_at(start, length)) return false;
    stamp = std::string_view(data_ + start, length);
    return text() && text() && code(Change_Type_Count) && text() && text() && skip(4);
  }

  const char* data_;
  std::size_t size_;
  std::size_t pos_;
  std::string_view first_stamp_;
  std::string_view last_stamp_;
};

}  // namespace

// Also hands out the timestamps of the first and last history item, as views into the reader's
// data, so a caller can look at them without decoding the record.
std::string_view Record_Reader::Skip_Record(std::string_view& first_stamp,
                                            std::string_view& last_stamp) {
  Fast_Walk walk(data_, pos_);
  std::string_view fast;
  if (walk.record(fast)) {
    pos_ = walk.Position();
    first_stamp = walk.First_Stamp();
    last_stamp = walk.Last_Stamp();
    return fast;
  }
  // Where the walk stops, Skip_Record fails with its message.
  first_stamp = last_stamp = {};
  // The reader's position has not moved, so this starts again at the beginning of the same record.
  return Skip_Record();
}

// Tries the fast walk first and repeats the record with the checked reads only when that fails, to
// get the exception with its code and byte position. Both paths must therefore apply the same
// checks: one found only in the walk would merely slow valid records down, one found only below
// would never be reached for a record the walk accepts.
std::string_view Record_Reader::Skip_Record() {
  Fast_Walk walk(data_, pos_);
  std::string_view fast;
  if (walk.record(fast)) {
    pos_ = walk.Position();
    return fast;
  }
  const std::string_view number = ticket_number();
  text_view();
  text_view();
  status();
  // The count is read once, in the loop's initializer; the elements follow directly behind it.
  for (std::size_t n = count(k_text_min); n > 0; --n) text_view();
  for (std::size_t n = count(k_property_min); n > 0; --n) {
    text_view();
    text_view();
  }
  for (std::size_t n = count(k_entry_min); n > 0; --n) {
    text_view();
    int32();
    text_view();
    boolean();
  }
  for (std::size_t n = count(k_attachment_min); n > 0; --n) {
    text_view();
    text_view();
    int32();
    text_view();
    text_view();
    boolean();
  }
  skip_history_item();
  skip_history_item();
  const std::int32_t e_count = int32();
  const std::int32_t a_count = int32();
  const std::int32_t h_count = int32();
  // The same test as in Read_Record, so a record that can be skipped is not refused for its counts
  // when it is decoded later.
  if (e_count < 0 || a_count < 0 || h_count < 0) {
    throw Constraint_Error("Cache data has a negative count at byte " + std::to_string(pos_ - 12) +
                           " (ERR703)");
  }
  int64();
  int64();
  return number;
}

}  // namespace tw::search_cache
