#include "selection/parallel_selection.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/large_vectors.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/selection_cache.hpp"

namespace tw::ticket_selection {

namespace {

bool row_by_number(const Selected_Ticket& a, const Selected_Ticket& b) {
  return a.TH.T.NUMBER.str() < b.TH.T.NUMBER.str();
}

class Selection_Sink : public search_cache::Stream_Sink {
 public:
  Selection_Sink(Client_Context_R& ctx, const Parsed_Search_Key& key, const Sort_Spec_Vectors& rule,
                 const Selection_Options& options)
      : ctx_(ctx), key_(key), rule_(rule), options_(options) {}

  void Begin(std::size_t workers, std::size_t buckets) override {
    contexts_.resize(workers);
    states_.reserve(workers);
    for (auto& worker_ctx : contexts_) {
      worker_ctx = std::make_unique<Client_Context_R>();
      Copy_For_Worker(*worker_ctx, ctx_);
      worker_ctx->Response.Invalid_Count = 0;
      states_.push_back(std::make_unique<Selection_State>(*worker_ctx, key_, rule_, options_));
    }
    bucket_rows_.resize(buckets);
    bucket_numbers_.resize(buckets);
    bucket_keys_.resize(buckets);
  }

  void Bucket_Start(std::size_t worker, std::size_t, std::size_t bytes) override {
    // Rows are large: room for about as many as the file can hold records,
    // so that the rows are not moved while the vector grows.
    if (!options_.Numbers_Only) large_vectors::Reserve(states_[worker]->Rows(), bytes / 1024);
  }

  void Take(std::size_t worker, const TCR& record) override {
    states_[worker]->Consider_Ticket(record);
  }

  void Bucket_Done(std::size_t worker, std::size_t bucket) override {
    Selection_State& state = *states_[worker];
    if (options_.Unsorted) {
      // In number order already unless the file was not; the merge needs it.
      Selected_Tickets_Vectors& rows = state.Rows();
      if (!std::is_sorted(rows.begin(), rows.end(), row_by_number)) {
        std::stable_sort(rows.begin(), rows.end(), row_by_number);
      }
    } else if (!options_.Numbers_Only) {
      bucket_keys_[bucket] = Sorted_Part_Keys(state.Rows(), bucket, rule_);
    }
    bucket_rows_[bucket] = std::move(state.Rows());
    bucket_numbers_[bucket] = std::move(state.Numbers());
    state.Rows().clear();
    state.Numbers().clear();
  }

  void Finish(Parallel_Result& result) {
    result.Row_Parts = std::move(bucket_rows_);
    if (!options_.Unsorted && !options_.Numbers_Only) result.Part_Keys = std::move(bucket_keys_);
    std::size_t total = 0;
    for (const TNS_Vectors& part : bucket_numbers_) total += part.size();
    result.Numbers.reserve(total);
    for (TNS_Vectors& part : bucket_numbers_) {
      std::move(part.begin(), part.end(), std::back_inserter(result.Numbers));
    }
    result.Considered = 0;
    result.Invalid_Count = 0;
    for (std::size_t w = 0; w < states_.size(); ++w) {
      result.Considered += states_[w]->Considered();
      result.Invalid_Count += contexts_[w]->Response.Invalid_Count;
    }
  }

 private:
  Client_Context_R& ctx_;
  const Parsed_Search_Key& key_;
  const Sort_Spec_Vectors& rule_;
  Selection_Options options_;
  std::vector<std::unique_ptr<Client_Context_R>> contexts_;
  std::vector<std::unique_ptr<Selection_State>> states_;
  std::vector<Selected_Tickets_Vectors> bucket_rows_;
  std::vector<TNS_Vectors> bucket_numbers_;
  std::vector<Keyed_Places> bucket_keys_;
};

}  // namespace

bool Select_In_Parallel(Client_Context_R& ctx, const Parsed_Search_Key& key,
                        const Sort_Spec_Vectors& rule, const Selection_Options& options,
                        Parallel_Result& result) {
  if (ctx.Message_Handler && ctx.Message_Handler->Level() >= Message_Level::VERBOSE) return false;
  if (!selection_cache::Is_Running(ctx)) return false;
  Selection_Sink sink(ctx, key, rule, options);
  if (!ctx.Search_Cache->Stream(ctx, sink)) return false;
  sink.Finish(result);
  return true;
}

}  // namespace tw::ticket_selection
