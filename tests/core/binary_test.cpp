/*
 * Checks the conversions between non-negative integers and base-2 text, plain and zero-padded, and
 * the inputs they refuse with Range_Error.
 */
#include "core/binary.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.hpp"

namespace tw {
namespace {

using namespace binary;

TEST(Binary, Images) {
  EXPECT_EQ(Binary_Image(0), "0");
  EXPECT_EQ(Binary_Image(1), "1");
  EXPECT_EQ(Binary_Image(6), "110");
  EXPECT_EQ(Binary_Image(std::numeric_limits<std::int64_t>::max()), std::string(63, '1'));
  EXPECT_EQ(Binary_Image_Padded(6, 5), "00110");
  EXPECT_EQ(Binary_Image_Padded(6, 2), "110");
  EXPECT_EQ(Binary_Image_Padded(0, 3), "000");
  EXPECT_THROW(Binary_Image(-1), Range_Error);
  EXPECT_THROW(Binary_Image_Padded(1, 0), Range_Error);
}

TEST(Binary, Bits_To_Integer) {
  EXPECT_EQ(Bits_To_Integer(""), 0);
  EXPECT_EQ(Bits_To_Integer("110"), 6);
  // The x holds its place with the value 0, so the sum is 4 + 0 + 1 = 5.
  EXPECT_EQ(Bits_To_Integer("1x1"), 5);
  EXPECT_EQ(Bits_To_Integer(std::string(62, '1')), (std::int64_t{1} << 62) - 1);
  // The limit is on length, not value: 62 ones pass, 63 zeros do not.
  EXPECT_THROW(Bits_To_Integer(std::string(63, '0')), Range_Error);
}

}  // namespace
}  // namespace tw
