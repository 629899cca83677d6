// The top-level keys of the web API's GET answers, in the order they are
// written, for tests that check an answer's layout (through the request
// handler or a running twdesk).
#pragma once

#include <string>
#include <vector>

namespace tw::test {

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
inline const std::vector<std::string> k_list_answer_keys = {"result",
                                                            "selected",
                                                            "selected_token",
                                                            "invalid_count",
                                                            "ticket_relation_data",
                                                            "srules_t_colour",
                                                            "srules_pk_colour",
                                                            "srules_pkv_colour",
                                                            "msgs"};
inline const std::vector<std::string> k_calendar_answer_keys = {
    "result", "dated_tickets", "selected_token", "invalid_count", "from_time", "to_time", "msgs"};
inline const std::vector<std::string> k_activity_answer_keys = {
    "result", "selected", "selected_token", "invalid_count", "from_time", "to_time", "msgs"};
inline const std::vector<std::string> k_token_answer_keys = {"result", "selected_token", "msgs"};

}  // namespace tw::test
