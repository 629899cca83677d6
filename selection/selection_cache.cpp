#include "selection/selection_cache.hpp"

#include <atomic>

namespace tw::selection_cache {

namespace {

std::atomic<search_cache::Cache_T*>& substitute() {
  static std::atomic<search_cache::Cache_T*> cache{nullptr};
  return cache;
}

}  // namespace

search_cache::Cache_T& Selection_Cache() {
  search_cache::Cache_T* cache = substitute().load();
  return cache != nullptr ? *cache : search_cache::Cache();
}

Scoped_Selection_Cache::Scoped_Selection_Cache(search_cache::Cache_T& cache)
    : previous_(substitute().exchange(&cache)) {}

Scoped_Selection_Cache::~Scoped_Selection_Cache() { substitute().store(previous_); }

}  // namespace tw::selection_cache
