// Small texts of the search cache's messages, shared by its source files.
#pragma once

#include <string>

namespace tw::search_cache {

// " <n>": a count or bucket number as the cache's messages put it, after
// one blank. Built by appending: GCC 12 warns falsely (-Wrestrict) about
// " " + text in optimised builds.
inline std::string image(long long n) {
  std::string text = " ";
  text += std::to_string(n);
  return text;
}

}  // namespace tw::search_cache
