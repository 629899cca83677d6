/*
 * Tests of the conversions between JSON values and the program's string vectors, sets and maps, in
 * both directions. Good input is converted and compared with the expected container, JSON or text;
 * bad input goes through expect_wrapped, which checks the outer error's prefix and the texts of
 * the cause carried inside the same message. Expected results are spelled out in full, so a change
 * of order, trimming, letter case handling or error wording shows up here. The tests share no
 * state and can run in any order.
 */
#include "core/utils.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw {
namespace {

using namespace utils;

// Turns the elements into plain strings, keeping order and duplicates, so that a whole vector can
// be compared at once.
std::vector<std::string> texts(const OLS_Vectors& v) {
  std::vector<std::string> r;
  for (const auto& s : v) r.push_back(s.str());
  return r;
}

// Expects Call to throw Program_Error whose message starts with Prefix and
// contains every text of Inner.
template <typename Call>
void expect_wrapped(Call call, const std::string& prefix, std::vector<std::string> inner) {
  try {
    call();
    ADD_FAILURE() << "no failure, expected " << prefix;
  } catch (const Program_Error& e) {
    std::string m = e.what();
    EXPECT_TRUE(m.starts_with(prefix)) << m;
    // Each part is looked for in the whole message on its own, so the order of the parts is not
    // checked.
    for (const auto& part : inner)
      EXPECT_NE(m.find(part), std::string::npos) << part << " in " << m;
  }
}

TEST(Utils, Array_To_Vectors) {
  JSON_Value a = JSON_Value::parse(R"(["a", "  b  ", "c\td", "", "\u00e9"])");
  EXPECT_EQ(JSON_To_UBS_Vector(a), (UBS_Vectors{"a", "  b  ", "c\td", "", "\xC3\xA9"}));
  JSON_Value o = JSON_Value::parse(R"(["a", "  b  ", "c\td"])");
  // Unlike the UBS form above, outer blanks are dropped and the tab becomes a space.
  EXPECT_EQ(texts(JSON_To_OLS_Vector(o)), (std::vector<std::string>{"a", "b", "c d"}));
  EXPECT_TRUE(JSON_To_UBS_Vector(JSON_Value::array()).empty());
  EXPECT_TRUE(JSON_To_OLS_Vector(JSON_Value::array()).empty());
}

TEST(Utils, Array_To_Vectors_Failures) {
  const std::string ubs = "JSON_To_UBS_Vector has exception (ERR353), ";
  const std::string ols = "JSON_To_OLS_Vector has exception (ERR356), ";
  expect_wrapped([] { JSON_To_UBS_Vector(JSON_Value::parse(R"(["a", 1])")); }, ubs,
                 {"type must be string"});
  expect_wrapped([] { JSON_To_UBS_Vector(JSON_Value("a")); }, ubs, {"type must be array"});
  expect_wrapped([] { JSON_To_OLS_Vector(JSON_Value::parse(R"(["a", 1])")); }, ols,
                 {"type must be string"});
  // The blank text is trimmed to nothing, which an OLS refuses; that error's full text must
  // survive inside the outer one.
  expect_wrapped([] { JSON_To_OLS_Vector(JSON_Value::parse(R"(["a", "   "])")); }, ols,
                 {"PROGRAM_ERROR: Empty OLS type is not allowed (ERR097)"});
  expect_wrapped([] { JSON_To_OLS_Vector(JSON_Value::object()); }, ols, {"type must be array"});
}

TEST(Utils, Containers_To_Json) {
  EXPECT_EQ(UBS_Vector_To_JSON({}), JSON_Value::array());
  EXPECT_EQ(UBS_Vector_To_JSON({"b", "a", "b"}), JSON_Value::parse(R"(["b","a","b"])"));
  // The set sorts by byte value, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(UBS_Set_To_JSON({"b", "a", "B"}), JSON_Value::parse(R"(["B","a","b"])"));
  // The order is that of text, not of numbers: "100" precedes "20", which precedes "3".
  EXPECT_EQ(TNS_Set_To_JSON({To_TNS("20"), To_TNS("100"), To_TNS("3")}),
            JSON_Value::parse(R"(["100","20","3"])"));
  EXPECT_EQ(OLS_Vector_To_JSON({To_OLS("x y"), To_OLS("A")}), JSON_Value::parse(R"(["x y","A"])"));
}

TEST(Utils, OLS_Vector_To_String) {
  EXPECT_EQ(OLS_Vector_To_String({}), "");
  EXPECT_EQ(OLS_Vector_To_String({To_OLS("x")}), "\xE2\x80\x9Cx\xE2\x80\x9D");
  // The literal is split because a hex escape takes in every hex digit after it: "\x9C" followed
  // directly by "a" would be read as one escape.
  EXPECT_EQ(OLS_Vector_To_String({To_OLS("a"), To_OLS("b c")}),
            "\xE2\x80\x9C"
            "a\xE2\x80\x9D \xE2\x80\x9C"
            "b c\xE2\x80\x9D");
}

TEST(Utils, Map_Array_Form) {
  auto map = JSON_To_OLS_OLS_Vectors_Map(
      JSON_Value::parse(R"([{"key": "Size", "values": ["S", "M"], "other": 1},
                            {"key": "colour", "values": []}])"),
      Map_Form::ARRAY_FORM);
  ASSERT_EQ(map.size(), 2u);
  // "colour" comes first although "Size" was given first and 'S' has the lower byte value: keys
  // are ordered without regard to case.
  auto it = map.begin();
  EXPECT_EQ(it->first.str(), "colour");
  EXPECT_TRUE(it->second.empty());
  ++it;
  EXPECT_EQ(it->first.str(), "Size");
  EXPECT_EQ(texts(it->second), (std::vector<std::string>{"S", "M"}));
  EXPECT_TRUE(JSON_To_OLS_OLS_Vectors_Map(JSON_Value::array(), Map_Form::ARRAY_FORM).empty());
}

TEST(Utils, Map_Array_Form_Failures) {
  const std::string p = "JSON_To_OLS_OLS_Vectors_Map has exception (ERR359), ";
  // Errors from the values pass through JSON_To_OLS_Vector first, so those messages hold ERR356
  // inside ERR359. "Size" and "SIZE" count as the same key.
  struct Case {
    std::string json;
    std::vector<std::string> inner;
  } cases[] = {
      {R"([{"key": "Size"}])", {"key 'values' not found"}},
      {R"([{"key": 5, "values": []}])", {"type must be string"}},
      {R"([{"key": "Size", "values": ["S"]}, {"key": "SIZE", "values": []}])",
       {"OLS_OLS_Vectors_Maps.Insert: key already in map"}},
      {R"([{"key": "Size", "values": ["S", 3]}])",
       {"JSON_To_OLS_Vector has exception (ERR356), ", "type must be string"}},
      {R"([{"key": "Size", "values": "S"}])", {"ERR356", "type must be array"}},
      {R"(["Size"])", {"type must be object"}},
      {R"({"Size": ["S"]})", {"type must be array"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    expect_wrapped(
        [&] { JSON_To_OLS_OLS_Vectors_Map(JSON_Value::parse(c.json), Map_Form::ARRAY_FORM); }, p,
        c.inner);
  }
}

TEST(Utils, Map_Object_Form) {
  auto map = JSON_To_OLS_OLS_Vectors_Map(
      JSON_Value::parse(R"({"ops": [], "Admins": ["alice", "bob"]})"), Map_Form::OBJECT_FORM);
  ASSERT_EQ(map.size(), 2u);
  // Lookup ignores case, while the stored key keeps its own spelling, as the check of the first
  // key shows.
  EXPECT_EQ(texts(map.at(To_OLS("admins"))), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(map.at(To_OLS("ops")).empty());
  EXPECT_EQ(map.begin()->first.str(), "Admins");
  EXPECT_TRUE(JSON_To_OLS_OLS_Vectors_Map(JSON_Value::object(), Map_Form::OBJECT_FORM).empty());

  const std::string p = "JSON_To_OLS_OLS_Vectors_Map has exception (ERR360), ";
  // "ops" and "OPS" are different names to JSON, so the clash arises only when the second is put
  // in the map.
  struct Case {
    std::string json;
    std::vector<std::string> inner;
  } cases[] = {
      {R"({"Admins": "alice"})", {"ERR356", "type must be array"}},
      {R"({"   ": ["alice"]})", {"Empty OLS type is not allowed (ERR097)"}},
      {R"({"ops": [], "OPS": []})", {"key already in map"}},
      {R"([])", {"type must be object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    expect_wrapped(
        [&] { JSON_To_OLS_OLS_Vectors_Map(JSON_Value::parse(c.json), Map_Form::OBJECT_FORM); }, p,
        c.inner);
  }
}

}  // namespace
}  // namespace tw
