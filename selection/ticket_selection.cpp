#include "selection/ticket_selection.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/large_vectors.hpp"
#include "core/number_formats.hpp"
#include "core/paths.hpp"
#include "core/work_slices.hpp"
#include "selection/acl.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/narrowed_visit.hpp"
#include "selection/parallel_selection.hpp"
#include "selection/selection_cache.hpp"
#include "selection/sort_order.hpp"
#include "selection/sort_rules.hpp"
#include "selection/token_memo.hpp"
#include "silo/rules/search_key.hpp"
#include "silo/silo_meta.hpp"

namespace tw::ticket_selection {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point start) {
  return number_formats::Duration_Image(Clock::now() - start, 2);
}

bool is_json_name(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

void visit_files(Client_Context_R& ctx, Selection_State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = paths::Data_Kind_Dir(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!is_json_name(entry.path().filename().string())) continue;
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    state.Consider_Ticket_File(entry.path());
  }
}

void visit_tickets(Client_Context_R& ctx, Selection_State& state) {
  if (!selection_cache::Is_Running(ctx)) {
    visit_files(ctx, state);
    return;
  }
  search_cache::Cache_T& cache = *ctx.Search_Cache;
  const auto consider = [&state](const TCR& record) { state.Consider_Ticket(record); };
  if (ctx.Request.Skip_Cache_Check) {
    cache.Iterate_Light(consider);
  } else {
    cache.Iterate(ctx, consider);
  }
}

}  // namespace

UBS Found_Count_Text(std::size_t n) {
  if (n == 0) return "no tickets";
  if (n == 1) return "one ticket";
  std::string text = " ";  // appended: see image() in search_cache.cpp
  text += std::to_string(n);
  return text + " tickets";
}

namespace {

// What Select_Tickets parses before it visits.
struct Parsed_Request {
  Clock::time_point start;
  Parsed_Search_Key key;
};

// Select_Tickets' steps 1 and 2, and Invalid_Count := 0.
Parsed_Request parse_request(Client_Context_R& ctx, const Selection_Options& options,
                             Sort_Spec_Vectors& rule) {
  Parsed_Request parsed{Clock::now(), {}};
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR213)");
  // The parsers read the configuration (date keys, vrules_pkv_values).
  silo_meta::Read(ctx);
  Parse_Context_Search_Key(ctx, parsed.key);
  if (!options.Unsorted) rule = Parse_Sort_Rule(ctx, ctx.Request.Sort_Order);
  ctx.Response.Invalid_Count = 0;
  return parsed;
}

void report_considered(Client_Context_R& ctx, std::int32_t considered, Clock::time_point start) {
  ctx.Message(Message_Level::VERBOSE, "Considered " +
                                          number_formats::Plural(considered, "ticket", "tickets") +
                                          " in " + seconds_since(start) + " seconds.");
}

// The numbers of a selection of every ticket that each ticket passes
// without its record being read: the key is "*" or "all", the access rules
// let the user list every ticket and send no message, and the handler keeps
// no DEBUG message (of which considering sends one every tenth ticket). The
// numbers of the bucket files' records, as a stream would consider them
// (Cache_T::Stream_Numbers); false when the cache cannot give them so.
bool select_every_number(Client_Context_R& ctx, const Selection_Options& options,
                         const Parsed_Request& parsed, Parallel_Result& result) {
  if (!options.Numbers_Only || options.Need_Read_Permission || !parsed.key.All_Tickets) {
    return false;
  }
  const Message_Handler& handler = ctx.Message_Handler;
  if (handler && handler->Level() >= Message_Level::DEBUG) return false;
  if (!selection_cache::Is_Running(ctx)) return false;
  if (!options.Skip_Permission_Checks && !acl::Lists_Every_Ticket(ctx)) return false;
  TNS_Vectors numbers;
  if (!ctx.Search_Cache->Stream_Numbers(ctx, numbers)) return false;
  // Considering counts to the largest 32-bit number and fails beyond it.
  if (numbers.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  result.Considered = static_cast<std::int32_t>(numbers.size());
  result.Numbers = std::move(numbers);
  return true;
}

// Select_Tickets' step 3 and its first message: the rows, or with
// Numbers_Only the numbers.
Parallel_Result visit(Client_Context_R& ctx, const Selection_Options& options,
                      const Parsed_Request& parsed, const Sort_Spec_Vectors& rule) {
  Parallel_Result result;
  if (select_every_number(ctx, options, parsed, result)) {
    ctx.Response.Invalid_Count = 0;
  } else if (Select_Narrowed(ctx, parsed.key, rule, options, result) ||
             Select_In_Parallel(ctx, parsed.key, rule, options, result)) {
    ctx.Response.Invalid_Count = result.Invalid_Count;
  } else {
    Selection_State state(ctx, parsed.key, rule, options);
    visit_tickets(ctx, state);
    result.Row_Parts.push_back(std::move(state.Rows()));
    result.Token_Parts.push_back(std::move(state.Token_Rows()));
    result.Numbers = std::move(state.Numbers());
    result.Considered = state.Considered();
  }
  report_considered(ctx, result.Considered, parsed.start);
  return result;
}

// Select_Tickets up to the sort: the rows, or with Numbers_Only the numbers.
Parallel_Result select(Client_Context_R& ctx, const Selection_Options& options,
                       Sort_Spec_Vectors& rule) {
  const Parsed_Request parsed = parse_request(ctx, options, rule);
  return visit(ctx, options, parsed, rule);
}

void report_sorting(Client_Context_R& ctx, std::size_t n, Clock::time_point start) {
  ctx.Message(Message_Level::VERBOSE,
              "Sorting " + number_formats::Plural(static_cast<long long>(n), "ticket", "tickets") +
                  " took " + seconds_since(start) + " seconds.");
}

void report_found(Client_Context_R& ctx, std::size_t n) {
  ctx.Message(Message_Level::INFORMATION,
              "Found " + Found_Count_Text(n) + " matching search selector.");
}

}  // namespace

namespace {

// The places of the rows of Parts in the order they were found: one part in
// its own order; the parts of the buckets of a parallel selection, each in
// ascending number order, merged into ascending number order, as the cache
// holds its records.
template <typename Part, typename Number_Of>
Row_Places number_places(const std::vector<Part>& parts, Number_Of number_of) {
  Row_Places places;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  places.reserve(total);
  if (parts.size() == 1) {
    for (std::size_t i = 0; i < parts[0].size(); ++i) places.push_back({0, i});
    return places;
  }
  const auto number_at = [&](const Row_Place& p) -> const std::string& {
    return number_of(parts[p.Part][p.Index]).str();
  };
  const auto after = [&](const Row_Place& a, const Row_Place& b) {
    return number_at(b) < number_at(a);
  };
  std::vector<Row_Place> heap;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p].empty()) heap.push_back({p, 0});
  }
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Row_Place& next = heap.back();
    places.push_back(next);
    if (++next.Index < parts[next.Part].size()) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
  return places;
}

// The rows of a selection where they were made, and the order of the result.
struct Ordered_Rows {
  std::vector<Selected_Tickets_Vectors> parts;
  std::vector<Keyed_Places> part_keys;  // the sort keys made with the parts, if any
  Row_Places places;
  Selected_Ticket& at(const Row_Place& p) { return parts[p.Part][p.Index]; }
};

// Select_Tickets up to moving the rows into their final place.
Ordered_Rows select_rows(Client_Context_R& ctx, const Selection_Options& options) {
  Sort_Spec_Vectors rule;
  Parallel_Result result = select(ctx, options, rule);
  Ordered_Rows rows{std::move(result.Row_Parts), std::move(result.Part_Keys), {}};
  const bool keys_made = !rows.part_keys.empty() && rows.part_keys.size() == rows.parts.size();
  if (options.Numbers_Only) {
    Selected_Tickets_Vectors numbered(result.Numbers.size());
    for (std::size_t i = 0; i < numbered.size(); ++i) {
      numbered[i].TH.T.NUMBER = result.Numbers[i];
    }
    rows.parts.assign(1, std::move(numbered));
  }
  if (options.Unsorted) {
    rows.places = number_places(
        rows.parts, [](const Selected_Ticket& row) -> const TNS& { return row.TH.T.NUMBER; });
  } else {
    const auto sort_start = Clock::now();
    rows.places = keys_made ? Merge_Sorted_Keys(rows.part_keys) : Sorted_Places(rows.parts, rule);
    report_sorting(ctx, rows.places.size(), sort_start);
  }
  report_found(ctx, rows.places.size());
  return rows;
}

}  // namespace

Selected_Tickets_Vectors Select_Tickets(Client_Context_R& ctx, const Selection_Options& options) {
  Ordered_Rows rows = select_rows(ctx, options);
  Selected_Tickets_Vectors out;
  large_vectors::Reserve(out, rows.places.size());
  for (const Row_Place& p : rows.places) out.push_back(std::move(rows.at(p)));
  return out;
}

void Append_Selected(Client_Context_R& ctx, const Selection_Options& options,
                     Select_And_Sort_Vectors& out, const Row_Visit& visit) {
  Ordered_Rows rows = select_rows(ctx, options);
  const std::size_t first = out.size();
  const std::size_t count = rows.places.size();
  large_vectors::Resize_To_Fill(out, first + count);
  // Rows are large and spread over the parts: they are moved on several
  // threads, each filling one slice of Out.
  const std::size_t slices = work_slices::Slice_Count(count, 8192);
  std::vector<std::vector<std::size_t>> wanted(slices);
  const auto fill = [&](std::size_t slice) {
    const std::size_t end = work_slices::Slice_Begin(count, slices, slice + 1);
    for (std::size_t i = work_slices::Slice_Begin(count, slices, slice); i < end; ++i) {
      Select_And_Sort& row = out[first + i];
      row = std::move(rows.at(rows.places[i]).TH);
      if (visit.Wants && visit.Wants(row)) wanted[slice].push_back(first + i);
    }
  };
  work_slices::Run(slices, fill);
  // What is left of the rows (sort texts and keys, moved-from shells) is
  // freed on the same number of threads: one by one it takes longer than
  // the moves.
  const std::size_t parts = rows.parts.size();
  const std::size_t freeing = std::min(slices, parts);
  work_slices::Run(freeing, [&](std::size_t slice) {
    for (std::size_t p = slice; p < parts; p += freeing) {
      Selected_Tickets_Vectors().swap(rows.parts[p]);
      if (p < rows.part_keys.size()) Keyed_Places().swap(rows.part_keys[p]);
    }
  });
  for (const auto& indexes : wanted) {
    for (const std::size_t i : indexes) visit.Visit(out[i]);
  }
}

namespace {

// Whether a token selection may be given from the memo or kept in it: over
// the running cache without its stamp check, with a configuration parsed
// from its files that parses no selector while considering tickets (an
// access rule's not parsed yet or naming the user, a validation rule's: each
// is parsed with today's date), and with a handler that counts what
// considering sends.
bool memo_applies(Client_Context_R& ctx) {
  if (!ctx.Request.Skip_Cache_Check || !ctx.Message_Handler) return false;
  if (ctx.Config.Generation.Value == 0 || !ctx.Config.vrules_pk_required.empty()) return false;
  if (!selection_cache::Is_Set(ctx) || !selection_cache::Is_Running(ctx)) return false;
  return std::none_of(ctx.Config.acl.Ticket_Stanzas.begin(), ctx.Config.acl.Ticket_Stanzas.end(),
                      [](const ACL_TICKET& stanza) {
                        return !stanza.Selector_Parsed ||
                               stanza.Selector.find('$') != std::string::npos;
                      });
}

token_memo::Memo_Key memo_key(Client_Context_R& ctx, const Selection_Options& options,
                              const Parsed_Search_Key& key) {
  token_memo::Memo_Key memo;
  memo.Change_Stamp = ctx.Search_Cache->Change_Stamp();
  memo.Config_Generation = ctx.Config.Generation.Value;
  memo.User = ctx.User_ID().str();
  memo.Level = ctx.Message_Handler->Level();
  memo.Key = key;
  memo.Sort_Order = options.Unsorted ? UBS() : ctx.Request.Sort_Order;
  memo.Unsorted = options.Unsorted;
  memo.Skip_Permission_Checks = options.Skip_Permission_Checks;
  memo.Need_Read_Permission = options.Need_Read_Permission;
  memo.Records_Per_Worker = options.Records_Per_Worker;
  return memo;
}

// What the selection that Rows was kept from sent and gave: its rows, shared.
std::shared_ptr<const Token_Row_Vectors> give_memo(
    Client_Context_R& ctx, const Selection_Options& options, const Parsed_Request& parsed,
    const std::shared_ptr<const token_memo::Memo_Rows>& rows, const Relations_Visit& relations) {
  ctx.Response.Invalid_Count = rows->Invalid_Count;
  report_considered(ctx, rows->Considered, parsed.start);
  if (!options.Unsorted) report_sorting(ctx, rows->Rows.size(), Clock::now());
  report_found(ctx, rows->Rows.size());
  if (relations) {
    for (const auto& [place, properties] : rows->Relations) {
      Property_Vectors copy = properties;
      relations(copy);
    }
  }
  return {rows, &rows->Rows};
}

}  // namespace

std::shared_ptr<const Token_Row_Vectors> Token_Rows(Client_Context_R& ctx,
                                                    const Selection_Options& options,
                                                    const Relations_Visit& relations) {
  Selection_Options tokens = options;
  tokens.Token_Rows = true;
  tokens.Numbers_Only = false;
  tokens.Text_Rows = false;
  Sort_Spec_Vectors rule;
  const Parsed_Request parsed = parse_request(ctx, tokens, rule);
  const bool memo = memo_applies(ctx);
  token_memo::Memo_Key key;
  std::uint64_t received = 0;
  if (memo) {
    key = memo_key(ctx, tokens, parsed.key);
    if (const auto rows = token_memo::Find(key)) {
      return give_memo(ctx, tokens, parsed, rows, relations);
    }
    received = ctx.Message_Handler->Received();
  }
  Parallel_Result result = visit(ctx, tokens, parsed, rule);
  // Only the message of the count came while visiting, and no record
  // changed: the selection may be given again as it is.
  const bool keep = memo && ctx.Message_Handler->Received() == received + 1 &&
                    ctx.Search_Cache->Change_Stamp() == key.Change_Stamp;
  std::vector<Token_Selected_Vectors>& parts = result.Token_Parts;
  Row_Places places;
  if (tokens.Unsorted) {
    places = number_places(parts,
                           [](const Token_Selected& row) -> const TNS& { return row.ROW.NUMBER; });
  } else {
    const auto sort_start = Clock::now();
    std::vector<Keyed_Places>& keys = result.Part_Keys;
    if (keys.size() != parts.size()) {
      // Made on one thread: the keys are still in the rows.
      keys.assign(parts.size(), {});
      for (std::size_t p = 0; p < parts.size(); ++p) {
        keys[p].reserve(parts[p].size());
        for (std::size_t i = 0; i < parts[p].size(); ++i) {
          keys[p].push_back({std::move(parts[p][i].KEY), 0, {p, i}});
        }
        Sort_Keys(keys[p]);
      }
    }
    places = Merge_Sorted_Keys(keys);
    report_sorting(ctx, places.size(), sort_start);
  }
  report_found(ctx, places.size());
  // The rows are made in the memo's entry, which is kept when it may be.
  auto rows = std::make_shared<token_memo::Memo_Rows>();
  Token_Row_Vectors& out = rows->Rows;
  out.reserve(places.size());
  for (const Row_Place& p : places) out.push_back(std::move(parts[p.Part][p.Index].ROW));
  if (keep) {
    for (std::size_t i = 0; i < places.size(); ++i) {
      const Property_Vectors& properties = parts[places[i].Part][places[i].Index].PROPERTIES;
      if (!properties.empty()) rows->Relations.emplace_back(i, properties);
    }
    rows->Considered = result.Considered;
    rows->Invalid_Count = ctx.Response.Invalid_Count;
    token_memo::Store(key, rows);
  }
  if (relations) {
    for (const Row_Place& p : places) {
      Property_Vectors& properties = parts[p.Part][p.Index].PROPERTIES;
      if (!properties.empty()) relations(properties);
    }
  }
  // The keys and what is left of the rows of a long selection are freed on
  // several threads: one by one it takes longer than the rest.
  std::vector<Keyed_Places>& keys = result.Part_Keys;
  const std::size_t freeing = std::min(work_slices::Slice_Count(places.size(), 8192), parts.size());
  work_slices::Run(freeing, [&](std::size_t slice) {
    for (std::size_t p = slice; p < parts.size(); p += freeing) {
      Token_Selected_Vectors().swap(parts[p]);
      if (p < keys.size()) Keyed_Places().swap(keys[p]);
    }
  });
  return {rows, &rows->Rows};
}

TNS_Vectors Select_Ticket_Numbers(Client_Context_R& ctx, const Selection_Options& options) {
  Selection_Options numbers_only = options;
  numbers_only.Unsorted = true;
  numbers_only.Numbers_Only = true;
  Sort_Spec_Vectors rule;
  Parallel_Result result = select(ctx, numbers_only, rule);
  report_found(ctx, result.Numbers.size());
  return std::move(result.Numbers);
}

Selected_Tickets_Vectors Select_Tickets(Client_Context_R& ctx, bool unsorted,
                                        bool skip_permission_checks, bool need_read_permission) {
  Selection_Options options;
  options.Unsorted = unsorted;
  options.Skip_Permission_Checks = skip_permission_checks;
  options.Need_Read_Permission = need_read_permission;
  return Select_Tickets(ctx, options);
}

}  // namespace tw::ticket_selection
