#include "selection/cache/packed_record.hpp"

#include <cstdint>
#include <cstring>

namespace tw::search_cache {

namespace {

// Walks canonical bytes, which were checked when they were packed.
class Walk {
 public:
  explicit Walk(std::string_view bytes) : data_(bytes) {}

  std::uint32_t u32() {
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    pos_ += 4;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(data_[pos_++]); }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view text() {
    const auto first = static_cast<std::int32_t>(u32());
    const auto last = static_cast<std::int32_t>(u32());
    const std::size_t length =
        last >= first ? static_cast<std::size_t>(std::int64_t{last} - first + 1) : 0;
    const std::string_view t = data_.substr(pos_, length);
    pos_ += length;
    return t;
  }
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

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

Packed_Record::Packed_Record(const TCR& record, UBS& scratch) {
  scratch.clear();
  Write_Record(scratch, record);
  size_ = scratch.size();
  bytes_.reset(new char[size_]);
  std::memcpy(bytes_.get(), scratch.data(), size_);
}

Packed_Record::Packed_Record(const TCR& record) {
  UBS scratch;
  *this = Packed_Record(record, scratch);
}

std::string_view Packed_Record::Number() const {
  if (size_ == 0) return {};
  Walk walk(Bytes());
  return walk.text();
}

void Packed_Record::Unpack(TCR& record) const {
  Record_Reader reader(Bytes());
  reader.Read_Record(record);
}

void Packed_Record::Unpack_Listed(Ticket& ticket, bool with_summary, std::string_view& first,
                                  std::string_view& last) const {
  Walk walk(Bytes());
  const std::string_view number = walk.text();
  if (ticket.NUMBER.str() != number) ticket.NUMBER = To_TNS(number);
  Assign_OLS(ticket.TITLE, walk.text());
  const std::string_view summary = walk.text();
  Assign_MLS(ticket.SUMMARY, with_summary ? summary : std::string_view());
  ticket.STATUS = static_cast<Status>(walk.byte());
  ticket.TAGS.resize(walk.u32());
  for (OLS& tag : ticket.TAGS) Assign_OLS(tag, walk.text());
  ticket.PROPERTIES.resize(walk.u32());
  for (Property& p : ticket.PROPERTIES) {
    Assign_OLS(p.KEY, walk.text());
    Assign_OLS(p.VALUE, walk.text());
  }
  ticket.ENTRIES.clear();
  ticket.ATTACHMENTS.clear();
  walk.skip_entries_and_attachments();
  first = walk.history_stamp();
  last = walk.history_stamp();
}

void Packed_Record::Read_Index_Fields(Index_Fields& fields) const {
  Walk walk(Bytes());
  walk.text();  // number
  walk.text();  // title
  walk.text();  // summary
  fields.STATUS = static_cast<Status>(walk.byte());
  fields.TAGS.resize(walk.u32());
  for (std::string_view& tag : fields.TAGS) tag = walk.text();
  for (std::uint32_t n = walk.u32(); n > 0; --n) {
    walk.text();
    walk.text();
  }
  walk.skip_entries_and_attachments();
  fields.FIRST_STAMP = walk.history_stamp();
  fields.LAST_STAMP = walk.history_stamp();
}

}  // namespace tw::search_cache
