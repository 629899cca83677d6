#include "selection/selection_cache.hpp"

#include <atomic>

#include "tickets/ticket_relations.hpp"

namespace tw::selection_cache {

namespace {

std::atomic<search_cache::Cache_T*>& substitute() {
  static std::atomic<search_cache::Cache_T*> cache{nullptr};
  return cache;
}

bool lookup_running() { return Selection_Cache().Is_Cache_Running(); }

bool lookup_find_light(const TNS& number, Ticket& item) {
  return Selection_Cache().Find_Light(number, item);
}

bool lookup_find(Context_Base_R& ctx, const TNS& number, Ticket& item) {
  return Selection_Cache().Find(ctx, number, item);
}

}  // namespace

search_cache::Cache_T& Selection_Cache() {
  search_cache::Cache_T* cache = substitute().load();
  return cache != nullptr ? *cache : search_cache::Cache();
}

Scoped_Selection_Cache::Scoped_Selection_Cache(search_cache::Cache_T& cache)
    : previous_(substitute().exchange(&cache)) {
  ticket_relations::Set_Cache_Lookup({lookup_running, lookup_find_light, lookup_find});
}

Scoped_Selection_Cache::~Scoped_Selection_Cache() {
  substitute().store(previous_);
  ticket_relations::Set_Cache_Lookup({});
}

}  // namespace tw::selection_cache
