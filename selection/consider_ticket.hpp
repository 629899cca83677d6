// The per-ticket step of a selection: decides whether one ticket belongs to
// the result (it matches the selection's search key and the acting user may
// see it) and, if so, builds its result row. While it is considered, a
// working copy of the ticket carries the derived properties Opened,
// Last_update and Earliest (the dates of its first and last history items and
// its earliest of Deadline, Scheduled and Review), so that search keys, sort
// keys and access checks can use them like stored properties; rows never show
// them.
//
// A Selection_State belongs to one selection on one thread. It reads the
// context's configuration, user and handler, and raises the response's
// Invalid_Count. Inside a cache iteration it runs under the cache's shared
// lock: nothing it calls changes the cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/context.hpp"
#include "core/search_types.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/packed_record.hpp"
#include "selection/sort_types.hpp"

namespace tw::ticket_selection {

// How a selection treats the tickets it visits.
struct Selection_Options {
  // The sort rule is neither parsed nor applied; rows stay in visiting order.
  bool Unsorted = false;
  // Every matching ticket yields a row; the access rules are not asked.
  bool Skip_Permission_Checks = false;
  // A matching ticket needs ACL_READ besides ACL_LIST to yield a row.
  bool Need_Read_Permission = false;
  // Only the numbers of the tickets that pass are kept (for counts), in no
  // particular order: no rows, no styling, validation, history items or sort
  // texts, and Invalid_Count is not raised.
  bool Numbers_Only = false;
  // Rows hold only what the command line's text output of a selection can
  // show: the styled ticket without its summary and, of the first and last
  // history items, only the short time stamps. Validation and sort texts
  // still see the whole styled ticket and history items.
  bool Text_Rows = false;
  // Of each ticket that passes only what a selected token needs is kept
  // (Token_Rows, not Rows): its number, count of history items and sort
  // key, and the styled properties when they hold a relation key. No
  // validation and Invalid_Count is not raised, unless the configuration
  // has vrules_pk_required, whose selectors are parsed for every ticket
  // validated: then tickets are validated as for rows (their messages and
  // failures are the same), though the outcome is not kept.
  bool Token_Rows = false;
  // Whole rows (neither Text_Rows nor Token_Rows) made from the search
  // cache's packed records keep the record's bytes in place of copies of
  // its texts (Select_And_Sort::PACKED); rows made otherwise, and records
  // with entries or attachments, are whole. Validation, sort texts and the
  // rows' order are the same either way. Every row made from a record
  // keeps its bytes also in Select_And_Sort::RECORD (see Listed_Row).
  bool Packed_Rows = false;
  // A selection over the running search cache considers its tickets on
  // worker threads when it has at least twice this many (each worker at
  // least this many); with fewer, on the calling thread. Either way it sends
  // the same messages in the same order and gives the same rows.
  std::size_t Records_Per_Worker = 4096;
  // The same for the tickets that a narrowed selection considers (see
  // Use_Indexes), which cost far more each than the records a visit of
  // every ticket passes over.
  std::size_t Candidates_Per_Worker = 128;
  // A selection over the running search cache whose key the cache's indexes
  // can narrow considers only the tickets they name (narrowed_visit.hpp);
  // without, every ticket. The messages, rows and failures are the same.
  bool Use_Indexes = true;
};

// Row := the row, but for its validation, that a selection with
// Packed_Rows makes of the search cache record whose bytes are Record
// (Select_And_Sort::RECORD), its ticket styled by Config's srules; With_Summary
// as for that selection (whether Config has vrules_pk_required). Nothing
// else is read, so a listing may make its rows again, on any thread, long
// after the selection. Throws as Apply_Srules does.
void Listed_Row(const Shared_Bytes& record, const Silo_Config& config, bool with_summary,
                Select_And_Sort& row);

// Copies Record's ticket without its entries and attachments (which no search
// key, access rule or sort key reads) into Working, reusing its storage, and
// appends, in this order, Opened and Last_update (the first ten characters of
// the first and last history items' stamps) and, when it is not Far_Future_Date,
// Earliest (Sort_Date_Value of the stored ticket). Throws Program_Error
// "History time stamp “<stamp>” of ticket “<n>” holds no date (ERR760)" for
// a stamp shorter than ten characters, and To_OLS's ERR097 for a blank one.
void Set_Derived_Properties(const TCR& record, Ticket& working);

class Selection_State {
 public:
  // Key and Rule must outlive the state. Rule is empty when not sorting.
  Selection_State(Client_Context_R& ctx, const Parsed_Search_Key& key,
                  const Sort_Spec_Vectors& rule, const Selection_Options& options);

  // Considers one ticket: the working copy is styled by the srules and
  // matched; unless permission checks are skipped, the user must hold
  // ACL_LIST (and ACL_READ when needed) on it. A ticket that passes yields
  // a row: the stored ticket styled by the srules, the record's first and
  // last history items and counts, the validation messages of the styled
  // ticket (a ticket with any raises Invalid_Count by one) and one sort text
  // per key of the rule. Every ticket is counted, with a DEBUG message
  // "Considered <n tickets> so far in <t> seconds…" for every tenth.
  // Failures of matching, the access check (other than a denial), srules,
  // validation and the derived properties pass on. Record is only read.
  void Consider_Ticket(const TCR& record);
  // Consider_Ticket of the record that Packed holds, with the same outcome,
  // messages and failures: the working copy is decoded straight from the
  // bytes (its summary only when matching may read it), and the whole record
  // only for a ticket that passes.
  void Consider_Packed(const search_cache::Packed_Record& packed);

  // Considers the ticket whose file Path is (data/tickets/<number>.json):
  // the base name made a TNS (ERR096 when it has no letter or digit), the
  // record made from its files (the context needs a silo lock).
  void Consider_Ticket_File(const std::filesystem::path& path);

  // Counts one considered ticket, with the DEBUG progress message for every
  // tenth (Consider_Ticket does this last for every ticket).
  void Count_Considered_Ticket();
  // From now on Consider_Ticket counts without progress messages: for a
  // worker of a parallel selection, whose caller sends them in ticket order.
  void Count_Quietly() { count_quietly_ = true; }
  // Room for Count more rows of the kind the options keep, so that a visit
  // that knows about how many tickets it considers moves no row as they come.
  void Reserve_Rows(std::size_t count);

  std::int32_t Considered() const { return considered_; }
  Selected_Tickets_Vectors& Rows() { return rows_; }
  // With Token_Rows: the rows for a token, in visiting order.
  Token_Selected_Vectors& Token_Rows() { return token_rows_; }
  // With Numbers_Only: the numbers of the tickets that passed, in visiting
  // order (Rows stays empty).
  TNS_Vectors& Numbers() { return numbers_; }

 private:
  Client_Context_R& ctx_;
  const Parsed_Search_Key& key_;
  const Sort_Spec_Vectors& rule_;
  Selection_Options options_;
  // Record's ticket without entries and attachments, styled, in styled_.
  const Ticket& styled_listed(const TCR& record);
  void add_token_row(const TCR& record);
  // The working copy (derived properties added) styled, matched and access
  // checked: whether the ticket passes.
  bool working_passes();
  // The row (or number) of Record, which passed.
  void take_passed(const TCR& record);
  // take_passed for a whole row (neither Token_Rows nor Text_Rows): the
  // row takes Whole's texts, which are its own either way, so a record
  // decoded for it is not copied again. A failure leaves the row half
  // made, but a failure drops the whole selection.
  void add_whole_row(TCR&& whole);
  // A whole row of Packed, which passed, that keeps its bytes (Packed_Rows):
  // styled, validated and sorted from the ticket decoded into passed_ with
  // the stamps of its history items, which are all that sorting reads of
  // them.
  void add_packed_row(const search_cache::Packed_Record& packed);
  void count_considered();

  Selected_Tickets_Vectors rows_;
  Token_Selected_Vectors token_rows_;
  TNS_Vectors numbers_;
  Ticket working_;       // the working copy, kept for its storage
  Ticket styled_;        // a styled ticket not kept in a row, kept for its storage
  TCR passed_;           // a packed record that passed, decoded; kept for its storage
  UBS_Sets validation_;  // validation messages not kept, kept for their storage
  std::int32_t considered_ = 0;
  bool count_quietly_ = false;
  std::chrono::steady_clock::time_point start_;
  // Token rows: the sort reads the styled ticket (keys d h r e), or tickets
  // are validated.
  bool token_needs_styled_ = false;
  // The working copy holds the summary only when matching may read it: a
  // summary is long, and most keys and rules never look at it.
  bool working_summary_ = true;
  // A row that keeps its bytes is validated and sorted with the summary only
  // when validation may read it (the selectors of vrules_pk_required); the
  // sort never does.
  bool row_summary_ = true;
};

}  // namespace tw::ticket_selection
