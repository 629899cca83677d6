/*
 * Writes a ticket's value for each key of a sort rule as a text whose byte order is the order
 * wanted. sort_texts walks the rule, and sort_text picks by selector which ticket or history item
 * to read and whether the value is copied, ranked or padded to a fixed width. A missing property
 * gets a fallback text, so there is one text for each key. INVERTED is not applied here; the code
 * that compares the texts reverses them.
 */
#include "selection/sort_texts.hpp"

#include <array>
#include <string>

#include "core/misc.hpp"
#include "selection/integer_value.hpp"

namespace tw {

namespace {

const OLS k_deadline = To_OLS("Deadline");
const OLS k_scheduled = To_OLS("Scheduled");
const OLS k_review = To_OLS("Review");

// The sort digit of each status, indexed by Status: the closed statuses in
// the order Done, Cancelled, Duplicate, Merged, Abandoned.
constexpr std::array<char, Status_Count> k_status_digits = {'0', '1', '2', '3', '4',
                                                            '5', '8', '7', '6'};

// Serves both as the width of a short run and as the width of the length field of a longer one.
constexpr int k_run_width = 9;

// ASCII ranges only: the bytes of other UTF-8 letters count as neither letter nor digit and so
// split words in natural_order_text.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits written so that runs compare by value, appended to
// Out: leading zeros dropped, then nine digits wide; a longer number behind
// ':' (after every digit) and its length nine digits wide.
void append_digit_run(UBS& out, std::string_view run) {
  // A run of zeros alone has no such place and is kept as a single 0. "007" and "7" both become
  // "000000007", so this text alone does not tell them apart.
  const std::size_t first = run.find_first_not_of('0');
  const std::string_view digits = first == std::string_view::npos ? "0" : run.substr(first);
  if (digits.size() <= static_cast<std::size_t>(k_run_width)) {
    out.append(k_run_width - digits.size(), '0');
    out += digits;
    return;
  }
  // Between longer runs the length decides first, then the digits: 1234567890 becomes
  // ":0000000101234567890".
  out += ':';
  out += misc::Pad(std::to_string(digits.size()), k_run_width, true, '0');
  out += digits;
}

// The value of the first property with Key, or nothing.
const OLS* find_value(const Ticket& ticket, const OLS& key) {
  // The result points into the ticket and is good only while its properties stay unchanged.
  for (const Property& p : ticket.PROPERTIES) {
    if (p.KEY == key) return &p.VALUE;
  }
  return nullptr;
}

UBS date_text(const Ticket& ticket, const OLS& key) {
  const OLS* value = find_value(ticket, key);
  // Tickets without the date come after those with an earlier one, or before them when the key is
  // inverted.
  return value ? value->str() : Far_Future_Date.str();
}

UBS pkv_text(const Silo_Config& config, const OLS& key, const Ticket& working) {
  // Stays 0 when the property is missing, its value is not listed or the key has no list, so such
  // tickets sort before the listed values.
  int position = 0;
  const OLS* value = find_value(working, key);
  const auto list = config.vrules_pkv_values.find(key);
  if (value && list != config.vrules_pkv_values.end()) {
    for (std::size_t i = 0; i < list->second.size(); ++i) {
      if (list->second[i] == *value) {
        // For a value listed twice the earlier place counts; the second entry of a list gives
        // "0002". Four digits keep the order for up to 9999 entries.
        position = static_cast<int>(i) + 1;
        break;
      }
    }
  }
  return misc::Pad(std::to_string(position), 4, true, '0');
}

UBS numeric_text(const OLS& key, const Ticket& working) {
  const OLS* value = find_value(working, key);
  // A missing property or one that yields no number counts as 0, so it sorts among real zeros and
  // after negative values.
  return numeric_sort_text(value ? integer_32_value(value->str()).value_or(0) : 0);
}

}  // namespace

OLS Sort_Date_Value(const Ticket& ticket) {
  OLS result = Far_Future_Date;
  for (const OLS* key : {&k_deadline, &k_scheduled, &k_review}) {
    const OLS* value = find_value(ticket, *key);
    if (value && *value < result) result = *value;
  }
  return result;
}

UBS numeric_sort_text(std::int32_t value) {
  // Widened to 64 bits first, since adding 2**31 would overflow 32 bits. -1 becomes "2147483647"
  // and 0 becomes "2147483648", while the lowest value becomes ten zeros.
  const std::int64_t shifted = static_cast<std::int64_t>(value) + (std::int64_t{1} << 31);
  return misc::Pad(std::to_string(shifted), 10, true, '0');
}

UBS natural_order_text(std::string_view value) {
  enum class State { START, GAP, WORD, NUMBER };
  State state = State::START;
  UBS result;
  UBS number;
  for (const char c : value) {
    if (is_letter(c) || is_digit(c)) {
      // The blank is written only when the next word or number begins, so separators at either end
      // leave none.
      if (state == State::GAP) result += ' ';
      if (state == State::NUMBER && is_letter(c)) {
        // A letter right after digits makes them part of a word, copied as written: "10b" stays
        // "10b", whereas "10 b" gives "000000010 b".
        result += number;
        number.clear();
        state = State::WORD;
      }
      if (state == State::WORD) {
        // Digits inside a word are not padded, so "v10" sorts before "v9". Letter case is kept
        // too.
        result += c;
      } else if (state == State::NUMBER || is_digit(c)) {
        number += c;
        state = State::NUMBER;
      } else {
        result += c;
        state = State::WORD;
      }
    } else if (state == State::WORD) {
      state = State::GAP;
    } else if (state == State::NUMBER) {
      append_digit_run(result, number);
      number.clear();
      state = State::GAP;
    }
  }
  // A number at the very end has no separator after it to write it out.
  if (state == State::NUMBER) append_digit_run(result, number);
  return result;
}

UBS ticket_number_sort_text(const TNS& number) {
  const std::string& text = number.str();
  UBS result;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      result += text[i++];
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // "T9" gives "T000000009" and "T10" gives "T000000010". Row_Sort_Key adds the number as
    // written after this text, which settles "T9" against "T09".
    append_digit_run(result, std::string_view(text).substr(start, i - start));
  }
  return result;
}

UBS sort_text(const Sort_Spec& spec, const Silo_Config& config, const Ticket& working,
              const Ticket& styled, const History_Item& first, const History_Item& last) {
  switch (spec.SELECTOR) {
    case Sort_Selector::N_NUMBER:
      return ticket_number_sort_text(styled.NUMBER);
    case Sort_Selector::T_TITLE:
      return styled.TITLE.str();
    case Sort_Selector::S_STATUS:
      // The table follows the order of Status, so a new status needs its digit at the matching
      // place; an entry left out would be a zero byte and sort first.
      return UBS(1, k_status_digits[static_cast<std::size_t>(styled.STATUS)]);
    case Sort_Selector::D_DEADLINE:
      return date_text(styled, k_deadline);
    case Sort_Selector::H_SCHEDULED:
      return date_text(styled, k_scheduled);
    case Sort_Selector::R_REVIEW:
      return date_text(styled, k_review);
    case Sort_Selector::F_FIRST_HISTORY:
      return first.TIMESTAMP_8601;
    case Sort_Selector::L_LAST_HISTORY:
      return last.TIMESTAMP_8601;
    case Sort_Selector::E_EARLIEST:
      return Sort_Date_Value(styled).str();
    case Sort_Selector::V_PKV:
      return pkv_text(config, spec.KEY, working);
    case Sort_Selector::U_NUMERIC:
      return numeric_text(spec.KEY, working);
    case Sort_Selector::P_STRING: {
      const OLS* value = find_value(working, spec.KEY);
      // Lower-cased so that letter case does not affect the order; a ticket without the property
      // gets an empty text, which sorts before all others.
      return value ? misc::To_Lower(value->str()) : UBS();
    }
    case Sort_Selector::M_MULTI: {
      const OLS* value = find_value(working, spec.KEY);
      return value ? natural_order_text(value->str()) : UBS();
    }
  }
  return UBS();
}

UBS_Vectors sort_texts(const Sort_Spec_Vectors& rule, const Silo_Config& config,
                       const Ticket& working, const Ticket& styled, const History_Item& first,
                       const History_Item& last) {
  UBS_Vectors texts;
  texts.reserve(rule.size());
  for (const Sort_Spec& spec : rule) {
    // Row_Sort_Key and Compare_Sort_Values match texts to keys by index, so each key must add
    // exactly one text, even an empty one.
    texts.push_back(sort_text(spec, config, working, styled, first, last));
  }
  return texts;
}

}  // namespace tw
