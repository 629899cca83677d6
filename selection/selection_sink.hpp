// The sink of a selection whose tickets worker threads consider
// (search_cache::Stream_Sink): each worker considers tickets with a
// Selection_State on a context of its own (Worker_Context_R, a
// Copy_For_Worker of the caller's), so that nothing a worker changes is
// shared. The messages that considering sends are kept per ticket and sent
// through the caller's context by Finish, once the workers are done, in
// ascending ticket-number order, with the progress messages counted in that
// order: the caller's handler receives what one thread visiting the same
// tickets in that order would send, whatever it keeps.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/context.hpp"
#include "core/search_types.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/consider_ticket.hpp"
#include "selection/parallel_selection.hpp"
#include "selection/sort_order.hpp"
#include "selection/sort_types.hpp"
#include "selection/worker_context.hpp"

namespace tw::ticket_selection {

class Selection_Sink : public search_cache::Stream_Sink {
 public:
  // Ctx, Key and Rule must outlive the sink. Cheap until Begin.
  Selection_Sink(Client_Context_R& ctx, const Parsed_Search_Key& key, const Sort_Spec_Vectors& rule,
                 const Selection_Options& options);

  void Begin(std::size_t workers, std::size_t parts) override;
  void Part_Start(std::size_t worker, std::size_t part, std::size_t records) override;
  void Take(std::size_t worker, const TCR& record) override;
  void Take_Packed(std::size_t worker, const search_cache::Packed_Record& record,
                   TCR& scratch) override;
  void Part_Done(std::size_t worker, std::size_t part) override;

  // Whether Begin came: the tickets went to the workers.
  bool Began() const { return began_; }

  // On the caller's thread once the workers have ended: sends the kept
  // messages in ticket order (rethrowing the first failure) and hands over
  // the rows, with Considered the count of tickets the workers considered.
  void Finish(Parallel_Result& result);

 private:
  // Considers one ticket on Worker's state (Step) and notes its messages
  // and failure under its number (Number) in the part's log.
  template <typename Step, typename Number>
  void consider(std::size_t worker, const Step& step, const Number& number);

  Client_Context_R& ctx_;
  const Parsed_Search_Key& key_;
  const Sort_Spec_Vectors& rule_;
  Selection_Options options_;
  // Counts the tickets in ticket order on the caller's context, for the
  // progress messages.
  Selection_State in_order_;
  bool began_ = false;
  bool mark_every_ticket_ = false;
  std::vector<std::unique_ptr<Worker_Context_R>> contexts_;
  std::vector<std::unique_ptr<Selection_State>> states_;
  std::vector<std::size_t> part_of_;  // per worker: the part it works on
  std::vector<Part_Log> logs_;
  std::vector<char> failed_;  // per part: a ticket of it failed
  std::vector<Selected_Tickets_Vectors> part_rows_;
  std::vector<Token_Selected_Vectors> part_token_rows_;
  std::vector<TNS_Vectors> part_numbers_;
  std::vector<Keyed_Places> part_keys_;
};

}  // namespace tw::ticket_selection
