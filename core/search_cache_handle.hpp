// The handle through which a context reaches its program's search cache.
//
// The cache itself (search_cache::Cache_T, selection/cache/search_cache.hpp)
// belongs to a higher layer; here it is only named, so that a context can
// hold it without this layer depending on that one. A handle is shared
// ownership: the cache lives as long as its last holder.
//
// Who holds one: a program makes its one cache where it starts (the
// command-line mains; the web servers at start-up) and gives each context it
// makes a copy of the handle; the web request contexts take the server
// context's, the worker contexts of a selection their caller's
// (Copy_For_Worker). The cache's own private contexts hold none. Every use of
// the cache goes through the handle of the context in hand; a context without
// one works as in a program that never asked for a cache
// (selection/selection_cache.hpp).
//
// Threads: the cache is a monitor (readers share it, changes take it alone),
// so the contexts of any number of threads may hold the same handle; copying
// and dropping a handle is safe from any thread.
#pragma once

#include <memory>

namespace tw {

namespace search_cache {
class Cache_T;
}  // namespace search_cache

using Search_Cache_Handle = std::shared_ptr<search_cache::Cache_T>;

}  // namespace tw
