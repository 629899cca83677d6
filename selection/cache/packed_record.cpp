/*
 * Keeps a record as one block of encoded bytes and reads it back at several depths: the whole
 * record, the fields a listing needs, or views of single texts. The bytes hold no offsets, so
 * every reader walks from the front and steps over what it does not want, in exactly the order
 * Write_Record wrote it. A change to that layout must be made in all these walks together. The
 * views handed out point into the packed bytes and are valid only as long as those bytes live.
 */
#include "selection/cache/packed_record.hpp"

#include <cstdint>
#include <cstring>

#include "core/errors.hpp"

namespace tw::search_cache {

// Two words: the cache holds one per ticket.
static_assert(sizeof(Packed_Record) <= 2 * sizeof(void*));

namespace {

// Walks canonical bytes, which were checked when they were packed.
class Walk {
 public:
  explicit Walk(std::string_view bytes) : data_(bytes) {}

  std::size_t Position() const { return pos_; }
  // Puts the value together byte by byte, lowest first, so neither the alignment of the position
  // nor the byte order of the machine matters.
  std::uint32_t u32() {
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    pos_ += 4;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // The halves are read in two statements because the order of two calls within one expression is
  // not fixed, and the low half comes first.
  std::int64_t i64() {
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return static_cast<std::int64_t>(high << 32 | low);
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(data_[pos_++]); }
  void skip(std::size_t n) { pos_ += n; }
  // The bounds are inclusive: 1 and 5 mean five bytes, while 1 and 0 mean an empty text. The
  // difference is taken in 64 bits so that extreme bounds cannot overflow.
  std::string_view text() {
    const auto first = static_cast<std::int32_t>(u32());
    const auto last = static_cast<std::int32_t>(u32());
    const std::size_t length =
        last >= first ? static_cast<std::size_t>(std::int64_t{last} - first + 1) : 0;
    const std::string_view t = data_.substr(pos_, length);
    pos_ += length;
    return t;
  }
  // With no entries and no attachments this moves exactly 8 bytes, the two zero counts; callers
  // compare positions to detect that.
  void skip_entries_and_attachments() {
    for (std::uint32_t n = u32(); n > 0; --n) {
      text();
      skip(4);
      text();
      skip(1);
    }
    for (std::uint32_t n = u32(); n > 0; --n) {
      text();
      text();
      skip(4);
      text();
      text();
      skip(1);
    }
  }
  // Steps over the rest of the item as well, so that a second call reads the next item's stamp.
  std::string_view history_stamp() {
    const std::string_view stamp = text();
    text();
    text();
    byte();
    text();
    text();
    skip(4);
    return stamp;
  }
  void history_texts(History_Texts& texts) {
    texts.TIMESTAMP_8601 = text();
    texts.TIMESTAMP_LOCALE = text();
    texts.TIMESTAMP_SHORT = text();
    texts.CHANGE = static_cast<Change_Type>(byte());
    texts.WHO = text();
    texts.WHAT = text();
    texts.NUM2 = i32();
  }
  void history_item(History_Item& item) {
    item.TIMESTAMP_8601.assign(text());
    item.TIMESTAMP_LOCALE.assign(text());
    item.TIMESTAMP_SHORT.assign(text());
    item.CHANGE = static_cast<Change_Type>(byte());
    Assign_Clean_OLS(item.WHO, text());
    Assign_MLS(item.WHAT, text());
    item.NUM2 = i32();
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// The ticket's fields up to its entries, as Unpack_Listed gives them.
void unpack_listed(Walk& walk, Ticket& ticket, bool with_summary) {
  const std::string_view number = walk.text();
  // A reused ticket that already holds this number skips the conversion.
  if (ticket.NUMBER.str() != number) ticket.NUMBER = To_TNS(number);
  Assign_Clean_OLS(ticket.TITLE, walk.text());
  const std::string_view summary = walk.text();
  // The summary is walked past in either case, since the status follows it; when not wanted, the
  // target is emptied so that no text of an earlier record stays behind.
  Assign_MLS(ticket.SUMMARY, with_summary ? summary : std::string_view());
  ticket.STATUS = static_cast<Status>(walk.byte());
  ticket.TAGS.resize(walk.u32());
  for (OLS& tag : ticket.TAGS) Assign_Clean_OLS(tag, walk.text());
  ticket.PROPERTIES.resize(walk.u32());
  for (Property& p : ticket.PROPERTIES) {
    Assign_Clean_OLS(p.KEY, walk.text());
    Assign_Clean_OLS(p.VALUE, walk.text());
  }
}

}  // namespace

Packed_Record::Packed_Record(const TCR& record, UBS& scratch) {
  scratch.clear();
  Write_Record(scratch, record);
  // The member offsets tail_ and size_ have 32 bits, so a longer encoding could not be described
  // by them.
  if (scratch.size() > 0xFFFFFFFFu) throw Range_Error("Cache record longer than 4294967295 bytes");
  *this = Packed_Record(Shared_Bytes(scratch));
}

// Bytes must hold a whole record, because the walk reads the bounds without comparing them with
// the length. Stepping over number, title and summary leaves the position at the status byte,
// which becomes tail_.
Packed_Record::Packed_Record(Shared_Bytes bytes) : bytes_(std::move(bytes)) {
  Walk walk(Bytes());
  walk.text();
  walk.text();
  walk.text();
  tail_ = static_cast<std::uint32_t>(walk.Position());
  size_ = static_cast<std::uint32_t>(bytes_.size());
}

Packed_Record::Packed_Record(const TCR& record) {
  UBS scratch;
  *this = Packed_Record(record, scratch);
}

std::string_view Packed_Record::Number() const {
  // A default-made record has no bounds to read.
  if (bytes_.empty()) return {};
  Walk walk(Bytes());
  return walk.text();
}

namespace {

// Texts := those of Bytes; with Listed (whose TEXTS are Texts), also its
// status, tags, properties and counts. Without it the lists are stepped over.
void read_texts(std::string_view bytes, Record_Texts& texts, Listed_Texts* listed) {
  Walk walk(bytes);
  texts.NUMBER = walk.text();
  texts.TITLE = walk.text();
  texts.SUMMARY = walk.text();
  const std::uint8_t status = walk.byte();
  const std::uint32_t tags = walk.u32();
  if (listed) {
    listed->STATUS = static_cast<Status>(status);
    listed->TAGS.resize(tags);
  }
  for (std::uint32_t n = 0; n < tags; ++n) {
    const std::string_view tag = walk.text();
    if (listed) listed->TAGS[n] = tag;
  }
  const std::uint32_t properties = walk.u32();
  if (listed) listed->PROPERTIES.resize(properties);
  for (std::uint32_t n = 0; n < properties; ++n) {
    const std::string_view key = walk.text();
    const std::string_view value = walk.text();
    if (listed) listed->PROPERTIES[n] = {key, value};
  }
  const std::size_t entries_at = walk.Position();
  walk.skip_entries_and_attachments();
  // More than the two 4-byte counts means at least one element: a single entry with empty texts
  // already adds 8 + 4 + 8 + 1 = 21 bytes.
  texts.HAS_ENTRIES_OR_ATTACHMENTS = walk.Position() != entries_at + 8;
  walk.history_texts(texts.H_FIRST);
  walk.history_texts(texts.H_LAST);
  if (listed) {
    listed->E_COUNT = walk.i32();
    listed->A_COUNT = walk.i32();
    listed->H_COUNT = walk.i32();
  }
}

}  // namespace

void Read_Texts(std::string_view bytes, Record_Texts& texts) { read_texts(bytes, texts, nullptr); }

void Read_Listed_Texts(std::string_view bytes, Listed_Texts& listed) {
  read_texts(bytes, listed.TEXTS, &listed);
}

void Packed_Record::Unpack(TCR& record) const { Unpack_Bytes(Bytes(), record); }

void Unpack_Bytes(std::string_view bytes, TCR& record) {
  Walk walk(bytes);
  Ticket& t = record.T;
  unpack_listed(walk, t, true);
  // Resizing keeps the elements a reused record already has, so the loop must set every field of
  // each one.
  t.ENTRIES.resize(walk.u32());
  for (Ticket_Entry& e : t.ENTRIES) {
    Assign_MLS(e.TEXT, walk.text());
    e.ENTRY_NUM = walk.i32();
    Assign_Clean_OLS(e.WHO, walk.text());
    e.HIDDEN = walk.byte() == 1;
  }
  t.ATTACHMENTS.resize(walk.u32());
  for (Attachment& a : t.ATTACHMENTS) {
    a.ORIGINAL_FILENAME.assign(walk.text());
    a.STORED_BASENAME.assign(walk.text());
    a.ATTACHMENT_NUM = walk.i32();
    Assign_Clean_OLS(a.WHO, walk.text());
    Assign_MLS(a.COMMENT, walk.text());
    a.HIDDEN = walk.byte() == 1;
  }
  walk.history_item(record.H_FIRST);
  walk.history_item(record.H_LAST);
  record.E_COUNT = walk.i32();
  record.A_COUNT = walk.i32();
  record.H_COUNT = walk.i32();
  // The file times end the record; the other readers stop before them.
  record.T_TIMESTAMP = walk.i64();
  record.H_TIMESTAMP = walk.i64();
}

void Packed_Record::Unpack_Listed(Ticket& ticket, bool with_summary, std::string_view& first,
                                  std::string_view& last) const {
  Walk walk(Bytes());
  unpack_listed(walk, ticket, with_summary);
  // The ticket may come from an earlier record, so its old lists are dropped before the packed
  // ones are stepped over.
  ticket.ENTRIES.clear();
  ticket.ATTACHMENTS.clear();
  walk.skip_entries_and_attachments();
  first = walk.history_stamp();
  last = walk.history_stamp();
}

void Packed_Record::Unpack_Row(Ticket& ticket, bool with_summary, Row_Fields& row) const {
  Walk walk(Bytes());
  unpack_listed(walk, ticket, with_summary);
  ticket.ENTRIES.clear();
  ticket.ATTACHMENTS.clear();
  // Taken after the properties, where the entry count starts; the comparison below relies on that.
  const std::size_t entries_at = walk.Position();
  walk.skip_entries_and_attachments();
  row.HAS_ENTRIES_OR_ATTACHMENTS = walk.Position() != entries_at + 8;
  row.FIRST_STAMP = walk.history_stamp();
  row.LAST_STAMP = walk.history_stamp();
  row.E_COUNT = walk.i32();
  row.A_COUNT = walk.i32();
  row.H_COUNT = walk.i32();
}

void Packed_Record::Read_Index_Fields(Index_Fields& fields) const {
  Walk walk(Bytes());
  walk.text();  // number
  walk.text();  // title
  walk.text();  // summary
  fields.STATUS = static_cast<Status>(walk.byte());
  fields.TAGS.resize(walk.u32());
  for (std::string_view& tag : fields.TAGS) tag = walk.text();
  // Properties are not indexed, but each key and value must be passed to reach the history items.
  for (std::uint32_t n = walk.u32(); n > 0; --n) {
    walk.text();
    walk.text();
  }
  walk.skip_entries_and_attachments();
  fields.FIRST_STAMP = walk.history_stamp();
  fields.LAST_STAMP = walk.history_stamp();
}

}  // namespace tw::search_cache
