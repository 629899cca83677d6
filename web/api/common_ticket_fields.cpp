/*
 * Fills the answer in two independent passes: one turns the ticket's properties into links through
 * the configured rules, the other copies the configuration's lists and extends some of them. Both
 * load the metadata before they touch ctx.Config, and lists that grow are local copies.
 */
#include "web/api/common_ticket_fields.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/property_json.hpp"
#include "core/utils.hpp"
#include "silo/rules/substitutions.hpp"
#include "web/api/api_answer.hpp"

namespace tw::web_api {

namespace {

// Code is the error number for the message, so one check serves both members. The member must
// exist, because at() throws the JSON library's own error otherwise; the callers test contains()
// first. The result refers into Rule.
const std::string& text_member(const JSON_Value& rule, const char* name, const char* code) {
  const JSON_Value& member = rule.at(name);
  if (!member.is_string()) {
    throw Constraint_Error(std::string("The “") + name +
                           "” of a rule of render_p_as_hyperlinks is not a text (" + code + ")");
  }
  return member.get_ref<const std::string&>();
}

// The link of Property by the first rule that gives one; Links gets nothing
// when no rule does or a rule lacks its key.
void link_property(Client_Context_R& ctx, const Property& property, const JSON_Value& rules,
                   JSON_Value& links) {
  for (const JSON_Value& rule : rules) {
    if (!rule.is_object()) {
      throw Constraint_Error("A rule of render_p_as_hyperlinks is not a JSON object (ERR950)");
    }
    if (!rule.contains("key")) {
      ctx.Message(Message_Level::WARNING,
                  "Missing key in render_p_as_hyperlinks, not applying substitutions (WRN504)");
      // Ends the walk for this property only; the next property starts again at the first rule and
      // can meet the same warning.
      return;
    }
    const std::string& key = text_member(rule, "key", "ERR951");
    // A target is looked at only after its key has matched, so a malformed target stays unnoticed
    // until some property reaches and matches that rule.
    if (!(To_OLS(key) == property.KEY)) continue;
    if (!rule.contains("target")) {
      ctx.Message(Message_Level::WARNING,
                  "Missing target for key " + key + " in render_p_as_hyperlinks (WRN503)");
      // Later rules still get their chance: with two rules for one key, the first lacking a
      // target, the warning is sent and the second gives the link.
      continue;
    }
    const OLS target = To_OLS(text_member(rule, "target", "ERR952"));
    const OLS href = substitutions::Substitute_OLS(ctx, target, true, property.VALUE.str());
    JSON_Value link = JSON_Value::object();
    link["key"] = property.KEY.str();
    link["value"] = property.VALUE.str();
    link["href"] = href.str();
    links.push_back(std::move(link));
    return;
  }
}

}  // namespace

void Add_PKV_Hyperlinks(Client_Context_R& ctx, JSON_Value& answer) {
  JSON_Value links = JSON_Value::array();
  Maybe_Lock_And_Read_Metadata(ctx, "add pkv hyperlinks");
  const JSON_Value& rules = ctx.Config.render_p_as_hyperlinks;
  for (const Property& property : ctx.Response.Ticket.PROPERTIES) {
    link_property(ctx, property, rules, links);
  }
  // Stored only after the last property, so a rule that raises leaves no partial list in the
  // answer.
  answer["render_pkv_hyperlinks"] = std::move(links);
}

void Add_Common_Ticket_Fields(Client_Context_R& ctx, JSON_Value& answer) {
  Maybe_Lock_And_Read_Metadata(ctx, "add common ticket fields");
  const Silo_Config& config = ctx.Config;
  answer["validation"] = utils::UBS_Set_To_JSON(ctx.Response.Validation);
  answer["srules_t_colour"] = config.srules_t_colour;
  answer["srules_pk_colour"] = config.srules_pk_colour;
  answer["srules_pkv_colour"] = config.srules_pkv_colour;
  answer["irules_pkv_date"] = utils::OLS_Vector_To_JSON(config.irules_pkv_date);

  // Appended without a duplicate test: a configured list holding only "Review" yields Review,
  // Scheduled, Deadline, Review.
  OLS_Vectors org_dates = config.irules_pkv_org_date;
  for (const char* key : {"Scheduled", "Deadline", "Review"}) org_dates.push_back(To_OLS(key));
  answer["irules_pkv_org_date"] = utils::OLS_Vector_To_JSON(org_dates);
  answer["suggested_tags"] = utils::OLS_Vector_To_JSON(config.suggested_tags);

  OLS_Vectors keys = config.suggested_property_keys;
  for (std::string_view key : Builtin_Suggested_Keys) keys.push_back(To_OLS(key));
  Property_Vectors pairs = config.suggested_property_kv;
  for (const auto& [key, values] : config.vrules_pkv_values) {
    // Looks in the growing list, so configured and built-in keys are not added again, while their
    // values still become pairs. Two values for "Deadline" add no key but two pairs.
    if (!Contains(keys, key)) keys.push_back(key);
    for (const OLS& value : values) pairs.push_back({key, value});
  }
  answer["suggested_property_keys"] = utils::OLS_Vector_To_JSON(keys);
  answer["suggested_property_kv"] = ticket_ops::Property_Vector_To_JSON(pairs);
}

}  // namespace tw::web_api
