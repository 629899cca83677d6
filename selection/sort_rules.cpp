/*
 * Turns the text of a sort rule into keys in a single scan from left to right. The loop in parse
 * looks at one letter, take_selector fills the key being built, and a custom letter moves the
 * index on to its closing colon, so either kind of key ends with the index on its last character.
 * A syntax error leaves through fail, which sends its message before it throws.
 */
#include "selection/sort_rules.hpp"

#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"

namespace tw {

namespace {

std::optional<Sort_Selector> simple_selector(char c) {
  switch (c) {
    case 'd':
      return Sort_Selector::D_DEADLINE;
    case 'e':
      return Sort_Selector::E_EARLIEST;
    case 'f':
      return Sort_Selector::F_FIRST_HISTORY;
    case 'h':
      return Sort_Selector::H_SCHEDULED;
    case 'l':
      return Sort_Selector::L_LAST_HISTORY;
    case 'n':
      return Sort_Selector::N_NUMBER;
    case 'r':
      return Sort_Selector::R_REVIEW;
    case 's':
      return Sort_Selector::S_STATUS;
    case 't':
      return Sort_Selector::T_TITLE;
    default:
      return std::nullopt;
  }
}

// M_MULTI only when Allow_Multi: an inverted m is refused.
std::optional<Sort_Selector> custom_selector(char c, bool allow_multi) {
  switch (c) {
    case 'p':
      return Sort_Selector::P_STRING;
    case 'u':
      return Sort_Selector::U_NUMERIC;
    case 'v':
      return Sort_Selector::V_PKV;
    case 'm':
      // Without Allow_Multi the letter gives nothing, so "!mkey:" ends in parse with the same
      // ERR141 as an unknown letter.
      if (allow_multi) return Sort_Selector::M_MULTI;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The state of one parse: the lower-cased rule, the index and the key being
// built.
class Sort_Rule_Parser {
 public:
  Sort_Rule_Parser(Context_Base_R& ctx, std::string_view rule)
      : ctx_(ctx), rule_(misc::To_Lower(rule)) {}

  Sort_Spec_Vectors parse() {
    Sort_Spec_Vectors result;
    while (index_ < rule_.size()) {
      char c = rule_[index_];
      if (c == '!' || c == '~') {
        // Set before take_selector runs, which writes just SELECTOR and KEY and so leaves the mark
        // in place.
        work_.INVERTED = true;
        ++index_;
        if (index_ >= rule_.size()) fail("Expected a sort selector after !/~ (ERR140)", "(ERR042)");
        // One mark is read per key: in "!!d" the second mark arrives here as the letter and is
        // refused.
        c = rule_[index_];
        if (!take_selector(c, false)) {
          fail("Can't parse sort selector after !/~ (ERR141)", "(ERR044)");
        }
      } else if (!take_selector(c, true)) {
        fail("Can't parse sort selector (ERR142)", "(ERR043)");
      }
      result.push_back(work_);
      ++index_;
      // A fresh key keeps INVERTED and KEY from carrying over: in "!dh" d is inverted and h is
      // not.
      work_ = Sort_Spec{};
    }
    return result;
  }

 private:
  // Sets the selector for C; for a custom selector also reads its key.
  // False when C names no selector allowed here.
  bool take_selector(char c, bool allow_multi) {
    if (auto simple = simple_selector(c)) {
      work_.SELECTOR = *simple;
      return true;
    }
    if (auto custom = custom_selector(c, allow_multi)) {
      work_.SELECTOR = *custom;
      Parse_Custom_Sort_Key(*custom == Sort_Selector::V_PKV);
      return true;
    }
    return false;
  }

  // Reads the key after a custom selector letter into KEY and leaves the
  // index on its closing ':'.
  void Parse_Custom_Sort_Key(bool check_pkv) {
    ++index_;
    if (index_ >= rule_.size()) {
      fail("Can't find a key for custom sort selector! (ERR170)", "(ERR169)");
    }
    // The search starts right after the letter, so "p:" finds its colon at once and hands an empty
    // text to To_OLS.
    const std::size_t colon = rule_.find(':', index_);
    if (colon == std::string::npos) {
      fail("Can't find end marker for key for custom sort selector! (ERR171)", "(ERR172)");
    }
    try {
      work_.KEY = To_OLS(std::string_view(rule_).substr(index_, colon - index_));
    } catch (const std::exception&) {
      ctx_.Message(Message_Level::ERROR, "Exception while parsing custom sort key! (ERR173)",
                   Message_Mode::NONE);
      // The conversion's own exception goes on to the caller, where fail would have replaced it
      // with a Search_Parse_Error.
      throw;
    }
    // Left on the colon, not past it, because parse steps over one character after every key.
    index_ = colon;
    if (check_pkv && !ctx_.Config.vrules_pkv_values.contains(work_.KEY)) {
      const UBS quoted = "Custom search key “" + work_.KEY + "” isn't in vrules_pkv_values! ";
      fail(quoted + "(ERR174)", quoted + "(ERR199)");
    }
  }

  [[noreturn]] void fail(const UBS& message, const UBS& raised) {
    ctx_.Message(Message_Level::ERROR, message, Message_Mode::NONE);
    throw Search_Parse_Error(raised);
  }

  Context_Base_R& ctx_;
  // The parser's own lower-cased copy; parse moves index_ through it and never resets it, so a
  // parser serves one call.
  const UBS rule_;
  std::size_t index_ = 0;
  Sort_Spec work_;
};

}  // namespace

Sort_Spec_Vectors Parse_Sort_Rule(Context_Base_R& ctx, std::string_view rule) {
  return Sort_Rule_Parser(ctx, rule).parse();
}

}  // namespace tw
