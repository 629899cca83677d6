#include "selection/selection_sink.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>

#include "core/large_vectors.hpp"

namespace tw::ticket_selection {

namespace {

bool row_by_number(const Selected_Ticket& a, const Selected_Ticket& b) {
  return a.TH.T.NUMBER.str() < b.TH.T.NUMBER.str();
}

bool token_by_number(const Token_Selected& a, const Token_Selected& b) {
  return a.ROW.NUMBER.str() < b.ROW.NUMBER.str();
}

// The parts of a selection that are visited in ascending number order need
// it for the merge; a bucket file may not be.
template <typename Rows, typename Less>
void put_in_number_order(Rows& rows, Less less) {
  if (!std::is_sorted(rows.begin(), rows.end(), less)) {
    std::stable_sort(rows.begin(), rows.end(), less);
  }
}

}  // namespace

Selection_Sink::Selection_Sink(Client_Context_R& ctx, const Parsed_Search_Key& key,
                               const Sort_Spec_Vectors& rule, const Selection_Options& options)
    : ctx_(ctx), key_(key), rule_(rule), options_(options), in_order_(ctx, key, rule, options) {}

void Selection_Sink::Begin(std::size_t workers, std::size_t parts) {
  began_ = true;
  // The progress messages count every ticket in order: when the handler
  // keeps them, every ticket is marked; else only those with messages.
  const Message_Handler& handler = ctx_.Message_Handler;
  mark_every_ticket_ = handler && handler->Level() >= Message_Level::DEBUG;
  contexts_.reserve(workers);
  states_.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    contexts_.push_back(std::make_unique<Worker_Context_R>(ctx_));
    contexts_.back()->Response.Invalid_Count = 0;
    states_.push_back(std::make_unique<Selection_State>(*contexts_.back(), key_, rule_, options_));
    states_.back()->Count_Quietly();
  }
  part_of_.assign(workers, 0);
  logs_.resize(parts);
  failed_.assign(parts, 0);
  part_rows_.resize(parts);
  part_token_rows_.resize(parts);
  part_numbers_.resize(parts);
  part_keys_.resize(parts);
}

void Selection_Sink::Part_Start(std::size_t worker, std::size_t part, std::size_t records) {
  part_of_[worker] = part;
  contexts_[worker]->Keep_In(logs_[part].Messages);
  // Rows are large: room for about as many as the part holds, so that the
  // rows are not moved while the vector grows.
  if (!options_.Numbers_Only && !options_.Token_Rows) {
    large_vectors::Reserve(states_[worker]->Rows(), records);
  }
}

void Selection_Sink::Take(std::size_t worker, const TCR& record) {
  consider(
      worker, [&] { states_[worker]->Consider_Ticket(record); }, [&] { return record.T.NUMBER; });
}

void Selection_Sink::Take_Packed(std::size_t worker, const search_cache::Packed_Record& record,
                                 TCR&) {
  consider(
      worker, [&] { states_[worker]->Consider_Packed(record); },
      [&] { return To_TNS(record.Number()); });
}

void Selection_Sink::Part_Done(std::size_t worker, std::size_t part) {
  Selection_State& state = *states_[worker];
  Token_Selected_Vectors& tokens = state.Token_Rows();
  if (failed_[part] != 0) {
    // The selection fails; a failed ticket may have left a row half made.
  } else if (options_.Unsorted) {
    put_in_number_order(state.Rows(), row_by_number);
    put_in_number_order(tokens, token_by_number);
  } else if (options_.Token_Rows) {
    Keyed_Places& keys = part_keys_[part];
    keys.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      keys.push_back({std::move(tokens[i].KEY), 0, {part, i}});
    }
    Sort_Keys(keys);
  } else if (!options_.Numbers_Only) {
    part_keys_[part] = Sorted_Part_Keys(state.Rows(), part, rule_);
  }
  if (failed_[part] == 0) {
    part_rows_[part] = std::move(state.Rows());
    part_token_rows_[part] = std::move(tokens);
    part_numbers_[part] = std::move(state.Numbers());
  }
  state.Rows().clear();
  tokens.clear();
  state.Numbers().clear();
}

void Selection_Sink::Finish(Parallel_Result& result) {
  std::function<void()> each_ticket;
  if (mark_every_ticket_) each_ticket = [this] { in_order_.Count_Considered_Ticket(); };
  Send_In_Ticket_Order(ctx_, logs_, each_ticket);
  result.Row_Parts = std::move(part_rows_);
  result.Token_Parts = std::move(part_token_rows_);
  if (!options_.Unsorted && !options_.Numbers_Only) result.Part_Keys = std::move(part_keys_);
  std::size_t total = 0;
  for (const TNS_Vectors& part : part_numbers_) total += part.size();
  result.Numbers.reserve(total);
  for (TNS_Vectors& part : part_numbers_) {
    std::move(part.begin(), part.end(), std::back_inserter(result.Numbers));
  }
  result.Considered = 0;
  result.Invalid_Count = 0;
  for (std::size_t w = 0; w < states_.size(); ++w) {
    result.Considered += states_[w]->Considered();
    result.Invalid_Count += contexts_[w]->Response.Invalid_Count;
  }
}

template <typename Step, typename Number>
void Selection_Sink::consider(std::size_t worker, const Step& step, const Number& number) {
  const std::size_t part = part_of_[worker];
  Part_Log& log = logs_[part];
  const std::size_t first = log.Messages.size();
  std::exception_ptr failure;
  try {
    step();
  } catch (...) {
    // Kept for its place in ticket order; the part goes on, since in a
    // bucket file a lower number may still follow.
    failure = std::current_exception();
    failed_[part] = 1;
  }
  const std::size_t count = log.Messages.size() - first;
  if (mark_every_ticket_ || count > 0 || failure) {
    log.Tickets.push_back({number(), first, count, failure});
  }
}

}  // namespace tw::ticket_selection
