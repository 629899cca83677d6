// Fuzz target: parses the input as a search key with a fresh client context,
// both as a user's key and as an access selector, and matches each result
// against a fixed ticket. Only the system's own coded failures are expected;
// anything else, a crash, or a parse result of the wrong shape is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "core/errors.hpp"
#include "selection/ticket_matching.hpp"
#include "silo/rules/search_key.hpp"
#include "silo/rules/user_marks.hpp"

namespace {

const tw::Ticket& sample_ticket() {
  static const tw::Ticket ticket = [] {
    tw::Ticket t;
    t.NUMBER = tw::To_TNS("AB12");
    t.TITLE = tw::To_OLS("Printer crashes");
    t.SUMMARY = tw::To_MLS("First line\nSecond line");
    t.STATUS = tw::Status::WAITING;
    t.TAGS = {tw::To_OLS("hardware"), tw::To_OLS("urgent")};
    t.PROPERTIES = {{tw::To_OLS("Deadline"), tw::To_OLS("2024-02-02")},
                    {tw::To_OLS("owner"), tw::To_OLS("x: or s:*")}};
    return t;
  }();
  return ticket;
}

// A successful parse selects every ticket with no groups, or holds groups
// that each have at least one term.
void check_shape(const tw::Parsed_Search_Key& key) {
  if (key.All_Tickets) {
    if (!key.Spec.empty()) __builtin_trap();
    return;
  }
  if (key.Spec.empty()) __builtin_trap();
  for (const tw::AND_Search_Vectors& group : key.Spec) {
    if (group.empty()) __builtin_trap();
  }
}

void parse_and_match(const std::string& text, bool as_selector) {
  tw::Client_Context_R ctx;
  ctx.Set_User_ID(tw::To_OLS("x: or s:*"));
  tw::Parsed_Search_Key key;
  try {
    if (as_selector) {
      tw::parse_acl_selector(text, ctx, ctx.Config, key);
      key = tw::bind_user_id(key, ctx.User_ID());
      if (tw::has_user_marks(key) && text.find('\0') == std::string::npos) __builtin_trap();
    } else {
      tw::Parse_Search_Key(text, ctx, ctx.Config, key);
    }
  } catch (const tw::Coded_Error&) {
    return;
  }
  check_shape(key);
  try {
    tw::Ticket_Matches_Selector(key, sample_ticket());
  } catch (const tw::Coded_Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  parse_and_match(text, false);
  parse_and_match(text, true);
  return 0;
}
