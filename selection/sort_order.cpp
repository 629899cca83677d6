#include "selection/sort_order.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "selection/sort_texts.hpp"

namespace tw {

namespace {

// Negative when Left sorts before Right under Rule, positive when after, 0
// when equal on every key.
int compare_keys(const Sort_Spec_Vectors& rule, const Selected_Ticket& left,
                 const Selected_Ticket& right) {
  for (std::size_t i = 0; i < rule.size(); ++i) {
    const int c = left.SORT_VALUES[i].compare(right.SORT_VALUES[i]);
    if (c != 0) {
      const int order = c < 0 ? -1 : 1;
      return rule[i].INVERTED ? -order : order;
    }
  }
  return 0;
}

// Appends Text so that whole keys built of such parts compare, byte by byte,
// like the parts one after the other: a zero byte becomes 0x00 0xFF and the
// part ends with 0x00 0x01, so no part is a prefix of another. An inverted
// part has every byte complemented, which reverses its order.
void append_part(UBS& key, std::string_view text, bool inverted) {
  const unsigned char mask = inverted ? 0xFF : 0x00;
  auto put = [&](unsigned char c) { key.push_back(static_cast<char>(c ^ mask)); };
  for (const char c : text) {
    put(static_cast<unsigned char>(c));
    if (c == '\0') put(0xFF);
  }
  put(0x00);
  put(0x01);
}

// One text that orders a row like the sort: its sort texts under the rule,
// then its ticket number by value, then its ticket number as written.
UBS row_sort_key(const Sort_Spec_Vectors& rule, const Selected_Ticket& row) {
  UBS key;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    append_part(key, row.SORT_VALUES[i], rule[i].INVERTED);
  }
  append_part(key, ticket_number_sort_text(row.TH.T.NUMBER), false);
  append_part(key, row.TH.T.NUMBER.str(), false);
  return key;
}

}  // namespace

bool Compare_Sort_Values(const Sort_Spec_Vectors& rule, const Selected_Ticket& left,
                         const Selected_Ticket& right) {
  return compare_keys(rule, left, right) < 0;
}

void sort_selection(Selected_Tickets_Vectors& rows, const Sort_Spec_Vectors& rule) {
  if (rows.size() < 2) return;
  std::vector<Selected_Tickets_Vectors> parts(1);
  parts[0] = std::move(rows);
  const Row_Places places = Sorted_Places(parts, rule);
  rows.clear();
  rows.reserve(places.size());
  for (const Row_Place& p : places) rows.push_back(std::move(parts[0][p.Index]));
}

Row_Places Sorted_Places(const std::vector<Selected_Tickets_Vectors>& parts,
                         const Sort_Spec_Vectors& rule) {
  struct Placed_Key {
    UBS key;
    Row_Place place;
  };
  std::vector<Placed_Key> keys;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  keys.reserve(total);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (std::size_t i = 0; i < parts[p].size(); ++i) {
      keys.push_back({row_sort_key(rule, parts[p][i]), {p, i}});
    }
  }
  std::sort(keys.begin(), keys.end(), [](const Placed_Key& a, const Placed_Key& b) {
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    if (a.place.Part != b.place.Part) return a.place.Part < b.place.Part;
    return a.place.Index < b.place.Index;
  });
  Row_Places places;
  places.reserve(keys.size());
  for (const Placed_Key& k : keys) places.push_back(k.place);
  return places;
}

}  // namespace tw
