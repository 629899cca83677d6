#include "web/api/listing_answers.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json_writer.hpp"
#include "core/work_slices.hpp"
#include "operations/operations.hpp"
#include "selection/acl.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/consider_ticket.hpp"
#include "selection/ticket_relations.hpp"
#include "tickets/srules.hpp"
#include "web/api/answer_stream.hpp"
#include "web/api/api_answer.hpp"
#include "web/server/heap_release.hpp"

namespace tw::web_api {

namespace {

// Whether the user may read the ticket of a listed row. The row's ticket is
// checked as the selection checked it for listing: styled, with the derived
// properties (Opened, Last_update, Earliest) that access rules may name.
// When every ticket rule grants reading, a listed ticket is readable and
// nothing is checked.
class Read_Check {
 public:
  explicit Read_Check(Client_Context_R& ctx) : ctx_(ctx) {
    for (const ACL_TICKET& stanza : ctx.Config.acl.Ticket_Stanzas) {
      if (!stanza.Permissions[static_cast<std::size_t>(ACL_Permission::ACL_READ)]) {
        every_rule_reads_ = false;
      }
    }
  }

  bool May_Read(const Select_And_Sort& row) {
    if (every_rule_reads_) return true;
    if (row.PACKED.empty()) {
      record_.T = row.T;
      record_.H_FIRST = row.H_FIRST;
      record_.H_LAST = row.H_LAST;
    } else {
      search_cache::Unpack_Bytes(row.PACKED, record_);
      record_.T.TAGS = row.T.TAGS;
      record_.T.PROPERTIES = row.T.PROPERTIES;
    }
    ticket_selection::Set_Derived_Properties(record_, working_);
    srules::Apply_Srules(ctx_.Config, working_);
    return acl::Has_Ticket_Permission(ctx_, working_, ACL_Permission::ACL_READ);
  }

 private:
  Client_Context_R& ctx_;
  bool every_rule_reads_ = true;
  TCR record_;      // kept for its storage
  Ticket working_;  // kept for its storage
};

// What a row at one level writes between its values, made once.
struct Row_Layout {
  UBS open, h_first, h_last, e_count, a_count, h_count, validation, text_first, text_next, close;
};

Row_Layout row_layout(int r) {
  using answer_stream::Line_Start;
  using answer_stream::Member_Start;
  Row_Layout l;
  l.open = "{" + Line_Start(r + 1, false) + "\"t\": ";
  l.h_first = Member_Start(r + 1, "h_first");
  l.h_last = Member_Start(r + 1, "h_last");
  l.e_count = Member_Start(r + 1, "e_count");
  l.a_count = Member_Start(r + 1, "a_count");
  l.h_count = Member_Start(r + 1, "h_count");
  l.validation = Member_Start(r + 1, "validation") + "[";
  l.text_first = Line_Start(r + 2, false);
  l.text_next = Line_Start(r + 2, true);
  l.close = Line_Start(r + 1, false) + "]" + Line_Start(r, false) + "}";
  return l;
}

void append_count(UBS& out, std::int32_t count) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  out.append(digits, end);
}

// The counts of a row and the validation's opening bracket.
void append_counts(UBS& out, const Row_Layout& l, std::int32_t e_count, std::int32_t a_count,
                   std::int32_t h_count) {
  out += l.e_count;
  append_count(out, e_count);
  out += l.a_count;
  append_count(out, a_count);
  out += l.h_count;
  append_count(out, h_count);
  out += l.validation;
}
void append_counts(UBS& out, const Row_Layout& l, const Select_And_Sort& row) {
  append_counts(out, l, row.E_COUNT, row.A_COUNT, row.H_COUNT);
}

// The validation's messages and the row's end.
void close_row(UBS& out, const Row_Layout& l, const UBS_Sets& validation) {
  bool first = true;
  for (const UBS& text : validation) {
    out += first ? l.text_first : l.text_next;
    json_writer::Append_UTF8_String(out, text);
    first = false;
  }
  out += l.close;
}

// Where the texts that a row writes of its record's bytes alone lie in Out.
struct Written_Texts {
  std::size_t Head_At, Head_End, Tail_At;
};

// A row made from a record's Texts, its ticket's Status, its tags and
// properties (written by Lists) and its counts, up to its validation.
template <typename Lists>
Written_Texts write_record_texts(UBS& out, const Row_Layout& l, int level,
                                 const search_cache::Record_Texts& texts, Status status,
                                 bool readable, Lists&& lists) {
  const int inner = level + 1;
  Written_Texts at;
  at.Head_At = out.size();
  out += l.open;
  answer_stream::Append_Ticket_Head(out, texts.NUMBER, texts.TITLE,
                                    readable ? texts.SUMMARY : std::string_view(), status, inner);
  at.Head_End = out.size();
  lists(inner);
  at.Tail_At = out.size();
  out += l.h_first;
  answer_stream::Append_History_Item(out, texts.NUMBER, texts.H_FIRST, inner, !readable);
  out += l.h_last;
  answer_stream::Append_History_Item(out, texts.NUMBER, texts.H_LAST, inner, !readable);
  return at;
}

// What a row that keeps its record's bytes writes of them besides its tags
// and properties, at one level, readable or not: the text before the tags
// and the text from "h_first" to the validation's bracket. Kept with the
// bytes, so it goes when the record does. The texts kept by every row of
// the process take at most k_kept_budget bytes; beyond it, rows write their
// texts anew each time.
constexpr std::size_t k_kept_budget = 8 << 20;
std::atomic<std::size_t> kept_bytes{0};

class Kept_Texts : public Shared_Bytes::Derived {
 public:
  Kept_Texts(int level, bool readable, std::string_view head, std::string_view tail)
      : Level(level), Readable(readable), Head_Size(head.size()) {
    Texts.reserve(head.size() + tail.size());
    Texts.append(head).append(tail);
    kept_bytes.fetch_add(Cost(), std::memory_order_relaxed);
  }
  ~Kept_Texts() override { kept_bytes.fetch_sub(Cost(), std::memory_order_relaxed); }

  std::size_t Cost() const { return sizeof *this + Texts.capacity(); }
  std::string_view Head() const { return std::string_view(Texts).substr(0, Head_Size); }
  std::string_view Tail() const { return std::string_view(Texts).substr(Head_Size); }

  const int Level;
  const bool Readable;

 private:
  std::size_t Head_Size;
  UBS Texts;
};

const Kept_Texts* kept_texts(const Shared_Bytes& bytes, int level, bool readable) {
  const auto* kept = static_cast<const Kept_Texts*>(bytes.Kept());
  return kept && kept->Level == level && kept->Readable == readable ? kept : nullptr;
}

void write_packed_row(UBS& out, const Row_Layout& l, int level, const Select_And_Sort& row,
                      bool readable, bool keep) {
  const int inner = level + 1;
  if (const Kept_Texts* kept = kept_texts(row.PACKED, level, readable)) {
    out += kept->Head();
    answer_stream::Append_Ticket_Lists(out, row.T.TAGS, row.T.PROPERTIES, inner);
    out += kept->Tail();
    return;
  }
  search_cache::Record_Texts texts;
  search_cache::Read_Texts(row.PACKED, texts);
  const Written_Texts at =
      write_record_texts(out, l, level, texts, row.T.STATUS, readable, [&](int lists_level) {
        answer_stream::Append_Ticket_Lists(out, row.T.TAGS, row.T.PROPERTIES, lists_level);
      });
  append_counts(out, l, row);
  const std::size_t cost =
      sizeof(Kept_Texts) + (at.Head_End - at.Head_At) + (out.size() - at.Tail_At);
  if (keep && row.PACKED.Kept() == nullptr &&
      kept_bytes.load(std::memory_order_relaxed) + cost <= k_kept_budget) {
    const std::string_view text(out);
    row.PACKED.Keep(std::make_unique<Kept_Texts>(level, readable,
                                                 text.substr(at.Head_At, at.Head_End - at.Head_At),
                                                 text.substr(at.Tail_At)));
  }
}

}  // namespace

void Write_Listing_Row(UBS& out, int level, const Select_And_Sort& row, bool readable, bool keep) {
  Row_Layout deep;
  const Row_Layout& l = answer_stream::Layout_At(level, row_layout, deep);
  if (row.PACKED.empty()) {
    const auto view =
        readable ? answer_stream::Ticket_View::WHOLE : answer_stream::Ticket_View::LISTED_ONLY;
    const int inner = level + 1;
    out += l.open;
    answer_stream::Append_Ticket(out, row.T, inner, view);
    out += l.h_first;
    answer_stream::Append_History_Item(out, row.T.NUMBER, row.H_FIRST, inner, !readable);
    out += l.h_last;
    answer_stream::Append_History_Item(out, row.T.NUMBER, row.H_LAST, inner, !readable);
    append_counts(out, l, row);
  } else {
    write_packed_row(out, l, level, row, readable, keep);
  }
  close_row(out, l, row.VALIDATION);
}

bool Write_Record_Row(UBS& out, int level, const Shared_Bytes& record, const UBS_Sets& validation,
                      bool readable) {
  thread_local search_cache::Listed_Texts listed;
  search_cache::Read_Listed_Texts(record, listed);
  if (listed.TEXTS.HAS_ENTRIES_OR_ATTACHMENTS) return false;
  Row_Layout deep;
  const Row_Layout& l = answer_stream::Layout_At(level, row_layout, deep);
  write_record_texts(out, l, level, listed.TEXTS, listed.STATUS, readable, [&](int inner) {
    answer_stream::Append_Ticket_Lists(out, listed.TAGS, listed.PROPERTIES, inner);
  });
  append_counts(out, l, listed.E_COUNT, listed.A_COUNT, listed.H_COUNT);
  close_row(out, l, validation);
  return true;
}

std::size_t Kept_Row_Bytes() { return kept_bytes.load(std::memory_order_relaxed); }

namespace {

// About the length of the text Write_Listing_Row gives each of Rows: the layout of an
// empty row, the texts of the row, and a little per element for its layout.
std::size_t estimated_length(const Select_And_Sort_Vectors& rows) {
  UBS empty;
  Write_Listing_Row(empty, 2, Select_And_Sort(), true);
  const auto history_texts = [](const History_Item& h) {
    return h.TIMESTAMP_8601.size() + h.TIMESTAMP_LOCALE.size() + h.TIMESTAMP_SHORT.size() +
           h.WHO.str().size() + h.WHAT.str().size() + 2 * 8;
  };
  std::size_t total = 0;
  for (const Select_And_Sort& row : rows) {
    const Ticket& t = row.T;
    std::size_t n = empty.size() + row.PACKED.size() + 3 * t.NUMBER.str().size() +
                    t.TITLE.str().size() + t.SUMMARY.str().size() + history_texts(row.H_FIRST) +
                    history_texts(row.H_LAST) + 40;
    for (const OLS& tag : t.TAGS) n += tag.str().size() + 12;
    for (const Property& p : t.PROPERTIES) n += p.KEY.str().size() + p.VALUE.str().size() + 60;
    for (const UBS& text : row.VALIDATION) n += text.size() + 12;
    total += n + n / 32;  // escapes
  }
  return total;
}

// A listing of more rows than this keeps no texts with its rows' bytes (it
// finds those kept): it would take the whole budget, for answers that are
// written at the speed of several processors anyway. Nor does it keep its
// rows while it is sent, when they were made from the search cache's
// records: it keeps the records' bytes (shared with the cache) and each
// row's validation, and makes each row again just before it is written, so
// that an answer that its client takes slowly holds a few bytes a row, not
// the rows.
constexpr std::size_t k_keeping_rows_at_most = 4096;

struct Record_Row {
  Shared_Bytes RECORD;
  std::unique_ptr<UBS_Sets> VALIDATION;  // null when empty
};

// The rows' records, when every row has one; the rows are let go of, on
// several threads, as their records are taken.
std::shared_ptr<std::vector<Record_Row>> record_rows(Select_And_Sort_Vectors& rows) {
  for (const Select_And_Sort& row : rows) {
    if (row.RECORD.empty()) return nullptr;
  }
  auto records = std::make_shared<std::vector<Record_Row>>(rows.size());
  const std::size_t slices = work_slices::Slice_Count(rows.size(), 4096);
  work_slices::Run(slices, [&](std::size_t slice) {
    const std::size_t end = work_slices::Slice_Begin(rows.size(), slices, slice + 1);
    for (std::size_t n = work_slices::Slice_Begin(rows.size(), slices, slice); n < end; ++n) {
      Record_Row& record = (*records)[n];
      record.RECORD = std::move(rows[n].RECORD);
      if (!rows[n].VALIDATION.empty()) {
        record.VALIDATION = std::make_unique<UBS_Sets>(std::move(rows[n].VALIDATION));
      }
      const Select_And_Sort taken = std::move(rows[n]);
    }
  });
  return records;
}

void prefetch_span(const void* start, std::size_t bytes) {
  const char* const at = static_cast<const char*>(start);
  for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
}

// Rows are written in order, each thread a run of them, and a row reads
// blocks of its own: the texts kept with its bytes (or else the bytes) and
// the arrays of its tags and properties. They are asked for in steps, each
// step reading only what an earlier one brought in: four rows ahead the
// arrays and the bytes' first line (where a kept value is noted), two rows
// ahead the kept texts' object or else the bytes' first 2 KiB (whatever
// their length, which lies in the block), one row ahead the kept texts. A
// prefetch beyond a block asks for memory that is never read.
void prefetch_ahead(const Select_And_Sort_Vectors& rows, std::size_t n) {
  if (n + 4 < rows.size()) {
    const Select_And_Sort& row = rows[n + 4];
    row.PACKED.Prefetch();
    __builtin_prefetch(row.T.TAGS.data());
    __builtin_prefetch(row.T.PROPERTIES.data());
  }
  if (n + 2 < rows.size()) {
    const Shared_Bytes& bytes = rows[n + 2].PACKED;
    if (const Shared_Bytes::Derived* kept = bytes.Kept()) {
      __builtin_prefetch(kept);
    } else if (!bytes.empty()) {
      prefetch_span(bytes.data(), 2048);
    }
  }
  if (n + 1 < rows.size()) {
    if (const auto* kept = static_cast<const Kept_Texts*>(rows[n + 1].PACKED.Kept())) {
      prefetch_span(kept->Head().data(), kept->Head().size() + kept->Tail().size());
    }
  }
}

// Lets go of what a written row holds. A row made from its record's bytes
// holds nothing large but its tags, properties, validation and bytes.
void release(Select_And_Sort& row) {
  if (row.PACKED.empty()) {
    const Select_And_Sort written = std::move(row);
    return;
  }
  OLS_Vectors().swap(row.T.TAGS);
  Property_Vectors().swap(row.T.PROPERTIES);
  UBS_Sets().swap(row.VALIDATION);
  row.PACKED.clear();
  row.RECORD.clear();
}

// The token command skips the cache's stamp check and needs of the rows only
// their token parts.
void select(const UBS_Vectors& segments, Client_Context_R& ctx, bool token) {
  Operation_Request& request = ctx.Request;
  request.Via = Interface_Kind::WEB;
  request.Operation = Operation::SELECT_TICKETS;
  request.Skip_Cache_Check = token;
  request.Token_Only = token;
  request.Packed_Rows = !token;
  request.Search_Key = segments.at(2);
  request.Sort_Order = segments.at(3);
  operations::Dispatch(ctx);
}

}  // namespace

void Extend_Token(UBS& token, const TNS& number, std::int32_t h_count) {
  token += number.str();
  token += ':';
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, h_count).ptr;
  token.append(digits, end);
  token += ':';
}

void Extend_Token(UBS& token, const Select_And_Sort& row) {
  Extend_Token(token, row.T.NUMBER, row.H_COUNT);
}

void List_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer) {
  select(segments, ctx, false);
  answer.Set_Result("list");
  Operation_Response& response = ctx.Response;
  // Many rows are written while the answer is sent, after the request's
  // context is gone: the rows, and whether each may be read, go with the
  // answer, and each row is released once written.
  auto rows = std::make_shared<Select_And_Sort_Vectors>(std::move(response.Selected));
  auto readable = std::make_shared<std::vector<bool>>();
  readable->reserve(rows->size());
  UBS token = ":";
  Read_Check check(ctx);
  for (const Select_And_Sort& row : *rows) {
    readable->push_back(check.May_Read(row));
    Extend_Token(token, row);
  }
  if (rows->size() < Answer_Parts::Streamed_From) answer.Reserve(estimated_length(*rows));
  const bool keep = rows->size() <= k_keeping_rows_at_most;
  if (auto records = keep ? nullptr : record_rows(*rows)) {
    const std::size_t count = rows->size();
    rows.reset();
    heap_release::Freed_Much();
    auto config = std::make_shared<const Silo_Config>(ctx.Config);
    const bool with_summary = !config->vrules_pk_required.empty();
    answer.Set_Array("selected", count,
                     [records, readable, config, with_summary](UBS& out, std::size_t n, int level) {
                       if (n + 2 < records->size())
                         prefetch_span((*records)[n + 2].RECORD.data(), 2048);
                       Record_Row& record = (*records)[n];
                       Select_And_Sort row;
                       ticket_selection::Listed_Row(record.RECORD, *config, with_summary, row);
                       if (record.VALIDATION) row.VALIDATION = std::move(*record.VALIDATION);
                       Write_Listing_Row(out, level, row, (*readable)[n], false);
                       record = Record_Row();
                     });
  } else {
    answer.Set_Array("selected", rows->size(),
                     [rows, readable, keep](UBS& out, std::size_t n, int level) {
                       prefetch_ahead(*rows, n);
                       Write_Listing_Row(out, level, (*rows)[n], (*readable)[n], keep);
                       release((*rows)[n]);
                     });
  }
  answer.Set_String("selected_token", token);
  answer.Set_Integer("invalid_count", response.Invalid_Count);
  answer.Set("ticket_relation_data",
             ticket_relations::Relations_To_JSON(response.Ticket_Relation_Data));
  Maybe_Lock_And_Read_Metadata(ctx, "read metadata (1)");
  answer.Set("srules_t_colour", ctx.Config.srules_t_colour);
  answer.Set("srules_pk_colour", ctx.Config.srules_pk_colour);
  answer.Set("srules_pkv_colour", ctx.Config.srules_pkv_colour);
}

void List_Token_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                       Streamed_Answer& answer) {
  select(segments, ctx, true);
  answer.Set_Result("slt");
  static const Token_Row_Vectors k_none;
  const Token_Row_Vectors& rows =
      ctx.Response.Selected_Tokens ? *ctx.Response.Selected_Tokens : k_none;
  UBS token = ":";
  token.reserve(1 + rows.size() * 12);
  for (const Token_Row& row : rows) Extend_Token(token, row.NUMBER, row.H_COUNT);
  answer.Set_String("selected_token", token);
}

}  // namespace tw::web_api
