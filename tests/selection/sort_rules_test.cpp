/*
 * Checks how Parse_Sort_Rule turns a rule text into sort specs and how it fails. Good rules must
 * give the exact specs and send no message. Bad rules report twice: a message goes to the
 * context's handler, then an exception with its own text is thrown. The fixture's handler keeps
 * messages down to DEBUG, and a test takes them after each parse so that cases do not mix. The
 * last tests show that the exception does not depend on the message being kept or on a handler
 * being there.
 */
#include "selection/sort_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw {
namespace {

using S = Sort_Selector;

// Builds an expected spec. To_OLS raises an error on empty text, so a null key skips the
// conversion and leaves KEY at its default.
Sort_Spec key(S selector, bool inverted = false, const char* key = nullptr) {
  Sort_Spec spec;
  spec.SELECTOR = selector;
  spec.INVERTED = inverted;
  if (key) spec.KEY = To_OLS(key);
  return spec;
}

class Sort_Rule_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.Attach_New_Message_Handler();
    ctx.Message_Handler->Set_Level(Message_Level::DEBUG);
    Insert(ctx.Config.vrules_pkv_values, To_OLS("Priority"),
           {To_OLS("High"), To_OLS("Medium"), To_OLS("Low")});
  }
  // Takes the messages out of the handler, so the next case starts with an empty store.
  MM_Vectors messages() { return ctx.Message_Handler->Take_Messages(); }
  Client_Context_R ctx;
};

TEST_F(Sort_Rule_Test, Parses_Letters_Inversions_And_Custom_Keys) {
  struct Case {
    std::string rule;
    Sort_Spec_Vectors expected;
  };
  // An inversion mark covers only the next selector, and ! and ~ mean the same. Selector letters
  // ignore case. A custom key runs up to its colon, so the n in "pa:n" is a selector again, while
  // the ! in "p!x:" is part of the key. Blanks in a key are trimmed at the ends and collapsed
  // inside: "p  a   b :" gives "a b".
  const std::vector<Case> cases = {
      {"", {}},
      {"n", {key(S::N_NUMBER)}},
      {"tsdhrfle",
       {key(S::T_TITLE), key(S::S_STATUS), key(S::D_DEADLINE), key(S::H_SCHEDULED),
        key(S::R_REVIEW), key(S::F_FIRST_HISTORY), key(S::L_LAST_HISTORY), key(S::E_EARLIEST)}},
      {"dh!l", {key(S::D_DEADLINE), key(S::H_SCHEDULED), key(S::L_LAST_HISTORY, true)}},
      {"!vpriority:est",
       {key(S::V_PKV, true, "priority"), key(S::E_EARLIEST), key(S::S_STATUS), key(S::T_TITLE)}},
      {"S~T", {key(S::S_STATUS), key(S::T_TITLE, true)}},
      {"~d", {key(S::D_DEADLINE, true)}},
      {"!d", {key(S::D_DEADLINE, true)}},
      {"pPriority:", {key(S::P_STRING, false, "priority")}},
      {"mVersion:", {key(S::M_MULTI, false, "version")}},
      {"uSize:", {key(S::U_NUMERIC, false, "size")}},
      {"!psize:!usize:~vPRIORITY:",
       {key(S::P_STRING, true, "size"), key(S::U_NUMERIC, true, "size"),
        key(S::V_PKV, true, "priority")}},
      {"p  a   b :", {key(S::P_STRING, false, "a b")}},
      {"p!x:", {key(S::P_STRING, false, "!x")}},
      {"pa:pb:", {key(S::P_STRING, false, "a"), key(S::P_STRING, false, "b")}},
      {"pa:n", {key(S::P_STRING, false, "a"), key(S::N_NUMBER)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const Sort_Spec_Vectors got = Parse_Sort_Rule(ctx, c.rule);
    // Does not stop the test when the lengths differ, so the loop below is bounded by both sizes.
    EXPECT_EQ(got, c.expected);
    // The stored key is the lower-cased text, not just equal ignoring case.
    for (std::size_t i = 0; i < got.size() && i < c.expected.size(); ++i) {
      EXPECT_EQ(got[i].KEY.str(), c.expected[i].KEY.str());
    }
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(Sort_Rule_Test, Bad_Rules_Send_The_Long_Message_And_Raise_The_Short_One) {
  struct Case {
    std::string rule;
    std::string message;
    std::string raised;
  };
  // The failure depends on where parsing stops. A mark with nothing after it gives ERR140, an
  // unusable selector after a mark ERR141, and one without a mark ERR142. The m selector cannot be
  // inverted, so "~m" is ERR141, whereas "!u" is accepted as a selector and fails for its missing
  // key. Blanks between selectors are not skipped. The v key is looked up after cleaning, so "Foo
  // Bar" is reported as "foo bar".
  const std::vector<Case> cases = {
      {"d!", "Expected a sort selector after !/~ (ERR140)", "(ERR042)"},
      {"~", "Expected a sort selector after !/~ (ERR140)", "(ERR042)"},
      {"!!d", "Can't parse sort selector after !/~ (ERR141)", "(ERR044)"},
      {"~~d", "Can't parse sort selector after !/~ (ERR141)", "(ERR044)"},
      {"~m", "Can't parse sort selector after !/~ (ERR141)", "(ERR044)"},
      {"!mrisk:", "Can't parse sort selector after !/~ (ERR141)", "(ERR044)"},
      {"!x", "Can't parse sort selector after !/~ (ERR141)", "(ERR044)"},
      {"! d", "Can't parse sort selector after !/~ (ERR141)", "(ERR044)"},
      {"d h", "Can't parse sort selector (ERR142)", "(ERR043)"},
      {"d1", "Can't parse sort selector (ERR142)", "(ERR043)"},
      {"d:", "Can't parse sort selector (ERR142)", "(ERR043)"},
      {"x", "Can't parse sort selector (ERR142)", "(ERR043)"},
      {" d", "Can't parse sort selector (ERR142)", "(ERR043)"},
      {"d\xE9", "Can't parse sort selector (ERR142)", "(ERR043)"},
      {std::string("d\0", 2), "Can't parse sort selector (ERR142)", "(ERR043)"},
      {"dp", "Can't find a key for custom sort selector! (ERR170)", "(ERR169)"},
      {"m", "Can't find a key for custom sort selector! (ERR170)", "(ERR169)"},
      {"!u", "Can't find a key for custom sort selector! (ERR170)", "(ERR169)"},
      {"ppriority", "Can't find end marker for key for custom sort selector! (ERR171)", "(ERR172)"},
      {"vpriority", "Can't find end marker for key for custom sort selector! (ERR171)", "(ERR172)"},
      {"vfoo:", "Custom search key “foo” isn't in vrules_pkv_values! (ERR174)",
       "Custom search key “foo” isn't in vrules_pkv_values! (ERR199)"},
      {"!vFoo  Bar:", "Custom search key “foo bar” isn't in vrules_pkv_values! (ERR174)",
       "Custom search key “foo bar” isn't in vrules_pkv_values! (ERR199)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    try {
      Parse_Sort_Rule(ctx, c.rule);
      // Reached only if the parse returned normally; an exception of an unrelated type would leave
      // the loop and fail the test.
      ADD_FAILURE() << "no failure";
    } catch (const Search_Parse_Error& e) {
      EXPECT_EQ(std::string(e.what()), c.raised);
    }
    // Exactly one message, sent before the exception left the parser.
    EXPECT_EQ(messages(), (MM_Vectors{{Message_Level::ERROR, c.message}}));
  }
}

TEST_F(Sort_Rule_Test, An_Empty_Custom_Key_Passes_The_Conversion_Error_On) {
  // Each key is empty once cleaned: nothing at all, only blanks, or only a control byte. In the
  // second rule the valid d before it does not help.
  for (const std::string rule : {"p:", "dm   :", "u\x01:"}) {
    SCOPED_TRACE(rule);
    try {
      Parse_Sort_Rule(ctx, rule);
      ADD_FAILURE() << "no failure";
    } catch (const Search_Parse_Error&) {
      // Caught ahead of Program_Error, so that a parse error is reported as the wrong kind even if
      // it would match the broader handler too.
      ADD_FAILURE() << "wrong kind";
    } catch (const Program_Error& e) {
      // The text comes from the key conversion and passes through unchanged; the parser adds only
      // its own message, checked below.
      EXPECT_EQ(std::string(e.what()), "Empty OLS type is not allowed (ERR097)");
    }
    EXPECT_EQ(
        messages(),
        (MM_Vectors{{Message_Level::ERROR, "Exception while parsing custom sort key! (ERR173)"}}));
  }
}

TEST_F(Sort_Rule_Test, Messages_Stay_Out_Of_The_Store_Below_The_Threshold_But_The_Error_Holds) {
  // At this level an ERROR message is not kept, so only the exception tells the caller that the
  // rule is bad.
  ctx.Message_Handler->Set_Level(Message_Level::RESPONSE);
  EXPECT_THROW(Parse_Sort_Rule(ctx, "x"), Search_Parse_Error);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Sort_Rule_Test, A_Context_Without_Handler_Still_Fails) {
  Client_Context_R bare;
  // The two rules fail at different points, a mark without a selector and a v key absent from the
  // configuration; neither may rely on a handler to send its message.
  EXPECT_THROW(Parse_Sort_Rule(bare, "!"), Search_Parse_Error);
  EXPECT_THROW(Parse_Sort_Rule(bare, "vpriority:"), Search_Parse_Error);  // no pkv list
}

}  // namespace
}  // namespace tw
