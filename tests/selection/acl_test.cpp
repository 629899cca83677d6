/*
 * Checks who may do what with tickets, and who may create them, under rules configured as ordered
 * stanzas. Each test loads stanzas and groups from JSON into one context, sets the acting user,
 * asks for a permission and then looks at the answer, the matched stanza's name and the messages
 * sent. The first stanza whose group scope and selector both fit decides alone, and without one
 * the answer is no. Stored messages pile up in the context's handler until they are taken, so a
 * test has to empty it between steps whose messages it wants to tell apart.
 */
#include "selection/acl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "silo/rules/acl_config.hpp"
#include "silo/rules/search_key.hpp"
#include "support/capture_output.hpp"

namespace tw::acl {
namespace {

using P = ACL_Permission;

Ticket make_ticket(std::string_view number, std::string_view title, Status status,
                   std::vector<std::pair<std::string, std::string>> properties = {}) {
  Ticket t;
  t.NUMBER = To_TNS(number);
  t.TITLE = To_OLS(title);
  t.STATUS = status;
  // Pairs are added in the order given and a key may occur twice, which the tests with several
  // acl_ug properties rely on.
  for (const auto& [k, v] : properties) t.PROPERTIES.push_back({To_OLS(k), To_OLS(v)});
  return t;
}

// A client context with a storing handler and a configuration built from
// JSON, its ticket selectors parsed as the configuration reader parses them.
class ACL : public ::testing::Test {
 protected:
  ACL() {
    ctx_.Attach_New_Message_Handler();
    // At DEBUG level the handler keeps the trace messages too, which the trace test compares one
    // by one.
    ctx_.Message_Handler->Set_Level(Message_Level::DEBUG);
    ctx_.Silo_Set = true;
    ctx_.Silo_Root = "/nonexistent-silo";
    ctx_.Config_Loaded = true;
    User("anna");
  }

  void User(std::string_view name) { ctx_.Set_User_ID(To_OLS(name)); }

  // Replaces the ticket stanzas, the creation stanzas and the groups together, so nothing from an
  // earlier Load in the same test remains. A reference to a stanza must therefore be taken after
  // the Load it belongs to. The default groups spell "Anna" with a capital while the tests act as
  // "anna", so membership has to ignore letter case.
  void Load(std::string_view tickets, std::string_view creations = "[]",
            std::string_view groups = R"({"staff": ["Anna", "carl"], "ops": ["dora"]})") {
    ACL_Config& acl = ctx_.Config.acl;
    acl.Ticket_Stanzas = JSON_To_Ticket_Vector(json_reader::Parse(tickets));
    acl.Creation_Stanzas = JSON_To_Creation_Vector(json_reader::Parse(creations));
    acl.Groups.clear();
    const JSON_Value group_json = json_reader::Parse(groups);
    for (const auto& [group, members] : group_json.items()) {
      OLS_Vectors users;
      for (const auto& m : members) users.push_back(To_OLS(m.get<std::string>()));
      Insert(acl.Groups, To_OLS(group), users);
    }
    for (ACL_TICKET& stanza : acl.Ticket_Stanzas) {
      parse_acl_selector(stanza.Selector, ctx_, ctx_.Config, stanza.Parsed_Selector);
      // Without this flag each evaluation would parse the selector again and send warning WRN364.
      stanza.Selector_Parsed = true;
    }
  }

  // The texts of the stored messages of Level, taken from the handler.
  std::vector<std::string> Taken(Message_Level level) {
    std::vector<std::string> texts;
    // Taking empties the handler whatever level is asked for, so messages of the other levels are
    // lost with this call. Ask for one level per step, or call it and ignore the result to start
    // afresh.
    for (const Stored_Message& m : ctx_.Message_Handler->Take_Messages()) {
      if (m.D == level) texts.push_back(m.G);
    }
    return texts;
  }

  // "allow", "denied" or "missing: <message>" for a raising ticket check.
  std::string Require(const Ticket& t, P permission) {
    // Any exception of another type leaves this helper, so an unexpected failure can't pass for a
    // denial.
    try {
      Require_Ticket_Permission(ctx_, t, permission);
      return "allow";
    } catch (const Permission_Denied&) {
      return "denied";
    } catch (const Constraint_Error& e) {
      return std::string("missing: ") + e.what();
    }
  }

  Client_Context_R ctx_;
};

TEST_F(ACL, First_Matching_Stanza_Decides) {
  // The order of the stanzas matters. The ticket titled "Top secret" is open, so it fits Secret,
  // Open and Rest. For anna, who is in staff, Secret decides; bob is out of its scope and gets
  // Open. The empty decision of Nothing still ends the search, which is why bob may not even list
  // the locked ticket although Rest would allow it.
  Load(R"([
    {"name": "Secret", "group": "staff", "selector": "t:secret", "decision": "l!"},
    {"name": "Nothing", "selector": "t:locked", "decision": ""},
    {"name": "Open", "selector": "s:o", "decision": "i"},
    {"name": "Rest", "selector": "*", "decision": "v"}])");
  const Ticket secret = make_ticket("S1", "Top secret", Status::OPEN);
  const Ticket locked = make_ticket("L1", "Locked", Status::DONE);
  const Ticket open = make_ticket("O1", "Printer", Status::OPEN);
  const Ticket done = make_ticket("D1", "Printer", Status::DONE);
  struct Case {
    std::string user;
    const Ticket* ticket;
    P permission;
    std::string outcome, matched;
  } cases[] = {
      {"anna", &secret, P::ACL_LIST, "allow", "Secret"},
      {"anna", &secret, P::ACL_READ,
       "missing: Ticket “S1” does not appear to exist in this silo (ERR031)", "Secret"},
      {"ANNA", &secret, P::ACL_TITLE,
       "missing: Ticket “S1” does not appear to exist in this silo (ERR031)", "Secret"},
      // Not in the group: the next stanza that matches decides.
      {"bob", &secret, P::ACL_READ, "allow", "Open"},
      {"bob", &secret, P::ACL_TITLE, "denied", "Open"},  // stanzas are not combined
      {"bob", &locked, P::ACL_LIST, "denied", "Nothing"},
      {"bob", &open, P::ACL_READ, "allow", "Open"},
      {"bob", &done, P::ACL_HIDE, "allow", "Rest"},
      {"bob", &done, P::ACL_HIDDEN, "denied", "Rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.ticket->NUMBER.str() + " " +
                 std::string(ACL_Permission_Images[static_cast<int>(c.permission)]));
    User(c.user);
    // A check that matches no stanza leaves an older name standing, so the name is cleared before
    // each case to show that this check set it.
    ctx_.Request.ACL_Matched_Name = OLS();
    EXPECT_EQ(Require(*c.ticket, c.permission), c.outcome);
    EXPECT_TRUE(ctx_.Request.ACL_Matched);
    EXPECT_EQ(ctx_.Request.ACL_Matched_Name.str(), c.matched);
    // Only a plain denial sends an ERROR message. The "missing" outcome is told by the exception
    // alone, so it must leave no error behind that would give the hidden ticket away.
    const std::vector<std::string> errors = Taken(Message_Level::ERROR);
    if (c.outcome == "denied") {
      EXPECT_EQ(errors, std::vector<std::string>{"ACL: permission denied"});
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // The quiet form says nothing and answers the same, a hidden ticket
    // being denied.
    EXPECT_EQ(Has_Ticket_Permission(ctx_, *c.ticket, c.permission), c.outcome == "allow");
    EXPECT_TRUE(Taken(Message_Level::ERROR).empty());
  }
  User("anna");
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, secret)), "l!");
  User("bob");
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, locked)), "");
  // The decision "v" is a short form that expands to eight permissions. The "!" is not among them,
  // in line with the denied ACL_HIDDEN case above.
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, done)), "lrtueahx");
}

TEST_F(ACL, Default_Deny_When_No_Stanza_Matches) {
  Load(R"([{"name": "Only", "selector": "t:zzz", "decision": "v"}])");
  const Ticket t = make_ticket("AB12", "Printer", Status::OPEN);
  // A name left from an earlier check shows that a default deny clears ACL_Matched but does not
  // touch ACL_Matched_Name. Readers of the name must look at the flag first.
  ctx_.Request.ACL_Matched_Name = To_OLS("Earlier");
  EXPECT_EQ(Require(t, P::ACL_LIST), "denied");
  EXPECT_FALSE(ctx_.Request.ACL_Matched);
  EXPECT_EQ(ctx_.Request.ACL_Matched_Name.str(), "Earlier");
  EXPECT_EQ(Taken(Message_Level::ERROR), std::vector<std::string>{"ACL: permission denied"});
  EXPECT_FALSE(Has_Ticket_Permission(ctx_, t, P::ACL_LIST));
  EXPECT_TRUE(Taken(Message_Level::ERROR).empty());

  Permission_Set got{};
  // One permission is set beforehand, so the comparison with the empty set holds only if the call
  // really returned an empty set.
  got[0] = true;
  const std::string out = test::Capture_Stdout([&] { got = Ticket_Permissions(ctx_, t); });
  EXPECT_EQ(got, Permission_Set{});
  // This warning is looked for on standard output, not among the messages stored in the handler.
  EXPECT_NE(out.find("WARN Somehow asked for a ticket's ACL but there is no ACL set! (user anna, "
                     "ticket AB12) (WRN431)"),
            std::string::npos)
      << out;

  // Having no stanzas at all denies just like having none that matches.
  Load("[]");
  EXPECT_EQ(Require(t, P::ACL_LIST), "denied");
}

TEST_F(ACL, Explanations_Go_With_Allow_And_Deny) {
  Load(R"([{"name": "A", "selector": "t:a", "decision": "r", "explain": "Readers."},
           {"name": "B", "selector": "t:b", "decision": "r", "explain": "No."}])");
  const Ticket a = make_ticket("A1", "a", Status::OPEN);
  const Ticket b = make_ticket("B1", "b", Status::OPEN);
  EXPECT_EQ(Require(a, P::ACL_READ), "allow");
  // The explanation follows the fixed text after two blanks, and the user, permission and ticket
  // come last. The denial below carries its explanation without those details.
  EXPECT_EQ(Taken(Message_Level::INFORMATION),
            std::vector<std::string>{"ACL: ticket operation allowed.  Readers. (user anna, "
                                     "permission ACL_READ, ticket A1)"});
  // Stanza B matches the title but grants only "r", so asking for ACL_ENTRY is refused by the
  // stanza itself and not by the default deny.
  EXPECT_EQ(Require(b, P::ACL_ENTRY), "denied");
  EXPECT_EQ(Taken(Message_Level::ERROR), std::vector<std::string>{"ACL: permission denied.  No."});
  // The quiet form drops the explanation as well, even though the same check reported it above.
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, a, P::ACL_READ));
  EXPECT_TRUE(Taken(Message_Level::INFORMATION).empty());
}

TEST_F(ACL, Group_Scope_Rules) {
  // All three selectors match every ticket, so the letter returned tells which group scope let the
  // user in: "r" for staff, "l" for anyone outside ops, "e" for those left over.
  Load(R"([
    {"name": "Staff", "group": "staff", "selector": "*", "decision": "r"},
    {"name": "Not ops", "notgroup": "ops", "selector": "*", "decision": "l"},
    {"name": "Ops", "selector": "*", "decision": "e"}])");
  const Ticket plain = make_ticket("P1", "plain", Status::OPEN);
  // The two properties differ in the case of key and group, and each must be found although they
  // share one key.
  const Ticket ug =
      make_ticket("U1", "plain", Status::OPEN, {{"ACL_UG", "EVE:Staff"}, {"acl_ug", "carl:ops"}});
  struct Case {
    std::string user;
    const Ticket* ticket;
    std::string letters;
  } cases[] = {
      {"anna", &plain, "r"},                        // member, letter case ignored
      {"Carl", &plain, "r"}, {"eve", &plain, "l"},  // no group, not in ops
      {"dora", &plain, "e"},                        // in ops: out of scope of the notgroup stanza
      {"eve", &ug, "r"},                            // acl_ug puts eve into staff for this ticket
      {"dora", &ug, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.ticket->NUMBER.str());
    User(c.user);
    EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, *c.ticket)), c.letters);
  }
  // carl is in staff, so the first stanza decides before acl_ug of ops
  // could take him out of the notgroup stanza's scope.
  Load(R"([{"name": "Not ops", "notgroup": "ops", "selector": "*", "decision": "l"},
           {"name": "Rest", "selector": "*", "decision": "r"}])");
  // On the second ticket "carl:ops" counts as membership of ops, so the notgroup stanza passes him
  // over and Rest gives "r". The plain ticket has no such property, so the first stanza gives "l".
  User("carl");
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, ug)), "r");
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, plain)), "l");
  // Without acl_groups there is no ops: the error is reported at every
  // evaluation and the notgroup stanza applies to every user.
  Load(R"([{"name": "Not ops", "notgroup": "ops", "selector": "*", "decision": "l"},
           {"name": "Staff", "group": "staff", "selector": "*", "decision": "r"}])",
       "[]", "{}");
  // Empties the handler, so that the error compared below comes from one evaluation only.
  Taken(Message_Level::ERROR);
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, plain)), "l");
  EXPECT_EQ(Taken(Message_Level::ERROR),
            std::vector<std::string>{"ACL: configuration error while looking for group “ops” "
                                     "(ERR363)"});
  // The last argument can put a user into a stanza's scope by itself: carl is outside the staff
  // stanza with false, as no groups are loaded, and inside it with true.
  EXPECT_TRUE(Is_User_In_Group_Scope(ctx_, ctx_.Config.acl.Ticket_Stanzas[0], false));
  EXPECT_FALSE(Is_User_In_Group_Scope(ctx_, ctx_.Config.acl.Ticket_Stanzas[1], false));
  EXPECT_TRUE(Is_User_In_Group_Scope(ctx_, ctx_.Config.acl.Ticket_Stanzas[1], true));
}

// Lists_Every_Ticket answers from the configuration alone; where it says
// yes, every ticket (an "acl_ug" one among them) may be listed and its check
// sends nothing. Where a ticket could be answered otherwise, or a check could
// send a message, it says no.
TEST_F(ACL, Lists_Every_Ticket_Only_When_No_Ticket_Could_Differ) {
  // The two tickets differ in title, status and acl_ug. The second puts anna into ops and bob into
  // staff, so an answer that depends on group membership can change between them.
  const Ticket tickets[] = {
      make_ticket("P1", "plain", Status::OPEN),
      make_ticket("U1", "Secret", Status::DONE, {{"acl_ug", "anna:ops"}, {"acl_ug", "bob:staff"}}),
  };
  // The two notgroup cases show the reasoning. Dora is in ops already, so the stanza skips her for
  // every ticket and A lists them all. Anna is not: the stanza denies her the plain ticket, while
  // "anna:ops" on the other lets her pass on to A. One ticket differs, so the answer must be no.
  struct Case {
    const char* name;
    std::string stanzas;
    std::string user;
    bool every;
  } cases[] = {
      {"any group, all", R"([{"name": "A", "selector": "*", "decision": "l"}])", "bob", true},
      {"the word all", R"([{"name": "A", "selector": "all", "decision": "v"}])", "bob", true},
      {"no list letter", R"([{"name": "A", "selector": "*", "decision": "r!"}])", "bob", false},
      {"member", R"([{"name": "S", "group": "staff", "selector": "*", "decision": "l"}])", "anna",
       true},
      {"not a member: acl_ug may put the user in",
       R"([{"name": "S", "group": "staff", "selector": "*", "decision": "l"}])", "bob", false},
      {"inverted group of the user is passed over",
       R"([{"name": "N", "notgroup": "ops", "selector": "*", "decision": ""},
           {"name": "A", "selector": "*", "decision": "l"}])",
       "dora", true},
      {"inverted group of another depends on acl_ug",
       R"([{"name": "N", "notgroup": "ops", "selector": "*", "decision": ""},
           {"name": "A", "selector": "*", "decision": "l"}])",
       "anna", false},
      {"missing group", R"([{"name": "M", "group": "nobody", "selector": "*", "decision": "l"}])",
       "anna", false},
      {"a selector that reads the ticket",
       R"([{"name": "T", "selector": "t:secret", "decision": ""},
           {"name": "A", "selector": "*", "decision": "l"}])",
       "anna", false},
      {"a selector naming the user",
       R"([{"name": "U", "selector": "u:${userid}", "decision": "l"}])", "anna", false},
      {"no stanza", "[]", "anna", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.stanzas);
    User(c.user);
    // Called only to empty the handler, so that the last check of the loop sees nothing but what
    // the checks themselves sent.
    Taken(Message_Level::DEBUG);
    EXPECT_EQ(Lists_Every_Ticket(ctx_), c.every);
    // A no makes no promise about single tickets, since it is also given when every ticket could
    // be listed but a check would send messages.
    if (!c.every) continue;
    for (const Ticket& t : tickets) EXPECT_TRUE(Has_Ticket_Permission(ctx_, t, P::ACL_LIST));
    EXPECT_TRUE(ctx_.Message_Handler->Take_Messages().empty());
  }
  // The first case of the table gave yes for this stanza. Each flag below is changed alone, so
  // each must be enough to turn the answer into no.
  Load(R"([{"name": "A", "selector": "*", "decision": "l"}])");
  ctx_.Config.acl.Debug = true;  // every check sends its trace
  EXPECT_FALSE(Lists_Every_Ticket(ctx_));
  ctx_.Config.acl.Debug = false;
  ctx_.Config.acl.Ticket_Stanzas[0].Selector_Parsed = false;  // each check warns (WRN364)
  EXPECT_FALSE(Lists_Every_Ticket(ctx_));
}

TEST_F(ACL, Acl_Ug_Ignored_By_Stanza_Without_Group) {
  Load(R"([{"name": "Any", "selector": "*", "decision": "l"}])");
  const Ticket t = make_ticket("U1", "x", Status::OPEN, {{"acl_ug", "anna:"}});
  // The stanza has no group, so "anna:" with nothing after the colon equals user, colon and empty
  // group, and the property matches. That changes nothing in the result, because a stanza without
  // a group covers every user anyway.
  EXPECT_TRUE(Does_ACL_UG_Match(ctx_, t, ctx_.Config.acl.Ticket_Stanzas[0]));
  EXPECT_EQ(Permission_Letters(Ticket_Permissions(ctx_, t)), "l");
}

TEST_F(ACL, Acl_Ug_Needs_The_Whole_User_And_Group) {
  Load(R"([{"name": "Staff", "group": "staff", "selector": "*", "decision": "l"}])");
  User("anna");
  struct Case {
    std::string key, value;
    bool match;
  } cases[] = {
      {"acl_ug", "anna:staff", true},   {"ACL_UG", "ANNA:Staff", true},
      {"acl_ug", "anna:staffs", false}, {"acl_ug", "annas:staff", false},
      {"acl_ug", "anna;staff", false},  {"acl_ug", "anna:", false},
      {"acl_ugs", "anna:staff", false}, {"acl_ug", "staff:anna", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.value);
    const Ticket t = make_ticket("U1", "x", Status::OPEN, {{c.key, c.value}});
    EXPECT_EQ(Does_ACL_UG_Match(ctx_, t, ctx_.Config.acl.Ticket_Stanzas[0]), c.match);
  }
}

TEST_F(ACL, Unparsed_Selector_Is_Parsed_With_Warning) {
  Load(R"([{"name": "Late", "selector": "t:print", "decision": "r"}])");
  ACL_TICKET& stanza = ctx_.Config.acl.Ticket_Stanzas[0];
  // Undoes what Load did for this stanza, leaving only the selector's text to work from.
  stanza.Selector_Parsed = false;
  stanza.Parsed_Selector = {};
  const Ticket t = make_ticket("AB12", "Printer", Status::OPEN);
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, t, P::ACL_READ));
  EXPECT_EQ(Taken(Message_Level::WARNING),
            std::vector<std::string>{
                "ACL: selector not parsed (WRN364) for ticket rule Late (user anna, ticket AB12)"});
  // The parse made during the check is not kept in the stanza, so a further check parses and warns
  // again. That is also why the changed text below takes effect at once.
  EXPECT_FALSE(stanza.Selector_Parsed);
  // A key without its colon cannot be parsed. The error must reach the caller and not turn into a
  // silent no.
  stanza.Selector = "t";
  EXPECT_THROW(Has_Ticket_Permission(ctx_, t, P::ACL_READ), Program_Error);
}

TEST_F(ACL, Failures_Other_Than_Denial_Pass_Through) {
  // A selector with an empty search pattern fails when it is matched.
  Load(R"([{"name": "Bad", "selector": "t:", "decision": "r"}])");
  const Ticket t = make_ticket("AB12", "Printer", Status::OPEN);
  // Load has accepted this selector, so the fault shows only here. The Boolean form turns a denial
  // into false but must let other errors out.
  EXPECT_THROW(Has_Ticket_Permission(ctx_, t, P::ACL_READ), Constraint_Error);
}

TEST_F(ACL, Debug_Trace_When_Acl_Debug_Is_On) {
  // R1 covers anna but its title pattern does not fit "Printer", so the trace has to show one
  // stanza passed over and the next one deciding.
  Load(R"([{"name": "R1", "group": "staff", "selector": "t:zzz", "decision": "r"},
           {"name": "R2", "selector": "t:print", "decision": "r"}])");
  ctx_.Config.acl.Debug = true;
  const Ticket t = make_ticket("AB12", "Printer", Status::OPEN);
  Ticket_Permissions(ctx_, t);
  // The text starts with a blank of its own, which gives the first expected message two blanks in
  // a row.
  const std::string d = " (user anna, ticket AB12)";
  // The whole list is compared, so an added, missing or reordered trace message fails the test.
  // For each stanza the acl_ug check comes before the group scope, and the selector is tried only
  // once the user is in scope.
  EXPECT_EQ(Taken(Message_Level::DEBUG),
            (std::vector<std::string>{
                "ACL: get for ticket " + d,
                "ACL: ticket check (2)" + d,
                "ACL.Does_ACL_UG_Match returning FALSE",
                "ACL.Is_User_In_Group_Scope for user anna, group staff",
                "ACL.Is_User_In_Group_Scope returning TRUE",
                "ACL: user in scope for ticket rule R1" + d,
                "ACL: selector doesn't match for ticket rule R1" + d,
                "ACL.Does_ACL_UG_Match returning FALSE",
                "ACL.Is_User_In_Group_Scope for user anna, group ",
                "ACL.Is_User_In_Group_Scope: return due to A.Any_Group true",
                "ACL: user in scope for ticket rule R2" + d,
                "ACL: selector matches for ticket rule R2" + d,
            }));
  Load("[]");
  ctx_.Config.acl.Debug = true;
  EXPECT_FALSE(Has_Ticket_Permission(ctx_, t, P::ACL_READ));
  const std::vector<std::string> trace = Taken(Message_Level::DEBUG);
  ASSERT_EQ(trace.size(), 3u);
  // Asking for a single permission is traced as check (1), while fetching the whole set above is
  // traced as check (2).
  EXPECT_EQ(trace[0], "ACL: ticket check (1) (user anna, permission ACL_READ, ticket AB12)");
  EXPECT_EQ(trace[2],
            "ACL: default deny for ticket rule (user anna, permission ACL_READ, ticket AB12)");
}

// A user whose name is made of key syntax must gain nothing from a selector
// that names ${userid}: the name is matched as one literal value.
TEST_F(ACL, User_Named_In_Key_Syntax_Gains_Nothing) {
  // The selector joins two conditions that both hold the user's name: the owner property equals
  // it, or the title contains it.
  Load(R"([{"name": "Own", "selector": "p=owner:=${userid}: or t:${userid}", "decision": "v"}])");
  // A copy and not a reference, so the comparison at the end would show any change the checks made
  // to the stored parse.
  const Parsed_Search_Key stored = ctx_.Config.acl.Ticket_Stanzas[0].Parsed_Selector;
  // These two tickets are the bait. If the name "x: or s:*" were read as syntax, its "s:*" part
  // would fit the open ticket, and its first part "x" would fit the owner of the other one. The
  // names "t:printer" and "x:: or s:o" aim at the open ticket in the same way.
  const Ticket open = make_ticket("O1", "Printer", Status::OPEN);
  const Ticket other = make_ticket("O2", "Scanner", Status::OPEN, {{"owner", "x"}});
  const Ticket owned = make_ticket("O3", "Printer", Status::DONE, {{"Owner", "X: OR s:*"}});
  const Ticket titled = make_ticket("O4", "about x: or s:* here", Status::DONE);
  for (const std::string user : {"x: or s:*", "a=b", "t:printer", "x:: or s:o"}) {
    SCOPED_TRACE(user);
    User(user);
    EXPECT_FALSE(Has_Ticket_Permission(ctx_, open, P::ACL_LIST));
    EXPECT_FALSE(Has_Ticket_Permission(ctx_, other, P::ACL_LIST));
  }
  User("x: or s:*");
  // Taken literally the name does match: it equals the owner of the first ticket, letter case
  // aside, and stands inside the title of the second.
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, owned, P::ACL_LIST));
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, titled, P::ACL_LIST));
  User("a=b");
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, make_ticket("O5", "t", Status::OPEN, {{"owner", "A=B"}}),
                                    P::ACL_LIST));
  // The same ticket for another user: the stored parse names no user.
  User("x");
  // For the user "x" the owner "X: OR s:*" is no match, because the whole value has to be equal
  // and not just its beginning.
  EXPECT_FALSE(Has_Ticket_Permission(ctx_, owned, P::ACL_LIST));
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, other, P::ACL_LIST));
  EXPECT_EQ(ctx_.Config.acl.Ticket_Stanzas[0].Parsed_Selector, stored);
}

// A selector parsed with one user's ID substituted (as a plain search key) is
// never served to another user: it is parsed anew for the acting user.
TEST_F(ACL, Selector_Parsed_For_One_User_Is_Not_Served_To_Another) {
  Load(R"([{"name": "Own", "selector": "p=owner:=${userid}", "decision": "r"}])");
  ACL_TICKET& stanza = ctx_.Config.acl.Ticket_Stanzas[0];
  stanza.Parsed_Selector = {};
  // Overwrites the stored parse with one that has anna's ID filled in. Used as it stands for bob,
  // it would find her as the owner and let him read her ticket.
  Parse_Search_Key(stanza.Selector, ctx_, ctx_.Config, stanza.Parsed_Selector);  // as anna
  const Ticket annas = make_ticket("A1", "t", Status::OPEN, {{"owner", "anna"}});
  User("bob");
  EXPECT_FALSE(Has_Ticket_Permission(ctx_, annas, P::ACL_READ));
  User("anna");
  EXPECT_TRUE(Has_Ticket_Permission(ctx_, annas, P::ACL_READ));
  // Selector_Parsed is still true from Load, so parsing anew for the acting user must not bring
  // the warning for unparsed selectors.
  EXPECT_TRUE(Taken(Message_Level::WARNING).empty());
}

TEST_F(ACL, Creation_Rules) {
  // Group and creation rule must both fit, and the first such stanza decides. For dora and
  // "secret", Ops is ruled out by its notcrule and "Quiet no" denies. For anna and "secret",
  // "Quiet no" is ruled out by notgroup staff, so nothing fits and the default deny applies.
  Load("[]", R"([
    {"name": "Staff bugs", "group": "staff", "crule": "bug", "decision": "allow",
     "explain": "Staff file bugs."},
    {"name": "No bugs", "crule": "BUG", "decision": "deny", "explain": "Ask staff."},
    {"name": "Ops", "group": "ops", "notcrule": "secret", "decision": "allow"},
    {"name": "Quiet no", "notgroup": "staff", "crule": "secret", "decision": "deny"}])");
  struct Case {
    std::string user, crule;
    bool allowed;
    std::string matched, message;  // message: INFO or ERROR text of the reporting form
  } cases[] = {
      {"anna", "Bug", true, "Staff bugs", "ACL: ticket creation allowed.  Staff file bugs."},
      {"eve", "bug", false, "No bugs", "ACL: permission denied.  Ask staff."},
      {"dora", "feature", true, "Ops", ""},
      {"dora", "secret", false, "Quiet no", "ACL: permission denied"},
      {"eve", "feature", false, "", "ACL: permission denied"},  // default deny
      {"anna", "secret", false, "", "ACL: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.crule);
    User(c.user);
    ctx_.Request.Crule = To_OLS(c.crule);
    ctx_.Request.ACL_Matched_Name = OLS();
    bool allowed = true;
    try {
      Require_Creation_Permission(ctx_);
    } catch (const Permission_Denied&) {
      allowed = false;
    }
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(ctx_.Request.ACL_Matched, !c.matched.empty());
    EXPECT_EQ(ctx_.Request.ACL_Matched_Name.str(), c.matched);
    // The handler can be emptied only once per step, so the level to look at is chosen by the
    // outcome.
    std::vector<std::string> said =
        Taken(allowed ? Message_Level::INFORMATION : Message_Level::ERROR);
    EXPECT_EQ(said,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    // The Boolean form reports nothing but the default deny.
    EXPECT_EQ(Has_Creation_Permission(ctx_, To_OLS(c.crule)), c.allowed);
    said = Taken(Message_Level::ERROR);
    // Unlike the quiet ticket check, which is silent on a default deny too, the Boolean creation
    // check still sends this error when no stanza fits.
    if (c.matched.empty()) {
      EXPECT_EQ(said, std::vector<std::string>{"ACL: permission denied"});
    } else {
      EXPECT_TRUE(said.empty());
    }
  }
}

TEST_F(ACL, Creation_Needs_A_User_And_A_Stanza) {
  Load("[]", "[]");
  EXPECT_FALSE(Has_Creation_Permission(ctx_, To_OLS("norule")));
  EXPECT_EQ(Taken(Message_Level::ERROR), std::vector<std::string>{"ACL: permission denied"});

  // This stanza names neither group nor rule and allows everyone, so the failure below can only
  // come from the missing user.
  Load("[]", R"([{"decision": "allow"}])");
  // A second context is needed because the fixture's own already has a user. It takes over the
  // configuration but never gets a user ID.
  Client_Context_R nobody;
  nobody.Config = ctx_.Config;
  nobody.Silo_Set = true;
  nobody.Silo_Root = ctx_.Silo_Root;
  nobody.Config_Loaded = true;
  for (bool boolean_form : {false, true}) {
    SCOPED_TRACE(boolean_form);
    try {
      if (boolean_form) {
        Has_Creation_Permission(nobody, To_OLS("norule"));
      } else {
        Check_Creation_Permission(nobody, To_OLS("norule"), true);
      }
      // Reached only if the call returned, whatever its answer: without a user even an allow is
      // wrong.
      ADD_FAILURE() << "no user accepted";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), "Username must be set to call this operation (ERR368)");
    }
  }
}

}  // namespace
}  // namespace tw::acl
