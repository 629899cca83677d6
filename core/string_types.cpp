/*
 * Cleans raw bytes into the text types, then compares, orders and looks up the results. To_TNS and
 * To_OLS first test whether the input is already in its final form and copy it whole; only other
 * input is rebuilt byte by byte. The clean-text table, the rebuild and the tests for an empty
 * result all rest on kept_by_ols, so a change there changes what an OLS may hold everywhere at
 * once.
 */
#include "core/string_types.hpp"

#include <algorithm>
#include <array>

#include "core/errors.hpp"

namespace tw {

namespace {

// Lower-cases one byte read as Latin-1 by adding 0x20, so 0xC0 becomes 0xE0. 0xD7 is the
// multiplication sign, which has no lower case.
unsigned char fold(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

}  // namespace

namespace {

// The gap between the ranges is 0x60, the back-quote. The blank is left out because To_OLS has to
// merge and trim blanks separately.
constexpr bool kept_by_ols(unsigned char c) {
  return (c >= 0x21 && c <= 0x5F) || (c >= 0x61 && c <= 0x7E);
}

// The characters of a clean one-line text: the kept ones and the blank.
constexpr std::array<bool, 256> k_clean_ols_chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] = c == ' ' || kept_by_ols(static_cast<unsigned char>(c));
  }
  return table;
}();

// True when To_TNS would return S unchanged: not empty, only 0-9 and A-Z.
bool is_clean_tns(std::string_view s) {
  for (const unsigned char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return !s.empty();
}

// True when S could be the text of an OLS: kept characters and single
// blanks, also at either end.
bool is_ols_text(std::string_view s) {
  for (const unsigned char c : s) {
    if (!k_clean_ols_chars[c]) return false;
  }
  return s.find("  ") == std::string_view::npos;
}

// True when To_OLS would return S unchanged: an OLS text with a kept
// character at either end.
bool is_clean_ols(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  return is_ols_text(s);
}

}  // namespace

TNS To_TNS(std::string_view s) {
  // Texts read back from files are mostly clean already: one copy, no rebuild.
  if (is_clean_tns(s)) return TNS(std::string(s));
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Letters are raised before the test, so "ab-12" gives "AB12"; other bytes are dropped without
    // an error unless nothing remains.
    if (c >= 'a' && c <= 'z') c -= 0x20;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.push_back(static_cast<char>(c));
  }
  if (out.empty()) throw Program_Error("Empty TNS type is not allowed (ERR096)");
  return TNS(std::move(out));
}

TNS To_TNS(const OLS& s) { return To_TNS(s.str()); }

OLS To_OLS(std::string_view s) {
  if (is_clean_ols(s)) return OLS(std::string(s));
  // Only blanks are trimmed, not tabs: a tab followed by "a" therefore comes out as a blank and
  // "a".
  std::size_t first = s.find_first_not_of(' ');
  std::size_t last = s.find_last_not_of(' ');
  s = first == std::string_view::npos ? std::string_view() : s.substr(first, last - first + 1);
  std::string out;
  out.reserve(s.size());
  // A dropped character leaves this flag alone, so the blanks on both sides of one still merge
  // into a single blank.
  bool last_blank = false;
  for (unsigned char c : s) {
    if (kept_by_ols(c)) {
      out.push_back(static_cast<char>(c));
      last_blank = false;
    } else if (c == ' ' || c == '\t') {
      if (!last_blank) out.push_back(' ');
      last_blank = true;
    }
  }
  if (out.empty()) throw Program_Error("Empty OLS type is not allowed (ERR097)");
  return OLS(std::move(out));
}

// A TNS holds only characters that an OLS keeps, so its text is taken over without cleaning, and
// an empty one gives an empty OLS.
OLS To_OLS(const TNS& s) { return OLS(s.str()); }

void Assign_OLS(OLS& target, std::string_view s) {
  if (is_clean_ols(s)) {
    target.text_.assign(s);
  } else if (std::any_of(s.begin(), s.end(), [](unsigned char c) { return kept_by_ols(c); })) {
    target = To_OLS(s);
  } else {
    target.text_.clear();
  }
}

void Assign_Clean_OLS(OLS& target, std::string_view s) { target.text_.assign(s); }

void Assign_Stored_OLS(OLS& target, std::string_view s) {
  if (is_ols_text(s)) {
    target.text_.assign(s);
  } else {
    Assign_OLS(target, s);
  }
}

void Assign_MLS(MLS& target, std::string_view s) { target.text_.assign(s); }

bool OLS_Keeps_Any(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return kept_by_ols(c); });
}

MLS To_MLS(std::string_view s) { return MLS(std::string(s)); }

bool operator==(const OLS& a, const OLS& b) {
  // fold maps one byte to one byte, so texts of different length cannot be equal.
  if (a.text_.size() != b.text_.size()) return false;
  for (std::size_t i = 0; i < a.text_.size(); ++i) {
    if (fold(a.text_[i]) != fold(b.text_[i])) return false;
  }
  return true;
}

std::weak_ordering operator<=>(const OLS& a, const OLS& b) {
  std::size_t n = std::min(a.text_.size(), b.text_.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = fold(a.text_[i]);
    unsigned char y = fold(b.text_[i]);
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // When one text is the start of the other, the shorter sorts first: "ab" comes before "ABC".
  // Equivalence here matches operator==, so maps and Contains agree on which keys are the same.
  return a.text_.size() <=> b.text_.size();
}

void Insert(OLS_OLS_Vectors_Maps& map, const OLS& key, const OLS_Vectors& value) {
  // emplace leaves the map as it was when the key exists, so the old value survives the error.
  // "Tag" and "TAG" are the same key.
  if (!map.emplace(key, value).second) {
    throw Constraint_Error("OLS_OLS_Vectors_Maps.Insert: key already in map");
  }
}

void Insert(TNS_UBS_Maps& map, const TNS& key, const UBS& value) {
  if (!map.emplace(key, value).second) {
    throw Constraint_Error("TNS_UBS_Maps.Insert: key already in map");
  }
}

bool Contains(const OLS_Vectors& vector, const OLS& item) {
  return std::find(vector.begin(), vector.end(), item) != vector.end();
}
bool Contains(const UBS_Vectors& vector, const UBS& item) {
  return std::find(vector.begin(), vector.end(), item) != vector.end();
}
bool Contains(const TNS_Vectors& vector, const TNS& item) {
  return std::find(vector.begin(), vector.end(), item) != vector.end();
}

}  // namespace tw
