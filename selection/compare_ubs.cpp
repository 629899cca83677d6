/*
 * Lower-cases a value and compares it with a pattern under one match mode. Compare_UBS makes the
 * lowered copy and compare_lowered decides; the pattern is used as given, so one with capitals
 * would miss.
 */
#include "selection/compare_ubs.hpp"

#include <array>
#include <string>

#include "core/build.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"

namespace tw {

namespace {

// Indexed by the numeric value of Search_Match, so the order here must follow its enumerators.
constexpr std::array<std::string_view, 6> k_match_names = {"SUBSTRING", "EXACT", "PREFIX",
                                                           "GTE",       "LTE",   "UNSET"};

bool compare_lowered(Search_Match match, std::string_view pattern, std::string_view v) {
  switch (match) {
    case Search_Match::SUBSTRING:
    case Search_Match::PREFIX: {
      if (pattern.empty()) throw Constraint_Error("Can't search for an empty pattern (ERR660)");
      // The first position serves both modes: pattern ab in xab is found at 1, which is true for
      // SUBSTRING and false for PREFIX.
      std::size_t at = v.find(pattern);
      return match == Search_Match::SUBSTRING ? at != std::string_view::npos : at == 0;
    }
    // An empty pattern is allowed here and equals only an empty value.
    case Search_Match::EXACT:
      return v == pattern;
    // std::string_view compares with char_traits<char>, which orders bytes as
    // unsigned values.
    case Search_Match::GTE:
      return v.compare(pattern) >= 0;
    case Search_Match::LTE:
      return v.compare(pattern) <= 0;
    case Search_Match::UNSET:
      break;
  }
  throw Program_Error("Shouldn't be here!  This is a bug (ERR041)");
}

}  // namespace

std::string_view Search_Match_Name(Search_Match match) {
  return k_match_names[static_cast<std::size_t>(match)];
}

bool Compare_UBS(Search_Match match, std::string_view pattern, std::string_view value) {
  const std::string v = misc::To_Lower(value);
  const bool result = compare_lowered(match, pattern, v);
  if constexpr (build::Debug_Selection) {
    rewrite::Put_Line_Error("Compare_UBS: SM=" + std::string(Search_Match_Name(match)) +
                            ", Pattern=" + std::string(pattern) + ", Value=" + std::string(value) +
                            ", returning " + (result ? "TRUE" : "FALSE"));
  }
  return result;
}

}  // namespace tw
