// The top-level keys of the web API's GET answers, in the order they are
// written, for tests that check an answer's layout (through the request
// handler or a running twdesk); and the keys and messages of an answer.
#pragma once

#include <string>
#include <vector>

#include "core/json_writer.hpp"

namespace tw::test {

// A test can compare this with what Keys returns; vector equality then catches a missing, extra or
// misplaced key at once. A key added to the answer therefore has to be entered here at the same
// position. Like the other lists, it starts with "result" and ends with "msgs".
inline const std::vector<std::string> k_ticket_answer_keys = {"result",
                                                              "ticket",
                                                              "history",
                                                              "merged_ticket_nums",
                                                              "merged_tickets",
                                                              "merged_history",
                                                              "acl",
                                                              "ticket_relation_data",
                                                              "attachment_metadata",
                                                              "attachment_content",
                                                              "render_pkv_hyperlinks",
                                                              "validation",
                                                              "srules_t_colour",
                                                              "srules_pk_colour",
                                                              "srules_pkv_colour",
                                                              "irules_pkv_date",
                                                              "irules_pkv_org_date",
                                                              "suggested_tags",
                                                              "suggested_property_keys",
                                                              "suggested_property_kv",
                                                              "msgs"};
// Shares ticket_relation_data and the three srules keys with the single ticket answer, in the same
// relative order, but has none of the irules keys.
inline const std::vector<std::string> k_list_answer_keys = {"result",
                                                            "selected",
                                                            "selected_token",
                                                            "invalid_count",
                                                            "ticket_relation_data",
                                                            "srules_t_colour",
                                                            "srules_pk_colour",
                                                            "srules_pkv_colour",
                                                            "msgs"};
// Differs from the activity list below only in its second key, "dated_tickets" where that one has
// "selected". Both put the time bounds after invalid_count.
inline const std::vector<std::string> k_calendar_answer_keys = {
    "result", "dated_tickets", "selected_token", "invalid_count", "from_time", "to_time", "msgs"};
inline const std::vector<std::string> k_activity_answer_keys = {
    "result", "selected", "selected_token", "invalid_count", "from_time", "to_time", "msgs"};
// The token comes straight after "result", as this answer carries no tickets and no invalid_count.
inline const std::vector<std::string> k_token_answer_keys = {"result", "selected_token", "msgs"};

// The keys of Object, in order.
inline std::vector<std::string> Keys(const JSON_Value& object) {
  // The comparison covers order as well as names, so the keys are copied in iteration order and
  // not sorted.
  std::vector<std::string> keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

// "<mtype>|<text>" of each message of an answer.
inline std::vector<std::string> Messages(const JSON_Value& answer) {
  std::vector<std::string> texts;
  // The at call throws when "msgs" is missing, so a malformed answer fails the test instead of
  // looking like one without messages. An empty array gives an empty result.
  for (const JSON_Value& m : answer.at("msgs")) {
    // A message with mtype "ERROR" and text "No such ticket" becomes "ERROR|No such ticket", so
    // one string comparison checks both.
    texts.push_back(m.at("mtype").get<std::string>() + "|" + m.at("text").get<std::string>());
  }
  return texts;
}

}  // namespace tw::test
