// Fuzzes the sort-rule parser with arbitrary bytes, on a fresh context whose
// configuration lists the value key "priority". A rule either parses, and
// then writing its keys back as a rule and parsing that gives the same keys
// (each cleaned once more) without a message; or it fails with one of the
// parser's failures after sending exactly one ERROR message with the
// matching long code. Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/errors.hpp"
#include "selection/sort_rules.hpp"

namespace {

void prepare(tw::Client_Context_R& ctx) {
  ctx.Attach_New_Message_Handler();
  ctx.Message_Handler->Set_Level(tw::Message_Level::DEBUG);
  tw::Insert(ctx.Config.vrules_pkv_values, tw::To_OLS("Priority"),
             {tw::To_OLS("High"), tw::To_OLS("Low")});
}

// The ERROR message that must come before a failure, by the failure's text.
std::string long_message_for(std::string_view raised) {
  if (raised == "(ERR042)") return "Expected a sort selector after !/~ (ERR140)";
  if (raised == "(ERR044)") return "Can't parse sort selector after !/~ (ERR141)";
  if (raised == "(ERR043)") return "Can't parse sort selector (ERR142)";
  if (raised == "(ERR169)") return "Can't find a key for custom sort selector! (ERR170)";
  if (raised == "(ERR172)") {
    return "Can't find end marker for key for custom sort selector! (ERR171)";
  }
  if (raised == "Empty OLS type is not allowed (ERR097)") {
    return "Exception while parsing custom sort key! (ERR173)";
  }
  const std::string_view tail = " isn't in vrules_pkv_values! (ERR199)";
  if (raised.starts_with("Custom search key “") && raised.ends_with(tail)) {
    std::string message(raised.substr(0, raised.size() - 8));
    return message + "(ERR174)";
  }
  std::abort();
}

std::string rule_text(const tw::Sort_Spec_Vectors& specs) {
  std::string rule;
  for (const tw::Sort_Spec& spec : specs) {
    if (spec.INVERTED) rule += '!';
    rule += tw::Sort_Selector_Letters[static_cast<int>(spec.SELECTOR)];
    if (tw::is_custom_sort_selector(spec.SELECTOR)) rule += spec.KEY.str() + ":";
  }
  return rule;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string rule(reinterpret_cast<const char*>(data), size);
  tw::Client_Context_R ctx;
  prepare(ctx);
  tw::Sort_Spec_Vectors specs;
  try {
    specs = tw::Parse_Sort_Rule(ctx, rule);
  } catch (const tw::Coded_Error& e) {
    if (dynamic_cast<const tw::Search_Parse_Error*>(&e) == nullptr &&
        dynamic_cast<const tw::Program_Error*>(&e) == nullptr) {
      std::abort();
    }
    const tw::MM_Vectors messages = ctx.Message_Handler->Take_Messages();
    if (messages.size() != 1 || messages[0].D != tw::Message_Level::ERROR ||
        messages[0].G != long_message_for(e.what())) {
      std::abort();
    }
    return 0;
  }

  if (!ctx.Message_Handler->Take_Messages().empty()) std::abort();
  if (specs.size() > rule.size()) std::abort();
  for (const tw::Sort_Spec& spec : specs) {
    if (tw::is_custom_sort_selector(spec.SELECTOR) == spec.KEY.empty()) std::abort();
    if (spec.SELECTOR == tw::Sort_Selector::M_MULTI && spec.INVERTED) std::abort();
  }
  // A key is written back as stored; converting it again may still trim a
  // blank that the first conversion left at an edge where a dropped byte was.
  tw::Sort_Spec_Vectors expected = specs;
  for (tw::Sort_Spec& spec : expected) {
    if (spec.KEY.empty()) continue;
    try {
      spec.KEY = tw::To_OLS(spec.KEY.str());
    } catch (const tw::Program_Error&) {
      return 0;  // a key of one blank (a tab alone makes one) cannot be written back
    }
  }
  tw::Client_Context_R again;
  prepare(again);
  const tw::Sort_Spec_Vectors reparsed = tw::Parse_Sort_Rule(again, rule_text(specs));
  if (reparsed != expected) std::abort();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (reparsed[i].KEY.str() != expected[i].KEY.str()) std::abort();
  }
  return 0;
}
