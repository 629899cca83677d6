// The hyperlink rules and the common ticket fields, on a context whose
// configuration is set by the test (loaded: no silo is read).
#include "web/api/common_ticket_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw {
namespace {

// A client context for the user alice, with the given hyperlink rules and ticket properties in the
// order given. The members are public, so a test can change the configuration or the ticket
// further before it calls the function under test.
struct Fields_Context {
  explicit Fields_Context(const std::string& rules = "[]",
                          const std::vector<std::pair<std::string, std::string>>& props = {}) {
    ctx.Attach_New_Message_Handler();
    ctx.Set_User_ID(To_OLS("alice"));
    ctx.Config_Loaded = true;
    // The rules pass through the JSON parser here, so even a malformed rule list must be valid
    // JSON; what the tests vary is its shape.
    ctx.Config.render_p_as_hyperlinks = JSON_Value::parse(rules);
    for (const auto& [k, v] : props)
      ctx.Response.Ticket.PROPERTIES.push_back({To_OLS(k), To_OLS(v)});
  }
  // Takes the messages out of the handler, so a second call returns only what was added since. The
  // level is dropped and only the texts are compared.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) texts.push_back(m.G);
    return texts;
  }
  Client_Context_R ctx;
};

const std::string k_wrn504 =
    "Missing key in render_p_as_hyperlinks, not applying substitutions (WRN504)";

TEST(Add_PKV_Hyperlinks, RulesLinkPropertiesAndWarnAboutGaps) {
  using Props = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string rules;
    Props props;
    std::string links;
    std::vector<std::string> messages;
  };
  // For each property the rules are tried in order until one links. In the fourth case Bug=7 meets
  // a rule without target, which warns, then "t/${value}", which gives "t/7", and the rule with
  // "no" is not reached. A rule without key ends the search for that property, so two properties
  // give two warnings. "$${value}" is an escaped dollar and comes out as "${value}".
  const std::vector<Case> cases = {
      {"no properties: nothing, not even a warning", R"([{"target": "x"}])", {}, "[]", {}},
      {"keys match ignoring letter case; the link keeps the ticket's key",
       R"([{"key": "www", "target": "${value}"}])",
       {{"WWW", "example"}, {"Other", "x"}},
       R"([{"key": "WWW", "value": "example", "href": "example"}])",
       {}},
      {"value, user and escaped placeholders; other names stay",
       R"([{"key": "Bug", "target": "https://b/${value}?u=${userid}&t=$${value}&o=${other}"}])",
       {{"Bug", "42"}},
       R"([{"key": "Bug", "value": "42", "href": "https://b/42?u=alice&t=${value}&o=${other}"}])",
       {}},
      {"a matching rule without target warns and the next rule links",
       R"([{"key": "Bug"}, {"key": "bug", "target": "t/${value}"}, {"key": "bug", "target": "no"}])",
       {{"Bug", "7"}},
       R"([{"key": "Bug", "value": "7", "href": "t/7"}])",
       {"Missing target for key Bug in render_p_as_hyperlinks (WRN503)"}},
      {"a rule without key first: a warning per property and no links",
       R"([{"target": "x"}, {"key": "Bug", "target": "y"}])",
       {{"Bug", "1"}, {"Room", "2"}},
       "[]",
       {k_wrn504, k_wrn504}},
      {"a rule without key after the one that links is not reached",
       R"([{"key": "Bug", "target": "y"}, {"target": "x"}])",
       {{"Bug", "1"}},
       R"([{"key": "Bug", "value": "1", "href": "y"}])",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields_Context f(c.rules, c.props);
    JSON_Value answer = JSON_Value::object();
    web_api::Add_PKV_Hyperlinks(f.ctx, answer);
    // The member is set to an empty list even when nothing links. If it were left out, the lookup
    // here would give null, which differs from [].
    EXPECT_EQ(answer["render_pkv_hyperlinks"], JSON_Value::parse(c.links));
    EXPECT_EQ(f.Messages(), c.messages);
  }
}

TEST(Add_PKV_Hyperlinks, MalformedRulesFailWithoutSettingTheKey) {
  const std::vector<std::string> rules = {
      R"(["Bug", "x"])",                            // not an object
      R"([{"key": 3, "target": "x"}])",             // key not a text
      R"([{"key": "  ", "target": "x"}])",          // key empty as a one-line text
      R"([{"key": "Bug", "target": null}])",        // target not a text
      R"([{"key": "Bug", "target": "${value}"}])",  // the link is empty
  };
  for (const std::string& r : rules) {
    SCOPED_TRACE(r);
    Fields_Context f(r, {{"Bug", "x"}});
    // Only the last rule list needs this: its target "${value}" becomes an empty link, which is
    // refused. The others fail on the shape of the rule, whatever the value is.
    f.ctx.Response.Ticket.PROPERTIES[0].VALUE = OLS();  // substitutes to nothing
    JSON_Value answer = JSON_Value::object();
    EXPECT_THROW(web_api::Add_PKV_Hyperlinks(f.ctx, answer), Coded_Error);
    // The member is absent after a failure, so an answer cannot go out with a half-built list of
    // links.
    EXPECT_FALSE(answer.contains("render_pkv_hyperlinks"));
  }
}

TEST(Add_Common_Ticket_Fields, AppendsBuiltInsAndAllowedValuesAfterTheConfiguredLists) {
  struct Case {
    const char* name;
    std::vector<std::string> configured_keys;
    std::vector<std::string> expected_keys_tail;
  };
  // Initial_Risk has allowed values in the configuration below, so it is suggested as a key unless
  // the configured list has it already, compared without regard to letter case. Deadline_Warning
  // is the last built-in key and therefore stands in both tails.
  const std::vector<Case> cases = {
      {"a key not yet suggested is added once", {"Owner"}, {"Deadline_Warning", "Initial_Risk"}},
      {"a key suggested in other letter case is not", {"initial_risk"}, {"Deadline_Warning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields_Context f;
    Silo_Config& config = f.ctx.Config;
    for (const std::string& k : c.configured_keys) {
      config.suggested_property_keys.push_back(To_OLS(k));
    }
    config.suggested_property_kv = {{To_OLS("Owner"), To_OLS("bob")}};
    config.vrules_pkv_values[To_OLS("Initial_Risk")] = {To_OLS("low"), To_OLS("Medium"),
                                                        To_OLS("HIGH")};
    config.irules_pkv_org_date = {To_OLS("Deadline")};
    // The member x is no part of a colour rule used elsewhere in the test; it shows that the rules
    // are passed on unchanged, nested values included.
    config.srules_pkv_colour = JSON_Value::parse(R"([{"key": "k", "value": "v", "x": [1]}])");
    // Given in reverse order on purpose: the answer must list them sorted.
    f.ctx.Response.Validation = {"b invalid", "a invalid"};
    JSON_Value answer = JSON_Value::object();
    web_api::Add_Common_Ticket_Fields(f.ctx, answer);

    std::vector<std::string> names;
    for (const auto& member : answer.items()) names.push_back(member.key());
    // Compares the order as well as the names. The hyperlinks are not among them, since
    // Add_PKV_Hyperlinks sets that member separately.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "validation", "srules_t_colour", "srules_pk_colour", "srules_pkv_colour",
                         "irules_pkv_date", "irules_pkv_org_date", "suggested_tags",
                         "suggested_property_keys", "suggested_property_kv"}));
    EXPECT_EQ(answer["validation"], JSON_Value::array({"a invalid", "b invalid"}));
    EXPECT_EQ(answer["srules_pkv_colour"], config.srules_pkv_colour);
    // The built-in dates Scheduled, Deadline and Review follow the configured one without a check
    // for duplicates, so Deadline appears twice, unlike the property keys.
    EXPECT_EQ(answer["irules_pkv_org_date"],
              JSON_Value::array({"Deadline", "Scheduled", "Deadline", "Review"}));
    const JSON_Value& keys = answer["suggested_property_keys"];
    // The tail counts Deadline_Warning, which is already one of the 12 built-in keys, hence the
    // minus one. The first case has 1 + 12 + 2 - 1 = 14 keys, the second 1 + 12 + 1 - 1 = 13.
    ASSERT_EQ(keys.size(), c.configured_keys.size() + 12 + c.expected_keys_tail.size() - 1);
    EXPECT_EQ(keys[c.configured_keys.size()], "Relates_To");
    std::vector<std::string> tail(keys.end() - static_cast<long>(c.expected_keys_tail.size()),
                                  keys.end());
    EXPECT_EQ(tail, c.expected_keys_tail);
    // The configured pair comes first, then one pair for each allowed value, in the order and
    // letter case of the rule.
    EXPECT_EQ(answer["suggested_property_kv"], JSON_Value::parse(R"([
        {"key": "Owner", "value": "bob"}, {"key": "Initial_Risk", "value": "low"},
        {"key": "Initial_Risk", "value": "Medium"}, {"key": "Initial_Risk", "value": "HIGH"}])"));
    // The context's configuration is left as it was.
    EXPECT_EQ(config.irules_pkv_org_date.size(), 1u);
    // Had the lists been extended in place, each further answer from the same context would repeat
    // the built-in entries.
    EXPECT_EQ(config.suggested_property_keys.size(), c.configured_keys.size());
  }
}

}  // namespace
}  // namespace tw
