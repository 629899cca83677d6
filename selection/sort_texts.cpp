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

constexpr int k_run_width = 9;

bool Is_Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits written so that runs compare by value: leading
// zeros dropped, then nine digits wide; a longer number behind ':' (after
// every digit) and its length nine digits wide.
UBS Digit_Run_Text(std::string_view run) {
  const std::size_t first = run.find_first_not_of('0');
  const std::string_view digits = first == std::string_view::npos ? "0" : run.substr(first);
  if (digits.size() <= static_cast<std::size_t>(k_run_width)) {
    return misc::Pad(digits, k_run_width, true, '0');
  }
  return ':' + misc::Pad(std::to_string(digits.size()), k_run_width, true, '0') + UBS(digits);
}

// The value of the first property with Key, or nothing.
const OLS* Find_Value(const Ticket& ticket, const OLS& key) {
  for (const Property& p : ticket.PROPERTIES) {
    if (p.KEY == key) return &p.VALUE;
  }
  return nullptr;
}

UBS Date_Text(const Ticket& ticket, const OLS& key) {
  const OLS* value = Find_Value(ticket, key);
  return value ? value->str() : Far_Future_Date.str();
}

UBS PKV_Text(const Silo_Config& config, const OLS& key, const Ticket& working) {
  int position = 0;
  const OLS* value = Find_Value(working, key);
  const auto list = config.vrules_pkv_values.find(key);
  if (value && list != config.vrules_pkv_values.end()) {
    for (std::size_t i = 0; i < list->second.size(); ++i) {
      if (list->second[i] == *value) {
        position = static_cast<int>(i) + 1;
        break;
      }
    }
  }
  return misc::Pad(std::to_string(position), 4, true, '0');
}

UBS Numeric_Text(const OLS& key, const Ticket& working) {
  const OLS* value = Find_Value(working, key);
  return Numeric_Sort_Text(value ? Integer_32_Value(value->str()).value_or(0) : 0);
}

}  // namespace

OLS Sort_Date_Value(const Ticket& ticket) {
  OLS result = Far_Future_Date;
  for (const OLS* key : {&k_deadline, &k_scheduled, &k_review}) {
    const OLS* value = Find_Value(ticket, *key);
    if (value && *value < result) result = *value;
  }
  return result;
}

UBS Numeric_Sort_Text(std::int32_t value) {
  const std::int64_t shifted = static_cast<std::int64_t>(value) + (std::int64_t{1} << 31);
  return misc::Pad(std::to_string(shifted), 10, true, '0');
}

UBS Natural_Order_Text(std::string_view value) {
  enum class State { START, GAP, WORD, NUMBER };
  State state = State::START;
  UBS result;
  UBS number;
  for (const char c : value) {
    if (Is_Letter(c) || Is_Digit(c)) {
      if (state == State::GAP) result += ' ';
      if (state == State::NUMBER && Is_Letter(c)) {
        result += number;
        number.clear();
        state = State::WORD;
      }
      if (state == State::WORD) {
        result += c;
      } else if (state == State::NUMBER || Is_Digit(c)) {
        number += c;
        state = State::NUMBER;
      } else {
        result += c;
        state = State::WORD;
      }
    } else if (state == State::WORD) {
      state = State::GAP;
    } else if (state == State::NUMBER) {
      result += Digit_Run_Text(number);
      number.clear();
      state = State::GAP;
    }
  }
  if (state == State::NUMBER) result += Digit_Run_Text(number);
  return result;
}

UBS Ticket_Number_Sort_Text(const TNS& number) {
  const std::string& text = number.str();
  UBS result;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!Is_Digit(text[i])) {
      result += text[i++];
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && Is_Digit(text[i])) ++i;
    result += Digit_Run_Text(std::string_view(text).substr(start, i - start));
  }
  return result;
}

UBS Sort_Text(const Sort_Spec& spec, const Silo_Config& config, const Ticket& working,
              const Ticket& styled, const History_Item& first, const History_Item& last) {
  switch (spec.SELECTOR) {
    case Sort_Selector::N_NUMBER:
      return Ticket_Number_Sort_Text(styled.NUMBER);
    case Sort_Selector::T_TITLE:
      return styled.TITLE.str();
    case Sort_Selector::S_STATUS:
      return UBS(1, k_status_digits[static_cast<std::size_t>(styled.STATUS)]);
    case Sort_Selector::D_DEADLINE:
      return Date_Text(styled, k_deadline);
    case Sort_Selector::H_SCHEDULED:
      return Date_Text(styled, k_scheduled);
    case Sort_Selector::R_REVIEW:
      return Date_Text(styled, k_review);
    case Sort_Selector::F_FIRST_HISTORY:
      return first.TIMESTAMP_8601;
    case Sort_Selector::L_LAST_HISTORY:
      return last.TIMESTAMP_8601;
    case Sort_Selector::E_EARLIEST:
      return Sort_Date_Value(styled).str();
    case Sort_Selector::V_PKV:
      return PKV_Text(config, spec.KEY, working);
    case Sort_Selector::U_NUMERIC:
      return Numeric_Text(spec.KEY, working);
    case Sort_Selector::P_STRING: {
      const OLS* value = Find_Value(working, spec.KEY);
      return value ? misc::To_Lower(value->str()) : UBS();
    }
    case Sort_Selector::M_MULTI: {
      const OLS* value = Find_Value(working, spec.KEY);
      return value ? Natural_Order_Text(value->str()) : UBS();
    }
  }
  return UBS();
}

UBS_Vectors Sort_Texts(const Sort_Spec_Vectors& rule, const Silo_Config& config,
                       const Ticket& working, const Ticket& styled, const History_Item& first,
                       const History_Item& last) {
  UBS_Vectors texts;
  texts.reserve(rule.size());
  for (const Sort_Spec& spec : rule) {
    texts.push_back(Sort_Text(spec, config, working, styled, first, last));
  }
  return texts;
}

}  // namespace tw
