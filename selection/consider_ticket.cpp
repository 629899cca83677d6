/*
 * Decides record by record which tickets a selection keeps, and builds their results.
 * Consider_Ticket and Consider_Packed both fill working_ with the stored ticket plus its derived
 * properties; working_passes then applies the srules, the search key and the access rules; a
 * ticket that passes becomes a number, a token row, a text row or a full row, as the options say.
 * The members working_, styled_, passed_ and validation_ are reused from record to record, so one
 * Selection_State handles one record at a time, and sort texts must be made while working_ still
 * holds the same ticket.
 */
#include "selection/consider_ticket.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/number_formats.hpp"
#include "selection/acl.hpp"
#include "selection/sort_order.hpp"
#include "selection/sort_texts.hpp"
#include "selection/ticket_matching.hpp"
#include "selection/ticket_relations.hpp"
#include "selection/vrules.hpp"
#include "tickets/srules.hpp"

namespace tw::ticket_selection {

namespace {

// Date := the first ten characters of a history item's Stamp, as To_OLS
// makes them.
void set_date_of(std::string_view stamp, const TNS& number, OLS& date) {
  // substr would quietly return fewer than ten characters for a shorter stamp, so the length is
  // checked before the cut.
  if (stamp.size() < 10) {
    throw Program_Error("History time stamp “" + std::string(stamp) + "” of ticket “" +
                        number.str() + "” holds no date (ERR760)");
  }
  const std::string_view day = stamp.substr(0, 10);
  Assign_OLS(date, day);
  if (date.str().empty()) date = To_OLS(day);  // a blank stamp: To_OLS's failure
}

void add_one(std::int32_t& counter) {
  // Checked before the increment because signed overflow is undefined; a counter at 2147483647
  // throws and keeps its value.
  if (counter == std::numeric_limits<std::int32_t>::max()) {
    throw Range_Error("Counter overflow while selecting tickets (ERR761)");
  }
  ++counter;
}

// Ticket without its entries and attachments (and, unless With_Summary,
// without its summary) into Out, reusing its storage.
void copy_listed(const Ticket& ticket, Ticket& out, bool with_summary = true) {
  out.NUMBER = ticket.NUMBER;
  out.TITLE = ticket.TITLE;
  if (with_summary) {
    out.SUMMARY = ticket.SUMMARY;
  } else {
    // Out still holds the previous ticket, so a summary that is not copied has to be emptied, as
    // do the entries and attachments below.
    Assign_MLS(out.SUMMARY, {});
  }
  out.STATUS = ticket.STATUS;
  out.TAGS = ticket.TAGS;
  out.PROPERTIES = ticket.PROPERTIES;
  out.ENTRIES.clear();
  out.ATTACHMENTS.clear();
}

// True when the rule sorts by one of the four property dates. Token rows then sort by the styled
// copy, because the working copy also carries the derived properties.
bool reads_styled_properties(const Sort_Spec_Vectors& rule) {
  return std::any_of(rule.begin(), rule.end(), [](const Sort_Spec& spec) {
    return spec.SELECTOR == Sort_Selector::D_DEADLINE ||
           spec.SELECTOR == Sort_Selector::H_SCHEDULED ||
           spec.SELECTOR == Sort_Selector::R_REVIEW || spec.SELECTOR == Sort_Selector::E_EARLIEST;
  });
}

// One such term in one group is enough, since matching may reach it for some ticket.
bool reads_summary(const Parsed_Search_Key& key) {
  for (const AND_Search_Vectors& group : key.Spec) {
    for (const Search_Record& term : group) {
      if (term.SEARCH_SELECTOR == Search_Selector::U_SUMMARY ||
          term.SEARCH_SELECTOR == Search_Selector::A_ANY) {
        return true;
      }
    }
  }
  return false;
}

// Whether matching a ticket against Key and, unless Skip_Acl, the ticket
// access rules may read its summary. A rule whose selector is parsed only
// when it is checked (not parsed yet, or naming the user) may.
bool matching_reads_summary(const Parsed_Search_Key& key, const Silo_Config& config,
                            bool skip_acl) {
  if (reads_summary(key)) return true;
  if (skip_acl) return false;
  return std::any_of(config.acl.Ticket_Stanzas.begin(), config.acl.Ticket_Stanzas.end(),
                     [](const ACL_TICKET& stanza) {
                       // In doubt the answer is true: an unneeded summary costs only the copying,
                       // while a missing one could change what the rule decides.
                       return !stanza.Selector_Parsed ||
                              stanza.Selector.find('$') != std::string::npos ||
                              reads_summary(stanza.Parsed_Selector);
                     });
}

// Appends the derived properties to Working, which holds the stored
// ticket's properties, its first and last history stamps being First and
// Last.
void add_derived_properties(Ticket& working, std::string_view first_stamp,
                            std::string_view last_stamp) {
  static const OLS opened = To_OLS("Opened");
  static const OLS last_update = To_OLS("Last_update");
  static const OLS earliest_key = To_OLS("Earliest");
  OLS earliest = Sort_Date_Value(working);  // of the stored properties
  working.PROPERTIES.reserve(working.PROPERTIES.size() + 3);
  Property& first = working.PROPERTIES.emplace_back();
  first.KEY = opened;
  set_date_of(first_stamp, working.NUMBER, first.VALUE);
  Property& last = working.PROPERTIES.emplace_back();
  last.KEY = last_update;
  set_date_of(last_stamp, working.NUMBER, last.VALUE);
  // A ticket whose date value is Far_Future_Date gets no Earliest property, so it gains two
  // properties instead of three.
  if (!(earliest == Far_Future_Date)) {
    working.PROPERTIES.push_back({earliest_key, std::move(earliest)});
  }
}

void derive_properties(const TCR& record, Ticket& working, bool with_summary) {
  copy_listed(record.T, working, with_summary);
  add_derived_properties(working, record.H_FIRST.TIMESTAMP_8601, record.H_LAST.TIMESTAMP_8601);
}

}  // namespace

void Set_Derived_Properties(const TCR& record, Ticket& working) {
  // No search key or access rules are at hand here to show that the summary is not needed, so it
  // is copied.
  derive_properties(record, working, true);
}

// Works out once which copies and summaries the records will need. The flags come from the
// configuration's access and validation rules, so these must stay the same until the selection
// ends.
Selection_State::Selection_State(Client_Context_R& ctx, const Parsed_Search_Key& key,
                                 const Sort_Spec_Vectors& rule, const Selection_Options& options)
    : ctx_(ctx),
      key_(key),
      rule_(rule),
      options_(options),
      start_(std::chrono::steady_clock::now()),
      token_needs_styled_(reads_styled_properties(rule) || !ctx.Config.vrules_pk_required.empty()),
      working_summary_(matching_reads_summary(key, ctx.Config, options.Skip_Permission_Checks)),
      row_summary_(!ctx.Config.vrules_pk_required.empty()) {}

// The result refers to styled_, which the next call overwrites; callers copy what they keep.
// Unlike working_, it is made from the stored properties alone, without the derived ones.
const Ticket& Selection_State::styled_listed(const TCR& record) {
  copy_listed(record.T, styled_);
  srules::Apply_Srules(ctx_.Config, styled_);
  return styled_;
}

// The number, title and status of the styled ticket are the stored ones
// (srules change tags and properties only), so a sort that reads nothing
// else of it sorts by the working copy; the properties of both hold the
// same relation keys.
void Selection_State::add_token_row(const TCR& record) {
  const bool relations = ticket_relations::Has_Relation_Keys(working_.PROPERTIES);
  const Ticket& styled = token_needs_styled_ || relations ? styled_listed(record) : working_;
  if (!ctx_.Config.vrules_pk_required.empty()) {
    validation_.clear();
    vrules::Validate_Ticket(styled, ctx_.Config, ctx_, validation_);
  }
  Token_Selected& row = token_rows_.emplace_back();
  row.ROW.NUMBER = record.T.NUMBER;
  row.ROW.H_COUNT = record.H_COUNT;
  if (!options_.Unsorted) {
    row.KEY = Row_Sort_Key(
        rule_, sort_texts(rule_, ctx_.Config, working_, styled, record.H_FIRST, record.H_LAST),
        record.T.NUMBER);
  }
  // Relation keys have also forced the styled copy above, so the properties kept here do not
  // include the derived ones that working_ holds.
  if (relations) row.PROPERTIES = styled.PROPERTIES;
}

bool Selection_State::working_passes() {
  Ticket& working = working_;
  // Comes before matching, so that the selector and the access rules see the tags and properties
  // as the srules leave them.
  srules::Apply_Srules(ctx_.Config, working);
  bool keep = Ticket_Matches_Selector(key_, working);
  // Access is checked only for tickets that match the key, and the read permission only when it is
  // asked for and listing is granted.
  if (keep && !options_.Skip_Permission_Checks) {
    keep = acl::Has_Ticket_Permission(ctx_, working, ACL_Permission::ACL_LIST) &&
           (!options_.Need_Read_Permission ||
            acl::Has_Ticket_Permission(ctx_, working, ACL_Permission::ACL_READ));
  }
  return keep;
}

// Both branches count with the same overflow check; the quiet one leaves out the progress message
// sent through ctx_.
void Selection_State::count_considered() {
  if (count_quietly_) {
    add_one(considered_);
  } else {
    Count_Considered_Ticket();
  }
}

void Selection_State::Consider_Ticket(const TCR& record) {
  derive_properties(record, working_, working_summary_);
  if (working_passes()) take_passed(record);
  count_considered();
}

// Unpacks in two steps: first what matching needs, then, only for a ticket that passes, what its
// row needs. A number alone needs no second step.
void Selection_State::Consider_Packed(const search_cache::Packed_Record& packed) {
  std::string_view first_stamp, last_stamp;
  packed.Unpack_Listed(working_, working_summary_, first_stamp, last_stamp);
  add_derived_properties(working_, first_stamp, last_stamp);
  if (working_passes()) {
    if (options_.Numbers_Only) {
      numbers_.push_back(To_TNS(packed.Number()));
    } else if (!options_.Token_Rows && !options_.Text_Rows) {
      if (options_.Packed_Rows) {
        add_packed_row(packed);
      } else {
        // A fresh record, because add_whole_row moves its parts into the row.
        TCR whole;
        packed.Unpack(whole);
        add_whole_row(std::move(whole));
      }
    } else {
      // Only token and text rows get here. They copy what they keep, so passed_ retains its
      // storage for the next record.
      packed.Unpack(passed_);
      take_passed(passed_);
    }
  }
  count_considered();
}

namespace {

// What a row made from a whole record keeps of it: its ticket, styled, its
// first and last history items and its counts.
void take_whole(TCR&& whole, const Silo_Config& config, Select_And_Sort& s) {
  s.T = std::move(whole.T);
  s.H_FIRST = std::move(whole.H_FIRST);
  s.H_LAST = std::move(whole.H_LAST);
  srules::Apply_Srules(config, s.T);
  s.E_COUNT = whole.E_COUNT;
  s.A_COUNT = whole.A_COUNT;
  s.H_COUNT = whole.H_COUNT;
}

// What a row that keeps Packed's bytes keeps besides them: of the styled
// ticket T its number, status, tags and properties, and the counts.
void take_packed(const search_cache::Packed_Record& packed, Ticket& t,
                 const search_cache::Row_Fields& fields, Select_And_Sort& s) {
  s.T.NUMBER = t.NUMBER;
  s.T.STATUS = t.STATUS;
  s.T.TAGS = std::move(t.TAGS);
  s.T.PROPERTIES = std::move(t.PROPERTIES);
  s.E_COUNT = fields.E_COUNT;
  s.A_COUNT = fields.A_COUNT;
  s.H_COUNT = fields.H_COUNT;
  s.PACKED = packed.Share();
}

}  // namespace

// Makes one row outside a selection, without validation or sort values. A ticket with entries or
// attachments is unpacked whole, since take_packed keeps neither in the row; RECORD is set either
// way.
void Listed_Row(const Shared_Bytes& record, const Silo_Config& config, bool with_summary,
                Select_And_Sort& row) {
  const search_cache::Packed_Record packed(record);
  Ticket t;
  search_cache::Row_Fields fields;
  packed.Unpack_Row(t, with_summary, fields);
  if (fields.HAS_ENTRIES_OR_ATTACHMENTS) {
    TCR whole;
    packed.Unpack(whole);
    take_whole(std::move(whole), config, row);
  } else {
    srules::Apply_Srules(config, t);
    take_packed(packed, t, fields, row);
  }
  row.RECORD = record;
}

// Relies on working_ still holding this ticket as working_passes left it, because sort_texts reads
// it beside the styled one. Invalid_Count grows by one per invalid ticket, however many findings
// it has.
void Selection_State::add_whole_row(TCR&& whole) {
  Selected_Ticket& row = rows_.emplace_back();
  Select_And_Sort& s = row.TH;
  take_whole(std::move(whole), ctx_.Config, s);
  vrules::Validate_Ticket(s.T, ctx_.Config, ctx_, s.VALIDATION);
  if (!s.VALIDATION.empty()) add_one(ctx_.Response.Invalid_Count);
  row.SORT_VALUES = sort_texts(rule_, ctx_.Config, working_, s.T, s.H_FIRST, s.H_LAST);
}

void Selection_State::add_packed_row(const search_cache::Packed_Record& packed) {
  Ticket& t = passed_.T;
  search_cache::Row_Fields fields;
  // The summary is unpacked only when validation rules are configured; the row itself does not
  // keep it.
  packed.Unpack_Row(t, row_summary_, fields);
  if (fields.HAS_ENTRIES_OR_ATTACHMENTS) {
    TCR whole;
    packed.Unpack(whole);
    add_whole_row(std::move(whole));
    // The row just appended by add_whole_row, which does not set RECORD itself.
    rows_.back().TH.RECORD = packed.Share();
    return;
  }
  passed_.H_FIRST.TIMESTAMP_8601.assign(fields.FIRST_STAMP);
  passed_.H_LAST.TIMESTAMP_8601.assign(fields.LAST_STAMP);
  Selected_Ticket& row = rows_.emplace_back();
  Select_And_Sort& s = row.TH;
  srules::Apply_Srules(ctx_.Config, t);
  vrules::Validate_Ticket(t, ctx_.Config, ctx_, s.VALIDATION);
  if (!s.VALIDATION.empty()) add_one(ctx_.Response.Invalid_Count);
  row.SORT_VALUES = sort_texts(rule_, ctx_.Config, working_, t, passed_.H_FIRST, passed_.H_LAST);
  // Must come last among the uses of t: it moves the tags and properties out, which validation and
  // the sort texts have to read first.
  take_packed(packed, t, fields, s);
  s.RECORD = packed.Share();
}

// The options are tried in a fixed order: Numbers_Only wins over Token_Rows, and that over
// Text_Rows; with none of them the record is copied into a whole row.
void Selection_State::take_passed(const TCR& record) {
  Ticket& working = working_;
  if (options_.Numbers_Only) {
    numbers_.push_back(record.T.NUMBER);
  } else if (options_.Token_Rows) {
    add_token_row(record);
  } else if (!options_.Text_Rows) {
    add_whole_row(TCR(record));
  } else {
    // Made in place: a row is large. A failure below leaves it half made,
    // but a failure drops the whole selection.
    Selected_Ticket& row = rows_.emplace_back();
    Select_And_Sort& s = row.TH;
    const Ticket& styled = styled_listed(record);
    vrules::Validate_Ticket(styled, ctx_.Config, ctx_, s.VALIDATION);
    if (!s.VALIDATION.empty()) add_one(ctx_.Response.Invalid_Count);
    row.SORT_VALUES =
        sort_texts(rule_, ctx_.Config, working, styled, record.H_FIRST, record.H_LAST);
    // Copied, not moved, so styled_ keeps its storage for the next ticket. The summary is left
    // out, and of the history items only the short stamps are kept.
    s.T.NUMBER = styled.NUMBER;
    s.T.TITLE = styled.TITLE;
    s.T.STATUS = styled.STATUS;
    s.T.TAGS = styled.TAGS;
    s.T.PROPERTIES = styled.PROPERTIES;
    s.H_FIRST.TIMESTAMP_SHORT = record.H_FIRST.TIMESTAMP_SHORT;
    s.H_LAST.TIMESTAMP_SHORT = record.H_LAST.TIMESTAMP_SHORT;
    s.E_COUNT = record.E_COUNT;
    s.A_COUNT = record.A_COUNT;
    s.H_COUNT = record.H_COUNT;
  }
}

// Picks the list by the same order of options as take_passed. Count is added to what is there:
// with 200 rows present, a count of 50 makes room for 250.
void Selection_State::Reserve_Rows(std::size_t count) {
  if (options_.Numbers_Only) {
    numbers_.reserve(numbers_.size() + count);
  } else if (options_.Token_Rows) {
    token_rows_.reserve(token_rows_.size() + count);
  } else {
    rows_.reserve(rows_.size() + count);
  }
}

void Selection_State::Consider_Ticket_File(const std::filesystem::path& path) {
  TCR record;
  // The file name without directory and last extension is the ticket number: dir/abc.txt gives
  // abc.
  search_cache::Make_Cache_Record(ctx_, To_TNS(path.stem().string()), record);
  Consider_Ticket(record);
}

void Selection_State::Count_Considered_Ticket() {
  add_one(considered_);
  // The progress text is built only when the handler would keep it.
  const Message_Handler& handler = ctx_.Message_Handler;
  // Reports at 10, 20, 30 and so on. The handler is tested for presence before its level is read.
  if (considered_ % 10 == 0 && handler && handler->Level() >= Message_Level::DEBUG) {
    ctx_.Message(Message_Level::DEBUG,
                 "Considered " + number_formats::Plural(considered_, "ticket", "tickets") +
                     " so far in " +
                     number_formats::Duration_Image(std::chrono::steady_clock::now() - start_, 2) +
                     " seconds…");
  }
}

}  // namespace tw::ticket_selection
