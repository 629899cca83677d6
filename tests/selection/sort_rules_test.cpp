#include "selection/sort_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw {
namespace {

using S = Sort_Selector;

Sort_Spec Key(S selector, bool inverted = false, const char* key = nullptr) {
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
  MM_Vectors Messages() { return ctx.Message_Handler->Take_Messages(); }
  Client_Context_R ctx;
};

TEST_F(Sort_Rule_Test, Parses_Letters_Inversions_And_Custom_Keys) {
  struct Case {
    std::string rule;
    Sort_Spec_Vectors expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"n", {Key(S::N_NUMBER)}},
      {"tsdhrfle",
       {Key(S::T_TITLE), Key(S::S_STATUS), Key(S::D_DEADLINE), Key(S::H_SCHEDULED),
        Key(S::R_REVIEW), Key(S::F_FIRST_HISTORY), Key(S::L_LAST_HISTORY), Key(S::E_EARLIEST)}},
      {"dh!l", {Key(S::D_DEADLINE), Key(S::H_SCHEDULED), Key(S::L_LAST_HISTORY, true)}},
      {"!vpriority:est",
       {Key(S::V_PKV, true, "priority"), Key(S::E_EARLIEST), Key(S::S_STATUS), Key(S::T_TITLE)}},
      {"S~T", {Key(S::S_STATUS), Key(S::T_TITLE, true)}},
      {"~d", {Key(S::D_DEADLINE, true)}},
      {"!d", {Key(S::D_DEADLINE, true)}},
      {"pPriority:", {Key(S::P_STRING, false, "priority")}},
      {"mVersion:", {Key(S::M_MULTI, false, "version")}},
      {"uSize:", {Key(S::U_NUMERIC, false, "size")}},
      {"!psize:!usize:~vPRIORITY:",
       {Key(S::P_STRING, true, "size"), Key(S::U_NUMERIC, true, "size"),
        Key(S::V_PKV, true, "priority")}},
      {"p  a   b :", {Key(S::P_STRING, false, "a b")}},
      {"p!x:", {Key(S::P_STRING, false, "!x")}},
      {"pa:pb:", {Key(S::P_STRING, false, "a"), Key(S::P_STRING, false, "b")}},
      {"pa:n", {Key(S::P_STRING, false, "a"), Key(S::N_NUMBER)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const Sort_Spec_Vectors got = Parse_Sort_Rule(ctx, c.rule);
    EXPECT_EQ(got, c.expected);
    // The stored key is the lower-cased text, not just equal ignoring case.
    for (std::size_t i = 0; i < got.size() && i < c.expected.size(); ++i) {
      EXPECT_EQ(got[i].KEY.str(), c.expected[i].KEY.str());
    }
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(Sort_Rule_Test, Bad_Rules_Send_The_Long_Message_And_Raise_The_Short_One) {
  struct Case {
    std::string rule;
    std::string message;
    std::string raised;
  };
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
      ADD_FAILURE() << "no failure";
    } catch (const Search_Parse_Error& e) {
      EXPECT_EQ(std::string(e.what()), c.raised);
    }
    EXPECT_EQ(Messages(), (MM_Vectors{{Message_Level::ERROR, c.message}}));
  }
}

TEST_F(Sort_Rule_Test, An_Empty_Custom_Key_Passes_The_Conversion_Error_On) {
  for (const std::string rule : {"p:", "dm   :", "u\x01:"}) {
    SCOPED_TRACE(rule);
    try {
      Parse_Sort_Rule(ctx, rule);
      ADD_FAILURE() << "no failure";
    } catch (const Search_Parse_Error&) {
      ADD_FAILURE() << "wrong kind";
    } catch (const Program_Error& e) {
      EXPECT_EQ(std::string(e.what()), "Empty OLS type is not allowed (ERR097)");
    }
    EXPECT_EQ(
        Messages(),
        (MM_Vectors{{Message_Level::ERROR, "Exception while parsing custom sort key! (ERR173)"}}));
  }
}

TEST_F(Sort_Rule_Test, Messages_Stay_Out_Of_The_Store_Below_The_Threshold_But_The_Error_Holds) {
  ctx.Message_Handler->Set_Level(Message_Level::RESPONSE);
  EXPECT_THROW(Parse_Sort_Rule(ctx, "x"), Search_Parse_Error);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Sort_Rule_Test, A_Context_Without_Handler_Still_Fails) {
  Client_Context_R bare;
  EXPECT_THROW(Parse_Sort_Rule(bare, "!"), Search_Parse_Error);
  EXPECT_THROW(Parse_Sort_Rule(bare, "vpriority:"), Search_Parse_Error);  // no pkv list
}

}  // namespace
}  // namespace tw
