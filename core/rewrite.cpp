/*
 * Writes text through C stdio, leaving standard output to its buffer while the error functions
 * flush on each call.
 */
#include "core/rewrite.hpp"

#include <cstdio>

#include "core/errors.hpp"

namespace tw::rewrite {

// The length comes from the view, so null bytes are written too and no terminator is needed.
void Put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void Put_Line(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
}

void New_Line(int n) {
  if (n < 1) throw Range_Error("New_Line: count below 1");
  for (int i = 0; i < n; ++i) std::fputc('\n', stdout);
}

void Put_Error(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void Put_Line_Error(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Flush() { std::fflush(stdout); }

}  // namespace tw::rewrite
