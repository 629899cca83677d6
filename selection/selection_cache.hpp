// Which search cache the read-side operations of this process use: the
// process's one cache (search_cache::Cache()), unless a test has put another
// in its place for the life of a Scoped_Selection_Cache. The operations ask
// Selection_Cache() every time, so a substitute takes effect at once.
//
// The look-up of related tickets (ticket_relations) asks the same cache.
//
// The substitute pointer is an atomic: any thread may read it; tests set it
// only while no operation runs.
#pragma once

#include "selection/cache/search_cache.hpp"

namespace tw::selection_cache {

// The cache in use: the substitute when one is set, else the process's cache.
search_cache::Cache_T& Selection_Cache();

// For tests: Cache is the one Selection_Cache() returns until this object
// goes; then the previous one is restored. Not nestable across threads.
class Scoped_Selection_Cache {
 public:
  explicit Scoped_Selection_Cache(search_cache::Cache_T& cache);
  ~Scoped_Selection_Cache();
  Scoped_Selection_Cache(const Scoped_Selection_Cache&) = delete;
  Scoped_Selection_Cache& operator=(const Scoped_Selection_Cache&) = delete;

 private:
  search_cache::Cache_T* previous_;
};

}  // namespace tw::selection_cache
