/*
 * Checks how the JSON text of a silo's configuration becomes a Silo_Config: which keys are
 * required, what the optional ones default to, how each value is stored and how each bad value
 * fails. Most tests start from the smallest valid file, change some top-level keys and send the
 * result as text through Parse_Config_Text, so that the JSON parser takes part as well.
 * Parse_Config, which reads from a path, has a test with real files. The last two tests fix what a
 * failure leaves in the caller's record: nothing changes if the text can't be read or parsed, but
 * keys stored before a bad value stay stored.
 */
#include "silo/config_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"

namespace tw {
namespace {

using silo_meta::Parse_Config;
using silo_meta::Parse_Config_Text;

// The nine numbering keys, each required.
JSON_Value minimal() {
  // These values are those of Default_Silo_Config, which lets tests compare a record read from
  // this file with the defaults as a whole. A changed default for one of these keys must be
  // changed here too.
  return json_reader::Parse(R"({
    "ticket_numbering": "NUMERIC", "ticket_number_prefix": "", "starting_ticket_number": 1,
    "minimum_ticket_width": 4, "ticket_number_modulus": 0, "ticket_number_increment": 0,
    "ticket_number_multiplier": 0, "ticket_pattern": "AANANA", "ticket_bit_length": 22})");
}

// The record is returned only on success. Tests that need to see what a failed read left behind
// call Parse_Config_Text with a record of their own instead.
Silo_Config parse(const JSON_Value& root) {
  Silo_Config config;
  Parse_Config_Text(root.dump(), config);
  return config;
}

TEST(Config_Reader, Minimal_File_Gives_The_Built_In_Configuration) {
  Silo_Config config;
  // Values left from earlier use must not survive a successful read. Both fields are set to
  // something other than their default, so the comparison below fails if the reader only fills in
  // the keys it finds.
  config.ticket_number_prefix = "left over";
  config.acl_batch_given = true;
  Parse_Config_Text(minimal().dump(), config);
  EXPECT_EQ(config, Default_Silo_Config());
  // Without a crules key the record gets one built-in rule; an empty crules array, tested further
  // down, gives no rule at all.
  ASSERT_EQ(config.crules.size(), 1u);
  EXPECT_EQ(config.crules[0].SELECTOR.str(), "norule");
  EXPECT_FALSE(config.acl_batch_given);
}

TEST(Config_Reader, Every_Key_Is_Stored) {
  JSON_Value root = minimal();
  // update replaces whole top-level values, so the numbering keys here take the place of the
  // minimal ones. The values differ from the defaults where they can, since a key that was never
  // stored would otherwise go unnoticed. Unknown keys are mixed in, at the top and inside a rule,
  // to show that they are passed over.
  root.update(json_reader::Parse(R"({
    "ticket_numbering": "LCG", "ticket_number_prefix": " T- ", "starting_ticket_number": 0,
    "minimum_ticket_width": 2147483647, "ticket_number_modulus": 4194304,
    "ticket_number_increment": 3, "ticket_number_multiplier": 5, "ticket_pattern": "NNAA",
    "ticket_bit_length": 0,
    "crules": [{"name": " Bug ", "description": "A bug", "tags": ["bug"],
                "properties": [{"key": "Kind", "value": "defect"}], "acl_ug_groups": ["devs"],
                "extra": 1},
               {"name": "bug", "description": "Second", "tags": [], "properties": []}],
    "searches": [{"description": "Mine", "selector": "p=owner:=${userid}", "sort": "-n",
                  "type": "activity", "date1": "-7", "date2": "0", "username": "bob"},
                 {"description": "All", "selector": "*"},
                 {"description": "Cal", "selector": "*", "type": "calendar"},
                 {"description": "Listing", "selector": "*", "type": "search"}],
    "unique_property_keys": ["Owner"], "suggested_tags": ["a", "b"],
    "suggested_property_keys": ["Priority"],
    "suggested_property_kv": [{"key": "Priority", "value": "High"}],
    "srules_t_case": ["Printer"], "srules_pk_case": ["Deadline"],
    "srules_pkv_case": [{"key": "Priority", "values": ["High", "Low"]}],
    "srules_t_colour": [{"any": ["thing", 1]}], "srules_pk_colour": [1, "x"],
    "srules_pkv_colour": [], "srules_t_priority": ["urgent"], "srules_pk_priority": ["Owner"],
    "render_p_as_hyperlinks": [["Bug", "https://example.org/${value}"]],
    "vrules_pk_required": [{"selector": "s:o", "key": "Owner"}],
    "vrules_pkv_values": [{"key": "Priority", "values": ["High"]}],
    "irules_pkv_date": ["Due"], "irules_pkv_org_date": ["Started"],
    "cache_calc_multiplier": 0, "cache_calc_modulus": 1,
    "acl_debug": true, "acl_groups": {"devs": ["alice", "bob"]},
    "acl_creation": [{"decision": "allow"}],
    "acl_ticket": [{"selector": "*", "decision": "lr"}],
    "acl_batch": ["alice"], "comment": "ignored", "Crules": "ignored too"})"));
  Silo_Config c = parse(root);

  EXPECT_EQ(c.ticket_numbering, Numbering_Kind::LCG);
  EXPECT_EQ(c.ticket_number_prefix, " T- ");  // as read
  EXPECT_EQ(c.starting_ticket_number, 0);
  // The greatest value of a signed 32-bit integer is still accepted; one more, 2147483648, is a
  // range failure in the table of failures below.
  EXPECT_EQ(c.minimum_ticket_width, 2147483647);
  EXPECT_EQ(c.ticket_number_modulus, 4194304);
  EXPECT_EQ(c.ticket_number_increment, 3);
  EXPECT_EQ(c.ticket_number_multiplier, 5);
  EXPECT_EQ(c.ticket_pattern, "NNAA");
  EXPECT_EQ(c.ticket_bit_length, 0);
  ASSERT_EQ(c.crules.size(), 2u);  // equal names are all kept
  // The name " Bug " loses its outer spaces on the way into the rule, unlike the ticket number
  // prefix above, which keeps them.
  EXPECT_EQ(c.crules[0], (Creation_Rule{To_OLS("Bug"),
                                        To_OLS("A bug"),
                                        {To_OLS("bug")},
                                        {{To_OLS("Kind"), To_OLS("defect")}},
                                        {To_OLS("devs")}}));
  // acl_ug_groups may be left out of a rule, which then has an empty list; leaving out tags is a
  // failure.
  EXPECT_TRUE(c.crules[1].ACL_UG_GROUPS.empty());
  ASSERT_EQ(c.searches.size(), 4u);
  EXPECT_EQ(c.searches[0], (Silo_Search{Silo_Search_Kind::ST_ACTIVITY, "Mine", "p=owner:=${userid}",
                                        "-n", "-7", "0", "bob"}));
  // A search needs only its description and selector. Without a type it is an ordinary search, the
  // same kind that "search" asks for by name, and the other texts are empty.
  EXPECT_EQ(c.searches[1], (Silo_Search{Silo_Search_Kind::ST_SEARCH, "All", "*", "", "", "", ""}));
  EXPECT_EQ(c.searches[2].S_TYPE, Silo_Search_Kind::ST_CALENDAR);
  EXPECT_EQ(c.searches[3].S_TYPE, Silo_Search_Kind::ST_SEARCH);
  EXPECT_EQ(c.unique_property_keys, (OLS_Vectors{To_OLS("Owner")}));
  EXPECT_EQ(c.suggested_tags, (OLS_Vectors{To_OLS("a"), To_OLS("b")}));
  EXPECT_EQ(c.suggested_property_keys, (OLS_Vectors{To_OLS("Priority")}));
  EXPECT_EQ(c.suggested_property_kv, (Property_Vectors{{To_OLS("Priority"), To_OLS("High")}}));
  EXPECT_EQ(c.srules_t_case, (OLS_Vectors{To_OLS("Printer")}));
  EXPECT_EQ(c.srules_pk_case, (OLS_Vectors{To_OLS("Deadline")}));
  // The file writes "Priority" and the lookup asks for "priority": the keys of this map ignore
  // letter case, as do the group names looked up as "DEVS" below.
  EXPECT_EQ(c.srules_pkv_case.at(To_OLS("priority")), (OLS_Vectors{To_OLS("High"), To_OLS("Low")}));
  // The colour rules and hyperlinks are kept as JSON, just as they were read. Only the outer array
  // is checked, so a mixed list such as [1, "x"] is stored, while the same list in srules_pk_case
  // would fail.
  EXPECT_EQ(c.srules_t_colour, root["srules_t_colour"]);
  EXPECT_EQ(c.srules_pk_colour, root["srules_pk_colour"]);
  EXPECT_EQ(c.srules_pkv_colour, JSON_Value::array());
  EXPECT_EQ(c.srules_t_priority, (OLS_Vectors{To_OLS("urgent")}));
  EXPECT_EQ(c.srules_pk_priority, (OLS_Vectors{To_OLS("Owner")}));
  EXPECT_EQ(c.render_p_as_hyperlinks, root["render_p_as_hyperlinks"]);
  EXPECT_EQ(c.vrules_pk_required, (VRules_PK_Required_Vectors{{To_OLS("s:o"), To_OLS("Owner")}}));
  EXPECT_EQ(c.vrules_pkv_values.size(), 1u);
  EXPECT_EQ(c.irules_pkv_date, (OLS_Vectors{To_OLS("Due")}));
  EXPECT_EQ(c.irules_pkv_org_date, (OLS_Vectors{To_OLS("Started")}));
  EXPECT_EQ(c.cache_calc_multiplier, 0);
  EXPECT_EQ(c.cache_calc_modulus, 1);
  EXPECT_TRUE(c.acl.Debug);
  EXPECT_EQ(c.acl.Groups.at(To_OLS("DEVS")), (OLS_Vectors{To_OLS("alice"), To_OLS("bob")}));
  EXPECT_EQ(c.acl.Creation_Stanzas.size(), 1u);
  ASSERT_EQ(c.acl.Ticket_Stanzas.size(), 1u);
  EXPECT_FALSE(c.acl.Ticket_Stanzas[0].Selector_Parsed);  // parsed when the silo is read
  // The flag tells a file that gives the list, even an empty one, from a file that doesn't mention
  // it; the list alone couldn't show the difference.
  EXPECT_TRUE(c.acl_batch_given);
  EXPECT_EQ(c.acl_batch, (OLS_Vectors{To_OLS("alice")}));
  // Settings of serverconfig.json stay at their defaults here.
  EXPECT_EQ(c.max_upload_size, 104857600);
  EXPECT_FALSE(c.Read_Only);
}

TEST(Config_Reader, Optional_Keys_At_Their_Edges) {
  struct Case {
    const char* name;
    const char* change;
    // Each case has its own test of the record, since what matters differs: a list left empty, a
    // flag, or equality with all the defaults.
    std::function<bool(const Silo_Config&)> holds;
  } cases[] = {
      {"empty crules leaves no rule", R"({"crules": []})",
       [](const Silo_Config& c) { return c.crules.empty(); }},
      {"empty acl_batch is given", R"({"acl_batch": []})",
       [](const Silo_Config& c) { return c.acl_batch_given && c.acl_batch.empty(); }},
      {"cache modulus 0", R"({"cache_calc_modulus": 0})",
       [](const Silo_Config& c) { return c.cache_calc_modulus == 0; }},
      {"crules key in other case is ignored", R"({"Crules": []})",
       [](const Silo_Config& c) { return c.crules.size() == 1; }},
      {"null for an unread key", R"({"comment": null})",
       [](const Silo_Config& c) { return c == Default_Silo_Config(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimal file is built anew for each case, or the changes of earlier cases would pile up.
    // Here update stores a null as a value and doesn't remove the key, so the "comment" case
    // really sends a null through the reader.
    JSON_Value root = minimal();
    root.update(json_reader::Parse(c.change));
    EXPECT_TRUE(c.holds(parse(root)));
  }
}

// Each case changes (or, with a null value, removes) keys of the minimal file
// and names the failure it must give: its kind and a part of its message.
TEST(Config_Reader, Every_Checked_Failure) {
  // The kind is the family of exception expected: CONSTRAINT, RANGE and PROGRAM for the program's
  // own errors, ACCESS for those of the JSON library, thrown for a missing key or a value of the
  // wrong type. An integer outside the permitted range gives RANGE, such as -1 or 2147483648 for a
  // width, but 1.0 gives ACCESS, because JSON holds it as a real number and not as an integer.
  enum Kind { CONSTRAINT, RANGE, PROGRAM, ACCESS };
  struct Case {
    const char* change;
    Kind kind;
    const char* message;  // a part of what()
  } cases[] = {
      {R"({"ticket_numbering": "numeric"})", CONSTRAINT,
       "Can't determine ticket numbering from metadata. (ERR026)"},
      {R"({"ticket_numbering": "LCG "})", CONSTRAINT, "(ERR026)"},
      {R"({"ticket_numbering": null})", ACCESS, "ticket_numbering"},
      {R"({"ticket_numbering": 1})", ACCESS, "string"},
      {R"({"ticket_number_prefix": null})", ACCESS, "ticket_number_prefix"},
      {R"({"ticket_number_prefix": 7})", ACCESS, "string"},
      {R"({"starting_ticket_number": -1})", RANGE, "-1"},
      {R"({"starting_ticket_number": 1.0})", ACCESS, "integer"},
      {R"({"starting_ticket_number": "1"})", ACCESS, "integer"},
      {R"({"starting_ticket_number": null})", ACCESS, "starting_ticket_number"},
      {R"({"minimum_ticket_width": 2147483648})", RANGE, "2147483648"},
      {R"({"minimum_ticket_width": -1})", RANGE, "-1"},
      {R"({"ticket_number_modulus": -1})", RANGE, "-1"},
      {R"({"ticket_number_modulus": 9223372036854775808})", RANGE, ""},
      {R"({"ticket_number_increment": -5})", RANGE, "-5"},
      {R"({"ticket_number_multiplier": -1})", RANGE, "-1"},
      {R"({"ticket_number_multiplier": null})", ACCESS, "ticket_number_multiplier"},
      {R"({"ticket_pattern": null})", ACCESS, "ticket_pattern"},
      {R"({"ticket_bit_length": 4294967296})", RANGE, ""},
      {R"({"ticket_bit_length": null})", ACCESS, "ticket_bit_length"},
      {R"({"crules": {}})", ACCESS, "array"},
      {R"({"crules": [{"name": "a", "description": "b", "properties": []}]})", ACCESS, "tags"},
      {R"({"crules": [{"name": " ", "description": "b", "tags": [], "properties": []}]})", PROGRAM,
       "(ERR097)"},
      {R"({"crules": [{"name": "a", "description": "b", "tags": [],
                       "properties": [{"key": "k"}]}]})",
       ACCESS, "value"},
      {R"({"searches": [{"selector": "*"}]})", ACCESS, "description"},
      {R"({"searches": [{"description": "x", "selector": "*", "type": "Activity"}]})", CONSTRAINT,
       "(ERR601)"},
      {R"({"unique_property_keys": [1]})", PROGRAM, "JSON_To_OLS_Vector has exception (ERR356), "},
      {R"({"suggested_tags": [""]})", PROGRAM, "(ERR356)"},
      {R"({"suggested_property_keys": "Owner"})", ACCESS, "array"},
      {R"({"suggested_property_kv": [{"key": "Priority"}]})", ACCESS, "value"},
      {R"({"srules_t_case": [null]})", PROGRAM, "(ERR356)"},
      {R"({"srules_pk_case": [2]})", PROGRAM, "(ERR356)"},
      {R"({"srules_pkv_case": [{"key": "a"}]})", PROGRAM,
       "JSON_To_OLS_OLS_Vectors_Map has exception (ERR359), "},
      {R"({"srules_t_colour": {}})", ACCESS, "array"},
      {R"({"srules_pk_colour": "red"})", ACCESS, "array"},
      {R"({"srules_pkv_colour": 1})", ACCESS, "array"},
      {R"({"srules_t_priority": [1]})", PROGRAM, "(ERR356)"},
      {R"({"srules_pk_priority": [1]})", PROGRAM, "(ERR356)"},
      {R"({"render_p_as_hyperlinks": {}})", ACCESS, "array"},
      {R"({"vrules_pk_required": [{"selector": "s:o"}]})", ACCESS, "key"},
      {R"({"vrules_pk_required": [{"selector": " ", "key": "Owner"}]})", PROGRAM, "(ERR097)"},
      {R"({"vrules_pkv_values": [{"values": []}]})", PROGRAM, "(ERR359)"},
      {R"({"irules_pkv_date": [1]})", PROGRAM, "(ERR356)"},
      {R"({"irules_pkv_org_date": [1]})", PROGRAM, "(ERR356)"},
      {R"({"cache_calc_multiplier": -1})", RANGE, "-1"},
      {R"({"cache_calc_modulus": -1})", RANGE, "-1"},
      {R"({"acl_debug": "yes"})", ACCESS, "boolean"},
      {R"({"acl_groups": []})", ACCESS, "object"},
      {R"({"acl_groups": {"devs": "alice"}})", PROGRAM,
       "JSON_To_OLS_OLS_Vectors_Map has exception (ERR360), "},
      {R"({"acl_creation": [{"group": "a", "notgroup": "b", "decision": "allow"}]})", PROGRAM,
       "JSON_To_Creation_Vector has exception (ERR352), "},
      {R"({"acl_creation": [{"decision": "maybe"}]})", PROGRAM, "(ERR347)"},
      {R"({"acl_creation": [{"crule": "a", "notcrule": "b", "decision": "deny"}]})", PROGRAM,
       "(ERR345)"},
      {R"({"acl_creation": [{}]})", PROGRAM, "(ERR346)"},
      {R"({"acl_ticket": [{"decision": "l"}]})", PROGRAM,
       "JSON_To_Ticket_Vector has exception (ERR351), "},
      {R"({"acl_ticket": [{"decision": "l"}]})", PROGRAM, "(ERR349)"},
      {R"({"acl_ticket": [{"selector": "*"}]})", PROGRAM, "(ERR367)"},
      {R"({"acl_ticket": [{"selector": "*", "decision": "lz"}]})", PROGRAM, "(ERR350)"},
      {R"({"acl_ticket": [{"selector": "*", "group": "a", "notgroup": "b", "decision": "l"}]})",
       PROGRAM, "(ERR348)"},
      {R"({"acl_batch": [3]})", PROGRAM, "(ERR356)"},
      {R"({"acl_batch": {}})", ACCESS, "array"},
      // Keys are read in a fixed order: the first bad one is reported.
      {R"({"acl_batch": [3], "crules": {}})", ACCESS, "array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // A new minimal file each time keeps one case's bad key from causing the failure expected of
    // the next.
    JSON_Value root = minimal();
    const JSON_Value change = json_reader::Parse(c.change);
    for (const auto& [key, value] : change.items()) {
      if (value.is_null() && key != "comment") {
        // A null in the table stands for a missing key. For {"ticket_pattern": null} the key is
        // taken out of the file, so the failure is that of a key not found, and its message has to
        // name ticket_pattern.
        root.erase(key);
      } else {
        // The whole value is replaced, not merged. A case that gives two keys, like the last one,
        // puts both into the same file to show which is reported.
        root[key] = value;
      }
    }
    // Handlers are tried from top to bottom, so one for a derived class has to stand before one
    // for its base; keep the order when adding a kind. Each handler checks both the kind and the
    // text, and none ends the loop, so one run shows all the cases that fail.
    try {
      parse(root);
      ADD_FAILURE() << "no failure";
    } catch (const Range_Error& e) {
      EXPECT_EQ(c.kind, RANGE) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const Constraint_Error& e) {
      EXPECT_EQ(c.kind, CONSTRAINT) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const Program_Error& e) {
      EXPECT_EQ(c.kind, PROGRAM) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const nlohmann::json::exception& e) {
      // The wording belongs to the JSON library, so the table asks only for a telling word, such
      // as the missing key or the type that was expected.
      EXPECT_EQ(c.kind, ACCESS) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Config_Reader, Numbering_Error_Exact_And_Not_For_A_Missing_Key) {
  JSON_Value root = minimal();
  root["ticket_numbering"] = "numeric";
  try {
    parse(root);
    ADD_FAILURE();
  } catch (const Constraint_Error& e) {
    // This message is compared in full, where the table above looks only for a part of it.
    EXPECT_STREQ(e.what(), "Can't determine ticket numbering from metadata. (ERR026)");
  }
  // A missing key is reported by the JSON library and not as ERR026, which is kept for a value
  // that is present but names no known numbering.
  root.erase("ticket_numbering");
  EXPECT_THROW(parse(root), nlohmann::json::out_of_range);
}

TEST(Config_Reader, Unreadable_Or_Broken_File_Leaves_The_Record_Alone) {
  testing::Temp_Dir dir;
  Silo_Config config;
  // A marker that differs from the default: if it is still there after a failure, the reader
  // hadn't begun to reset or fill the record.
  config.ticket_number_prefix = "kept";
  // The directory is new and empty, so the file doesn't exist yet and opening it fails.
  EXPECT_THROW(Parse_Config(dir.path() + "/config.json", config), Name_Error);
  EXPECT_EQ(config.ticket_number_prefix, "kept");
  // The text breaks off after the colon, so it isn't valid JSON. The whole text is parsed before a
  // field is touched, which is why the marker survives this failure too.
  misc::Write_Whole_File(dir.path() + "/config.json", "{\"ticket_numbering\": ");
  try {
    Parse_Config(dir.path() + "/config.json", config);
    ADD_FAILURE();
  } catch (const JSON_Parse_Error& e) {
    // A syntax error is reported against "<data>" and not against the path, even though the text
    // came from a file.
    EXPECT_TRUE(std::string(e.what()).starts_with("<data>: ")) << e.what();
  }
  EXPECT_EQ(config.ticket_number_prefix, "kept");
  misc::Write_Whole_File(dir.path() + "/config.json", minimal().dump(2));
  // The same record, still holding the marker, is now read successfully and must equal the
  // defaults, so the earlier failures left nothing behind. The indented form also shows that line
  // breaks between the keys do no harm.
  Parse_Config(dir.path() + "/config.json", config);
  EXPECT_EQ(config, Default_Silo_Config());
}

TEST(Config_Reader, Failure_Keeps_The_Keys_Read_Before_It) {
  JSON_Value root = minimal();
  root["ticket_number_prefix"] = "P";
  root["crules"] = JSON_Value::array();
  // The braces make a JSON array with the number 1 in it, which fails because the list takes only
  // strings. The prefix and crules are read before this key, so both are already stored when the
  // failure comes.
  root["acl_batch"] = {1};
  Silo_Config config;
  // Nothing is rolled back: a failure over a value, unlike one over the syntax, leaves the record
  // partly filled. A caller that must keep its old configuration has to read into a separate
  // record and take that over on success.
  EXPECT_THROW(Parse_Config_Text(root.dump(), config), Program_Error);
  EXPECT_EQ(config.ticket_number_prefix, "P");
  EXPECT_TRUE(config.crules.empty());
  // The flag stays false because the list failed, so the record doesn't claim a batch list that
  // was never stored.
  EXPECT_FALSE(config.acl_batch_given);
}

}  // namespace
}  // namespace tw
