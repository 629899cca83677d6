/*
 * Checks how JSON arrays become ACL creation and ticket stanzas, and how permission sets turn back
 * into text. Valid arrays go through the two converters and the records are compared in input
 * order. A table of rejected arrays then pins the error texts, in which a wrapper naming the
 * converter precedes the specific cause. Expected permission sets are built from letters by
 * set_of, so those checks rest on the order of ACL_Permission_Letters.
 */
#include "silo/rules/acl_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "core/json_reader.hpp"

namespace tw::acl {
namespace {

JSON_Value json(std::string_view text) { return json_reader::Parse(text); }

// Sets the slot whose index in ACL_Permission_Letters holds the letter. A letter found in no slot
// is skipped without an error, so a mistyped expectation yields a smaller set rather than a
// failure here.
Permission_Set set_of(std::string_view letters) {
  Permission_Set p{};
  for (char c : letters) {
    for (int i = 0; i < ACL_Permission_Count; ++i) {
      if (ACL_Permission_Letters[i] == c) p[i] = true;
    }
  }
  return p;
}

TEST(ACL_Config, Reads_Creation_Stanzas) {
  // The second stanza carries an unknown key with a number as its value, which must be ignored.
  // The third gives neither a group nor a crule, which is read as matching any of both.
  const ACL_Creation_Vectors v = JSON_To_Creation_Vector(json(R"([
    {"name": "Staff", "group": "staff", "crule": "bug", "decision": "allow", "explain": " why "},
    {"notgroup": "staff", "notcrule": "bug", "decision": "deny", "other": 5},
    {"decision": "allow"}])"));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].Name.str(), "Staff");
  EXPECT_EQ(v[0].Group.str(), "staff");
  EXPECT_FALSE(v[0].Any_Group || v[0].Not_Group || v[0].Any_Crule || v[0].Not_Crule);
  EXPECT_EQ(v[0].Crule.str(), "bug");
  EXPECT_EQ(v[0].Decision, ACL_Decision::ALLOW);
  // Explain keeps its outer blanks, so it is not cleaned on the way in.
  EXPECT_EQ(v[0].Explain, " why ");
  EXPECT_EQ(v[1].Name.str(), "Anonymous rule");
  EXPECT_TRUE(v[1].Not_Group && v[1].Not_Crule);
  EXPECT_EQ(v[1].Decision, ACL_Decision::DENY);
  EXPECT_TRUE(v[2].Any_Group && v[2].Any_Crule);
  EXPECT_TRUE(JSON_To_Creation_Vector(json("[]")).empty());
}

TEST(ACL_Config, Reads_Ticket_Stanzas) {
  // A crule has no meaning in a ticket stanza and is passed over without an error, even though
  // creation stanzas read it.
  const ACL_Ticket_Vectors v = JSON_To_Ticket_Vector(json(R"([
    {"name": "Mine", "group": "ops", "selector": "p=owner:=${userid}", "decision": "il",
     "explain": "e", "crule": "ignored"},
    {"notgroup": "ops", "selector": "*", "decision": ""},
    {"selector": "", "decision": "mh"},
    {"selector": "", "decision": "v!"},
    {"selector": "", "decision": "o"}])"));
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].Name.str(), "Mine");
  EXPECT_EQ(v[0].Selector, "p=owner:=${userid}");
  // Reading the configuration only stores the selector text. The parsed key stays empty and the
  // flag false, so a bad selector is not noticed at this stage.
  EXPECT_FALSE(v[0].Selector_Parsed);
  EXPECT_EQ(v[0].Parsed_Selector, Parsed_Search_Key{});
  // Decision characters can stand for several permissions: "il" yields l and r, and further down
  // "o" alone yields l, r, e and a.
  EXPECT_EQ(v[0].Permissions, set_of("lr"));
  EXPECT_EQ(v[0].Explain, "e");
  EXPECT_EQ(v[1].Name.str(), "Anonymous rule");
  EXPECT_TRUE(v[1].Not_Group);
  // An empty decision is valid and grants nothing, whereas a stanza with no decision key at all is
  // refused with ERR367.
  EXPECT_EQ(v[1].Permissions, Permission_Set{});
  EXPECT_TRUE(v[2].Any_Group);
  EXPECT_EQ(v[2].Permissions, set_of("lrtueahx"));
  EXPECT_EQ(v[3].Permissions, set_of("lrtueahx!"));
  EXPECT_EQ(v[4].Permissions, set_of("lrea"));
}

TEST(ACL_Config, Every_Coded_Failure_Is_Wrapped) {
  const std::string c = "JSON_To_Creation_Vector has exception (ERR352), ";
  const std::string t = "JSON_To_Ticket_Vector has exception (ERR351), ";
  // One rejected input. The creation flag selects both the converter to call and the wrapper
  // prefix to expect. Errors raised by the JSON reader, such as a wrong value type, must carry the
  // same prefix as the coded ones.
  struct Case {
    bool creation;
    std::string json, inner;  // inner: a text the message must hold after the prefix
  } cases[] = {
      {true, R"([{"group":"a","notgroup":"a","decision":"allow"}])",
       "PROGRAM_ERROR: Silo ACL configuration has both group and notgroup in same stanza "
       "(ERR344)\n"},
      {true, R"([{"crule":"a","notcrule":"b","decision":"allow"}])",
       "PROGRAM_ERROR: Silo ACL configuration has both crule and notcrule in same stanza "
       "(ERR345)\n"},
      {true, R"([{"decision":"allow"},{"name":"x"}])",
       "PROGRAM_ERROR: Silo ACL configuration is missing decision (ERR346)\n"},
      {true, R"([{"decision":"Allow"}])",
       "PROGRAM_ERROR: Silo ACL configuration has decision which is not \"allow\" or \"deny\" "
       "(ERR347)\n"},
      {true, R"([{"decision":"allow "}])", "(ERR347)"},
      {true, R"([{"name":"   ","decision":"allow"}])",
       "PROGRAM_ERROR: Empty OLS type is not allowed (ERR097)\n"},
      {true, R"(["allow"])", "type must be object"},
      {true, R"([{"decision":true}])", "type must be string"},
      {true, R"({"decision":"allow"})", "type must be array"},
      {false, R"([{"group":"a","notgroup":"b","selector":"","decision":""}])",
       "PROGRAM_ERROR: Silo ACL configuration has both group and notgroup in same stanza "
       "(ERR348)\n"},
      {false, R"([{"decision":"l"}])",
       "PROGRAM_ERROR: Silo ACL configuration stanza missing selector (ERR349)\n"},
      {false, R"([{"selector":""}])",
       "PROGRAM_ERROR: Silo ACL configuration is missing decision (ERR367)\n"},
      {false, R"([{"selector":"","decision":"l r"}])",
       "PROGRAM_ERROR: Silo ACL configuration has unrecognised decision character (ERR350)\n"},
      {false, R"([{"selector":"","decision":"L"}])", "(ERR350)"},
      {false, R"([{"name":"\u00e9","selector":"","decision":""}])", "(ERR097)"},
      {false, R"([7])", "type must be object"},
      {false, R"([{"selector":1,"decision":""}])", "type must be string"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    try {
      if (k.creation) {
        JSON_To_Creation_Vector(json(k.json));
      } else {
        JSON_To_Ticket_Vector(json(k.json));
      }
      ADD_FAILURE() << "accepted";
    } catch (const Program_Error& e) {
      const std::string what = e.what();
      const std::string& prefix = k.creation ? c : t;
      EXPECT_EQ(what.substr(0, prefix.size()), prefix);
      // The search starts after the prefix, so the inner text must come from the cause and cannot
      // be satisfied by the wrapper itself.
      EXPECT_NE(what.find(k.inner, prefix.size()), std::string::npos) << what;
    }
  }
}

TEST(ACL_Config, Permission_Texts) {
  // The image has one place per permission in the order lrtueahx!, with "_" for an absent one,
  // except that an absent "!" shows as ".". For "lrtueax" the h is missing, so the seventh place
  // is blank: "lrtuea_x.". Permission_Letters drops absent places instead, giving back the letters
  // that went in.
  struct Case {
    std::string letters, image;
  } cases[] = {
      {"", "________."},        {"lrtueahx!", "lrtueahx!"}, {"lr", "lr______."},
      {"lrtueax", "lrtuea_x."}, {"!", "________!"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.letters);
    EXPECT_EQ(Permission_Image(set_of(k.letters)), k.image);
    EXPECT_EQ(Permission_Letters(set_of(k.letters)), k.letters);
  }
}

}  // namespace
}  // namespace tw::acl
