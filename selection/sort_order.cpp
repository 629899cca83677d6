#include "selection/sort_order.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/work_slices.hpp"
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

}  // namespace

UBS Row_Sort_Key(const Sort_Spec_Vectors& rule, const UBS_Vectors& texts, const TNS& number) {
  UBS key;
  for (std::size_t i = 0; i < rule.size(); ++i) append_part(key, texts[i], rule[i].INVERTED);
  append_part(key, ticket_number_sort_text(number), false);
  append_part(key, number.str(), false);
  return key;
}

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

namespace {

// Big-endian, zeros after a shorter key: orders like the bytes.
std::uint64_t key_prefix(std::string_view key) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  }
  return prefix;
}

bool key_before(const Keyed_Place& a, const Keyed_Place& b) {
  if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
  if (const int c = a.Key.compare(b.Key); c != 0) return c < 0;
  if (a.Place.Part != b.Place.Part) return a.Place.Part < b.Place.Part;
  return a.Place.Index < b.Place.Index;
}

}  // namespace

Keyed_Places Sorted_Part_Keys(const Selected_Tickets_Vectors& rows, std::size_t part,
                              const Sort_Spec_Vectors& rule) {
  Keyed_Places keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys.push_back({Row_Sort_Key(rule, rows[i].SORT_VALUES, rows[i].TH.T.NUMBER), 0, {part, i}});
  }
  Sort_Keys(keys);
  return keys;
}

void Sort_Keys(Keyed_Places& keys) {
  for (Keyed_Place& k : keys) k.Prefix = key_prefix(k.Key);
  // Rows often come in the rule's order already (a visit goes by number);
  // no two keys compare equal, so the order is the same either way.
  if (!std::is_sorted(keys.begin(), keys.end(), key_before)) {
    std::sort(keys.begin(), keys.end(), key_before);
  }
}

namespace {

// Merges [Begin[p], End[p]) of every part into Out, front to back.
void merge_ranges(const std::vector<Keyed_Places>& parts, const std::vector<std::size_t>& begin,
                  const std::vector<std::size_t>& end, Row_Place* out) {
  struct Cursor {
    const Keyed_Places* keys;
    std::size_t next;
    std::size_t end;
  };
  const auto after = [](const Cursor& a, const Cursor& b) {
    return key_before((*b.keys)[b.next], (*a.keys)[a.next]);
  };
  std::vector<Cursor> heap;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (begin[p] < end[p]) heap.push_back({&parts[p], begin[p], end[p]});
  }
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Cursor& c = heap.back();
    *out++ = (*c.keys)[c.next].Place;
    if (++c.next < c.end) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
}

}  // namespace

Row_Places Merge_Sorted_Keys(const std::vector<Keyed_Places>& parts) {
  std::size_t total = 0;
  const Keyed_Places* largest = nullptr;
  for (const Keyed_Places& keys : parts) {
    total += keys.size();
    if (largest == nullptr || keys.size() > largest->size()) largest = &keys;
  }
  Row_Places places(total);
  // Long merges are cut into slices at keys of the largest part, each slice
  // merged on a thread of its own into its own stretch of the result.
  const std::size_t slices = parts.size() < 2 ? 1 : work_slices::Slice_Count(total, 16384);
  std::vector<std::vector<std::size_t>> bounds(slices + 1, std::vector<std::size_t>(parts.size()));
  for (std::size_t p = 0; p < parts.size(); ++p) bounds[slices][p] = parts[p].size();
  for (std::size_t s = 1; s < slices; ++s) {
    const Keyed_Place& splitter = (*largest)[work_slices::Slice_Begin(largest->size(), slices, s)];
    for (std::size_t p = 0; p < parts.size(); ++p) {
      bounds[s][p] = static_cast<std::size_t>(
          std::lower_bound(parts[p].begin(), parts[p].end(), splitter, key_before) -
          parts[p].begin());
    }
  }
  std::vector<std::size_t> first(slices + 1, 0);
  for (std::size_t s = 1; s <= slices; ++s) {
    for (const std::size_t bound : bounds[s]) first[s] += bound;
  }
  work_slices::Run(slices, [&](std::size_t s) {
    merge_ranges(parts, bounds[s], bounds[s + 1], places.data() + first[s]);
  });
  return places;
}

Row_Places Sorted_Places(const std::vector<Selected_Tickets_Vectors>& parts,
                         const Sort_Spec_Vectors& rule) {
  std::vector<Keyed_Places> keys;
  keys.reserve(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p)
    keys.push_back(Sorted_Part_Keys(parts[p], p, rule));
  return Merge_Sorted_Keys(keys);
}

}  // namespace tw
