/*
 * Converts property vectors to a JSON array of key and value objects and back, checking the exact
 * text and the round trip.
 */
#include "core/property_json.hpp"

#include <gtest/gtest.h>

#include <exception>

#include "core/json_reader.hpp"

namespace tw {
namespace {

TEST(Property_JSON, Property_Vector_Conversions) {
  Property_Vectors props = {{To_OLS("Priority"), To_OLS("High")},
                            {To_OLS("Relates_To"), To_OLS("0001")}};
  JSON_Value array = ticket_ops::Property_Vector_To_JSON(props);
  EXPECT_EQ(array.dump(),
            R"([{"key":"Priority","value":"High"},{"key":"Relates_To","value":"0001"}])");
  EXPECT_EQ(ticket_ops::JSON_To_Property_Vector(array), props);
  EXPECT_TRUE(ticket_ops::JSON_To_Property_Vector(JSON_Value::array()).empty());
  // Members may come in either order, and blanks are trimmed and folded on the way in.
  EXPECT_EQ(ticket_ops::JSON_To_Property_Vector(
                json_reader::Parse(R"([{"value":"  a   b ","key":" k "}])"))[0],
            (Property{To_OLS("k"), To_OLS("a b")}));
  // A missing value member throws instead of becoming an empty value.
  EXPECT_THROW(ticket_ops::JSON_To_Property_Vector(json_reader::Parse(R"([{"key":"k"}])")),
               std::exception);
}

}  // namespace
}  // namespace tw
