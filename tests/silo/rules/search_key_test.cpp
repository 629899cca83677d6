/*
 * Checks the search key parser from key text to Parsed_Search_Key, including user substitution,
 * date rewriting and error reports. Results are flattened by describe into one line, so a table
 * row can state a whole parse as text. The Search_Key fixture supplies a context with a message
 * handler, the user Anna and an empty set of silo date keys that single tests extend. Ordinary
 * keys have the user ID put in as text, whereas parse_acl_selector leaves a mark in its place, and
 * the last test covers that difference.
 */
#include "silo/rules/search_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/local_time.hpp"
#include "selection/compare_ubs.hpp"
#include "silo/rules/user_marks.hpp"

namespace tw {
namespace {

// One line per parsed key: groups joined by " | ", terms by " & ". A term is
// [!]<letter> <MATCH> '<pattern>', then for a property term with a value
// condition <MATCH2> '<pattern2>', and for a status term its nine flags.
std::string describe(const Parsed_Search_Key& key) {
  // A key that selects all tickets should carry no terms. Printing "ALL+SPEC" when it does makes a
  // leftover term show up as a mismatch instead of being hidden.
  if (key.All_Tickets) return key.Spec.empty() ? "ALL" : "ALL+SPEC";
  std::string out;
  for (const AND_Search_Vectors& group : key.Spec) {
    if (!out.empty()) out += " | ";
    std::string terms;
    for (const Search_Record& t : group) {
      if (!terms.empty()) terms += " & ";
      if (t.INVERTED) terms += '!';
      // The selector's enum value serves as an index, so Search_Selector_Letters must stay in the
      // same order as the enum.
      terms += Search_Selector_Letters[static_cast<int>(t.SEARCH_SELECTOR)];
      terms += " " + std::string(Search_Match_Name(t.SEARCH_MATCH)) + " '" + t.SEARCH_STRING + "'";
      // UNSET separates a missing value condition from one with an empty pattern: "p:k:" prints a
      // single condition, while "p:k::" prints a second one, SUBSTRING ''.
      if (t.SEARCH_MATCH_2 != Search_Match::UNSET) {
        terms +=
            " " + std::string(Search_Match_Name(t.SEARCH_MATCH_2)) + " '" + t.SEARCH_STRING_2 + "'";
      }
      if (t.SEARCH_SELECTOR == Search_Selector::S_STATUS) {
        terms += " ";
        for (bool b : t.STATUS_BOOLEAN) terms += b ? '1' : '0';
      }
    }
    out += "[" + terms + "]";
  }
  return out;
}

class Search_Key : public ::testing::Test {
 protected:
  Search_Key() {
    ctx_.Attach_New_Message_Handler();
    // The tests read back the ERROR messages and in one case a DEBUG one, so the level is set here
    // and changed where a test needs it.
    ctx_.Message_Handler->Set_Level(Message_Level::VERBOSE);
    ctx_.Set_User_ID(To_OLS("Anna"));
  }
  // Failures pass through to the caller. The context and configuration are those of the fixture,
  // so changes made to them between calls take effect in the next parse.
  std::string Parse(const std::string& key) {
    Parsed_Search_Key result;
    Parse_Search_Key(key, ctx_, config_, result);
    return describe(result);
  }
  // Takes the stored messages out of the handler, so a second call returns just what was reported
  // in between.
  std::vector<Stored_Message> Messages() { return ctx_.Message_Handler->Take_Messages(); }

  Client_Context_R ctx_;
  Silo_Config config_;
};

TEST_F(Search_Key, Parses_Grammar_Forms) {
  // A colon closes a term and may be left out at the end of the key. In "p^assigned:=ops:" the
  // colon closes the name and the match symbol after it opens the value condition. Without that
  // colon, "p^assigned=ops:" is a single pattern, 'assigned=ops'. The symbol "]" means GTE and "["
  // means LTE. In status patterns each letter sets one flag, so "ow" sets the second and third,
  // and "*" sets all nine whatever else is there.
  struct Case {
    std::string key, expected;
  } cases[] = {
      {"", "ALL"},
      {"*", "ALL"},
      {"all", "ALL"},
      {"ALL", "ALL"},
      {"t:crash", "[t SUBSTRING 'crash']"},
      {"s:oa: p^assigned:=ops:", "[s SUBSTRING 'oa' 010000100 & p PREFIX 'assigned' EXACT 'ops']"},
      {"p^assigned=ops:", "[p PREFIX 'assigned=ops']"},
      {"p:::x:", "[p SUBSTRING '' SUBSTRING 'x']"},
      {"t:crash: or ~g:done:", "[t SUBSTRING 'crash'] | [!g SUBSTRING 'done']"},
      {"t:a:or t:b", "[t SUBSTRING 'a'] | [t SUBSTRING 'b']"},
      {"t:a:ort:b", "[t SUBSTRING 'a'] | [t SUBSTRING 'b']"},
      {"t:a: or", "[t SUBSTRING 'a']"},
      {"t:", "[t SUBSTRING '']"},
      {"n=", "[n EXACT '']"},
      {"p::", "[p SUBSTRING '']"},
      {"p:k::", "[p SUBSTRING 'k' SUBSTRING '']"},
      {"p:k:", "[p SUBSTRING 'k']"},
      {"t:a=b:", "[t SUBSTRING 'a=b']"},
      {"T:Crash Or A[Zed", "[t SUBSTRING 'crash or a[zed']"},
      {"  !t]m:  ~u^x:n[9", "[!t GTE 'm' & !u PREFIX 'x' & n LTE '9']"},
      {"s:ow", "[s SUBSTRING 'ow' 011000000]"},
      {"S:OW", "[s SUBSTRING 'ow' 011000000]"},
      {"s:*x", "[s SUBSTRING '*x' 111111111]"},
      {"s:nofdcamu", "[s SUBSTRING 'nofdcamu' 110111111]"},
      {"s:w", "[s SUBSTRING 'w' 001000000]"},
      {"s:", "[s SUBSTRING '' 000000000]"},
      {"a:x", "[a SUBSTRING 'x']"},
      {"t:${userid}", "[t SUBSTRING 'anna']"},
      {"t:${USERID}", "[t SUBSTRING '${userid}']"},
      {"t:$${userid}", "[t SUBSTRING '${userid}']"},
      {"t:${value}", "[t SUBSTRING '${value}']"},
      {"t:${a${userid}}", "[t SUBSTRING '${a${userid}}']"},  // one unknown name
      {"t:${${userid}", "[t SUBSTRING '${${userid}']"},
      // A value pattern that is not a date is left as it is.
      {"p=deadline:=soon", "[p EXACT 'deadline' EXACT 'soon']"},
      {"p=deadline:=", "[p EXACT 'deadline' EXACT '']"},
  };
  for (const Case& c : cases) {
    // The bars make leading and trailing blanks of the key visible in a failure report, and
    // several keys differ just in those.
    SCOPED_TRACE("key |" + c.key + "|");
    EXPECT_EQ(Parse(c.key), c.expected);
  }
}

TEST_F(Search_Key, Rewrites_Date_Property_Terms) {
  const std::string today = dates::Canonical_Date(Clock_Now());
  // The rewrite is reported at DEBUG, so the handler has to keep that level for the message to be
  // found below.
  ctx_.Message_Handler->Set_Level(Message_Level::DEBUG);
  // A single dot stands for today's date. The key and pattern are rewritten before the term is
  // stored, but the stored name is in lower case, so 'scheduled' appears here and "Scheduled" in
  // the message.
  EXPECT_EQ(Parse("p=scheduled:]."), "[p EXACT 'scheduled' GTE '" + today + "']");
  bool reported = false;
  for (const Stored_Message& m : Messages()) {
    if (m.G == "Rewriting “scheduled” “.” to “Scheduled” “" + today + "”") {
      // Finding the text is not enough: the flag becomes true only if that message was sent at
      // DEBUG.
      reported = m.D == Message_Level::DEBUG;
    }
  }
  EXPECT_TRUE(reported);

  EXPECT_EQ(Parse("p=Deadline:=20240202"), "[p EXACT 'deadline' EXACT '2024-02-02']");
  // A key listed among the silo's date keys keeps its own spelling.
  config_.irules_pkv_date.push_back(To_OLS("Go_Live"));
  EXPECT_EQ(Parse("p=go_live:[20240202"), "[p EXACT 'go_live' LTE '2024-02-02']");
  // Not a date key: unchanged.
  EXPECT_EQ(Parse("p=colour:=20240202"), "[p EXACT 'colour' EXACT '20240202']");
}

TEST_F(Search_Key, Reports_Every_Bad_Key) {
  // PARSE stands for Search_Parse_Error, a fault in the key's syntax, and PROGRAM for
  // Program_Error. A key that simply stops before its term is complete, such as "t" or "!", falls
  // in the second group.
  enum Kind { PARSE, PROGRAM };
  // The exception carries a short text, and long_message is the fuller one stored at ERROR. An
  // empty long_message means that no ERROR message may be stored. In " all" the leading blank
  // makes the parser read "a" as a selector, so the "l" fails as a match symbol. In "p:k:x" the
  // colon has ended the term, since x is no match symbol, and x is no valid start for the next
  // thing.
  struct Case {
    std::string key;
    Kind kind;
    std::string what, long_message;
  } cases[] = {
      {"t:abc u:def", PARSE, "(ERR035)",
       "Expected a search selector, e.g., t u s g p n; !/~; \"or\"; or space (ERR135)"},
      {"p:k:x", PARSE, "(ERR035)",
       "Expected a search selector, e.g., t u s g p n; !/~; \"or\"; or space (ERR135)"},
      {"t:a:\tt:b", PARSE, "(ERR035)",
       "Expected a search selector, e.g., t u s g p n; !/~; \"or\"; or space (ERR135)"},
      {"o", PARSE, "(ERR035)",
       "Expected a search selector, e.g., t u s g p n; !/~; \"or\"; or space (ERR135)"},
      {"\xC9t:a", PARSE, "(ERR035)",
       "Expected a search selector, e.g., t u s g p n; !/~; \"or\"; or space (ERR135)"},
      {"!x:a", PARSE, "(ERR036)", "Expected a search selector, e.g., t u s g p (ERR136)"},
      {"t a", PARSE, "(ERR037)", "Expected a match symbol, i.e., : ^ = ] [ (ERR137)"},
      {" all", PARSE, "(ERR037)", "Expected a match symbol, i.e., : ^ = ] [ (ERR137)"},
      {"p:k:=a=b:", PARSE, "Can't use match symbol (^=][) in search pattern (ERR040)",
       "Can't use match symbol (^=][) in search pattern (ERR139)"},
      {"or t:a", PARSE, "(ERR486)", "Found \"or\" keyword but no search key before it (ERR485)"},
      {"t:a: or or t:b", PARSE, "(ERR486)",
       "Found \"or\" keyword but no search key before it (ERR485)"},
      {"s:o w", PARSE, "Can't parse string for matching statuses (ERR048)", ""},
      {"s:o w: t:a", PARSE, "Can't parse string for matching statuses (ERR048)", ""},
      {"t", PROGRAM, "Search key can't be parsed (ERR033)", ""},
      {"!", PROGRAM, "Search key can't be parsed (ERR033)", ""},
      {"~t", PROGRAM, "Search key can't be parsed (ERR033)", ""},
      {"t:a: s", PROGRAM, "Search key can't be parsed (ERR033)", ""},
      {"   ", PROGRAM, "Search key produced no parsed search records (ERR034)", ""},
      // A date that its month lacks fails inside the scan (ERR032) ...
      {"p=deadline:=20230230: t:a", PROGRAM, "Problem parsing search key (ERR032)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key |" + c.key + "|");
    // Throws away what the previous key reported, so the errors counted below belong to this key.
    Messages();
    Parsed_Search_Key result;
    try {
      Parse_Search_Key(c.key, ctx_, config_, result);
      ADD_FAILURE() << "parsed";
      // A key that was wrongly accepted is already recorded as a failure, so the message checks
      // are skipped and the loop goes on to the next key.
      continue;
    } catch (const Search_Parse_Error& e) {
      EXPECT_EQ(c.kind, PARSE);
      EXPECT_EQ(e.what(), c.what);
    } catch (const Program_Error& e) {
      EXPECT_EQ(c.kind, PROGRAM);
      EXPECT_EQ(e.what(), c.what);
    }
    std::vector<Stored_Message> errors;
    for (const Stored_Message& m : Messages()) {
      if (m.D == Message_Level::ERROR) errors.push_back(m);
    }
    if (c.long_message.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      // Exactly one ERROR is allowed, so a fault must not be reported again as the exception
      // travels up. The assertion also guards the access to the first element.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].G, c.long_message);
    }
  }
}

TEST_F(Search_Key, Failure_Ending_The_Last_Term_Is_Not_Wrapped) {
  // ... while the same failure in the last term, ended by the end of the key,
  // passes unchanged.
  Parsed_Search_Key result;
  EXPECT_THROW(Parse_Search_Key("p=deadline:=20230230", ctx_, config_, result), Invalid_Date_Error);
}

TEST_F(Search_Key, Context_Key_Uses_Request_And_Config) {
  ctx_.Request.Search_Key = "p=review:=20240303";
  ctx_.Config.irules_pkv_date.push_back(To_OLS("review"));
  Parsed_Search_Key result;
  // No key or configuration is passed, so both must be taken from the context: Request.Search_Key
  // and ctx.Config rather than the fixture's config_.
  Parse_Context_Search_Key(ctx_, result);
  EXPECT_EQ(describe(result), "[p EXACT 'review' EXACT '2024-03-03']");
}

TEST_F(Search_Key, Works_Without_Handler) {
  // No handler is attached to this context. The date rewrite and the syntax error below would both
  // report a message, and each must cope without one: the first still gives its result and the
  // second still throws.
  Client_Context_R bare;
  Parsed_Search_Key result;
  Parse_Search_Key("p=deadline:=20240202", bare, config_, result);
  EXPECT_EQ(describe(result), "[p EXACT 'deadline' EXACT '2024-02-02']");
  Parsed_Search_Key bad;
  EXPECT_THROW(Parse_Search_Key("x", bare, config_, bad), Search_Parse_Error);
}

// The user ID is itself valid key syntax. Pasted in before parsing, "t:${userid}" would read "t:x:
// or s:*", and its second group would match every status. The expected result is one term whose
// pattern holds a mark, a NUL followed by "u", in place of the user.
TEST(Parse_ACL_Selector, Keeps_User_As_Mark_Never_As_Syntax) {
  Client_Context_R ctx;
  ctx.Set_User_ID(To_OLS("x: or s:*"));
  Silo_Config config;
  // A NUL already present in the selector comes out doubled, so plain data cannot be taken for the
  // user mark. The strings are joined piece by piece because a literal converted to std::string
  // would end at its first NUL.
  struct Case {
    std::string selector, expected;
  } cases[] = {
      {"t:${userid}", std::string("[t SUBSTRING '") + '\0' + "u']"},
      {"p=owner:=${userid}:", std::string("[p EXACT 'owner' EXACT '") + '\0' + "u']"},
      {"t:$${userid}", "[t SUBSTRING '${userid}']"},
      {"t:${USERID}", "[t SUBSTRING '${userid}']"},
      {std::string("t:a") + '\0' + "b", std::string("[t SUBSTRING 'a") + '\0' + '\0' + "b']"},
      {"t:plain", "[t SUBSTRING 'plain']"},
      {"t:${a${userid}}", "[t SUBSTRING '${a${userid}}']"},
      {"t:${${userid}", "[t SUBSTRING '${${userid}']"},
      {"t:${a}${userid}", std::string("[t SUBSTRING '${a}") + '\0' + "u']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("selector |" + c.selector + "|");
    Parsed_Search_Key result;
    parse_acl_selector(c.selector, ctx, config, result);
    EXPECT_EQ(describe(result), c.expected);
  }
  // names_user_id must agree with the parser on what counts as the placeholder. In "${${userid}"
  // the name runs to the first "}" and reads "${userid", which is unknown, so there is no user in
  // it. Escaped and upper-case forms do not count either.
  EXPECT_TRUE(names_user_id("t:${userid}"));
  EXPECT_TRUE(names_user_id("t:${a}${userid}"));
  EXPECT_FALSE(names_user_id("t:${${userid}"));
  EXPECT_FALSE(names_user_id("t:$${userid}"));
  EXPECT_FALSE(names_user_id("t:${a${userid}}"));
  EXPECT_FALSE(names_user_id("t:${USERID}"));
  // A user mark where a term must start is a syntax error, whatever the user.
  Parsed_Search_Key result;
  EXPECT_THROW(parse_acl_selector("t:a: ${userid}", ctx, config, result), Search_Parse_Error);
  // A date key compared with the user is not date-rewritten.
  ctx.Set_User_ID(To_OLS("."));
  Parsed_Search_Key dated;
  parse_acl_selector("p=deadline:=${userid}", ctx, config, dated);
  EXPECT_EQ(describe(dated), std::string("[p EXACT 'deadline' EXACT '") + '\0' + "u']");
}

}  // namespace
}  // namespace tw
