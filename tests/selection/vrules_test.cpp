/*
 * Checks Validate_Ticket, which holds a ticket against the built-in date rules and against the
 * required keys and permitted values of the configuration, and adds a text for each different
 * breach to a set. The fixture gives each test its own default configuration and a context whose
 * user is alice. A test adds the rules it needs and compares the whole set, so an unexpected
 * message fails as surely as a missing one. The last two tests also call Validate_Ticket directly,
 * because they look at what a set keeps across calls, even one that throws.
 */
#include "selection/vrules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace tw {
namespace {

using vrules::Validate_Ticket;

// The UTF-8 bytes of the curly double quotes, written as escapes so that the expected texts don't
// depend on how this source is encoded.
const std::string k_open = "\xE2\x80\x9C", k_close = "\xE2\x80\x9D";

// Number and title are the same in every test, so only status and properties can make a selector
// match one ticket and not another.
Ticket ticket(Status status, Property_Vectors props) {
  Ticket t;
  t.NUMBER = To_TNS("AB12");
  t.TITLE = To_OLS("Printer jams");
  t.STATUS = status;
  t.PROPERTIES = std::move(props);
  return t;
}

Property prop(const char* key, const char* value) { return {To_OLS(key), To_OLS(value)}; }

class Vrules : public ::testing::Test {
 protected:
  // Selectors with ${userid} need a user in the context; without one they fail, as the last test
  // shows.
  Vrules() { ctx.Set_User_ID(To_OLS("alice")); }
  UBS_Sets validate(const Ticket& t) {
    UBS_Sets messages;
    Validate_Ticket(t, config, ctx, messages);
    return messages;
  }
  Silo_Config config = Default_Silo_Config();
  Client_Context_R ctx;
};

const char* const k_warning =
    "Ticket has Deadline_Warning but doesn't have a Deadline.  Either remove the warning or add a "
    "deadline.";
const char* const k_scheduled =
    "Ticket has Scheduled_Repeats but doesn't have a Scheduled date.  Either remove the _Repeats "
    "property or add a Scheduled property.";
const char* const k_review =
    "Ticket has Review_Repeats but doesn't have a Review date.  Either remove the _Repeats "
    "property or add a Review property.";
const char* const k_deadline =
    "Ticket has Deadline_Repeats but doesn't have a Deadline date.  Either remove the _Repeats "
    "property or add a Deadline.";

// Each rule reports on its own: a ticket with both a warning and a repeat but no Deadline gets two
// texts for the one missing date. Keys match in any letter case.
TEST_F(Vrules, Built_In_Rules_Need_The_Date_Property) {
  struct Case {
    const char* name;
    Property_Vectors props;
    UBS_Sets expected;
  } cases[] = {
      {"warning alone", {prop("Deadline_Warning", "3")}, {k_warning}},
      {"warning with date in other case",
       {prop("deadline_warning", "3"), prop("deadline", "2024-01-05")},
       {}},
      {"two repeats",
       {prop("Scheduled_Repeats", "1w"), prop("Deadline_Repeats", "1m")},
       {k_deadline, k_scheduled}},
      {"review", {prop("REVIEW_REPEATS", "1y")}, {k_review}},
      {"review satisfied", {prop("Review_Repeats", "1y"), prop("Review", "2024-01-05")}, {}},
      {"warning and repeat share Deadline",
       {prop("Deadline_Warning", "3"), prop("Deadline_Repeats", "1m")},
       {k_deadline, k_warning}},
      {"nothing special", {prop("Priority", "High")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(ticket(Status::OPEN, c.props)), c.expected);
  }
  // The first of the deadline texts sorts first: the set is in byte order.
  EXPECT_EQ(*validate(ticket(Status::OPEN,
                             {prop("Scheduled_Repeats", "1w"), prop("Deadline_Repeats", "1m")}))
                 .begin(),
            k_deadline);
}

TEST_F(Vrules, Required_Keys_Of_Matching_Tickets) {
  // A message gives the rule's place in this list, counted from 1. The first rule matches no
  // ticket here but still counts, so the Owner rule reports as 2 and the Approved rule as 3.
  config.vrules_pk_required = {{To_OLS("t:nothing like this"), To_OLS("Anything")},
                               {To_OLS("s:o"), To_OLS("Owner")},
                               {To_OLS("p=Reviewer:=${userid}"), To_OLS("Approved")}};
  const std::string owner_text = "Ticket matches selector s:o, but doesn't have required key " +
                                 k_open + "Owner" + k_close + " (vrules_pk_required  2)";
  // The selector is quoted as configured, with ${userid} still in it, although it is matched with
  // the acting user's name. Reviewer "Alice" meets user alice, as letter case doesn't matter.
  const std::string approved_text =
      "Ticket matches selector p=Reviewer:=${userid}, but doesn't have required key " + k_open +
      "Approved" + k_close + " (vrules_pk_required  3)";
  struct Case {
    const char* name;
    Status status;
    Property_Vectors props;
    UBS_Sets expected;
  } cases[] = {
      {"open without owner", Status::OPEN, {}, {owner_text}},
      {"open with owner in other case", Status::OPEN, {prop("owner", "bob")}, {}},
      {"not selected", Status::DONE, {}, {}},
      {"selector names the acting user",
       Status::DONE,
       {prop("Reviewer", "Alice")},
       {approved_text}},
      {"another user's review", Status::DONE, {prop("Reviewer", "bob")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(ticket(c.status, c.props)), c.expected);
  }
}

TEST_F(Vrules, Permitted_Values) {
  Insert(config.vrules_pkv_values, To_OLS("Priority"), {To_OLS("High"), To_OLS("Low")});
  // An empty list is still a rule and permits no value, whereas a key without an entry, such as
  // Colour, isn't checked.
  Insert(config.vrules_pkv_values, To_OLS("Frozen"), {});
  auto text = [&](const char* key, const char* value, const std::string& values) {
    return "Ticket has key " + std::string(key) + ", but value " + k_open + value + k_close +
           " isn't in permitted values: " + values + " (vrules_pkv_values)";
  };
  const std::string high_low = k_open + "High" + k_close + " " + k_open + "Low" + k_close;
  // The repeated bad property gives the same text twice, and the set holds it once.
  struct Case {
    const char* name;
    Property_Vectors props;
    UBS_Sets expected;
  } cases[] = {
      {"not permitted", {prop("Priority", "urgent")}, {text("Priority", "urgent", high_low)}},
      {"permitted in other case", {prop("priority", "high")}, {}},
      {"key as the ticket writes it",
       {prop("PRIORITY", "Mid")},
       {text("PRIORITY", "Mid", high_low)}},
      {"same bad property twice",
       {prop("Priority", "urgent"), prop("Priority", "urgent")},
       {text("Priority", "urgent", high_low)}},
      {"empty list rejects everything", {prop("Frozen", "x")}, {text("Frozen", "x", "")}},
      {"unruled key", {prop("Colour", "red")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(ticket(Status::OPEN, c.props)), c.expected);
  }
  // With no values to list, the space after the colon and the one before the bracket stand side by
  // side.
  EXPECT_NE(text("Frozen", "x", "").find("values:  (vrules"), std::string::npos);
}

TEST_F(Vrules, Adds_To_What_Messages_Held) {
  UBS_Sets messages = {"earlier"};
  Validate_Ticket(ticket(Status::OPEN, {prop("Deadline_Warning", "3")}), config, ctx, messages);
  EXPECT_EQ(messages, (UBS_Sets{k_warning, "earlier"}));
  // A ticket that breaks no rule must leave the set as it was; if the call cleared it first, the
  // size would be 0.
  Validate_Ticket(ticket(Status::OPEN, {}), config, ctx, messages);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(Vrules, Selector_Failures_Pass_On_And_Keep_Earlier_Messages) {
  config.vrules_pk_required = {{To_OLS("p=Reviewer:=${userid}"), To_OLS("Approved")}};
  Context_Base_R base;  // no user
  UBS_Sets messages;
  Ticket t = ticket(Status::OPEN, {prop("Deadline_Warning", "3")});
  try {
    Validate_Ticket(t, config, base, messages);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_NE(std::string(e.what()).find("(ERR489)"), std::string::npos) << e.what();
  }
  // The date rules ran before the selector failed, and their text stays: a caller that catches the
  // failure still holds the messages found so far.
  EXPECT_EQ(messages, (UBS_Sets{k_warning}));

  // The context used by validate has a user, so this failure comes from the selector text itself,
  // which is parsed only when a ticket is checked.
  config.vrules_pk_required = {{To_OLS("q:what"), To_OLS("Owner")}};
  EXPECT_THROW(validate(t), Search_Parse_Error);
}

}  // namespace
}  // namespace tw
