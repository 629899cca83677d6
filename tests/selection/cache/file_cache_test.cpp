/*
 * Checks how a ticket number is mapped to a cache bucket and how the bucket's file is named.
 * Cache_Bucket computes a number from the characters with the configured multiplier and takes it
 * modulo the configured modulus; Bucket_Name and Last_Bucket follow from the modulus. Settings or
 * numbers that the arithmetic cannot handle must end in a Range_Error.
 */
#include "selection/cache/file_cache.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace tw {
namespace {

using file_cache::Bucket_Name;
using file_cache::Cache_Bucket;
using file_cache::Cache_File_Name;
using file_cache::Last_Bucket;

TNS tns(const std::string& s) { return s.empty() ? TNS() : To_TNS(s); }

TEST(File_Cache, Buckets_With_Default_Settings) {
  Context_Base_R ctx;  // B = 7, N = 17
  // Character codes are summed, the first times 1, the next times 7, then 49 and so on: "AB" gives
  // 65 + 66 * 7 = 527 = 31 * 17, so bucket 0. An empty number has the sum 0.
  struct Case {
    const char* number;
    std::int64_t bucket;
    const char* name;
  } cases[] = {
      {"", 0, "00"},
      {"1", 15, "15"},
      {"A", 14, "14"},
      {"AB", 0, "00"},
      {"0001", 10, "10"},
      {"AH6E6A", 1, "01"},
      // 21 characters is the longest that fits with B = 7.
      {"ZZZZZZZZZZZZZZZZZZZZZ", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::int64_t bucket = Cache_Bucket(ctx, tns(c.number));
    if (c.name) {
      EXPECT_EQ(bucket, c.bucket);
      EXPECT_EQ(Cache_File_Name(ctx, tns(c.number)), c.name);
    } else {
      EXPECT_GE(bucket, 0);
      EXPECT_LE(bucket, 16);
    }
  }
  EXPECT_EQ(Last_Bucket(ctx), 16);
  for (std::int64_t b = 0; b <= Last_Bucket(ctx); ++b) {
    EXPECT_EQ(Bucket_Name(ctx, b), (b < 10 ? "0" : "") + std::to_string(b));
  }
}

TEST(File_Cache, Numbers_Too_Long_Fail_With_A_Coded_Range_Error) {
  Context_Base_R ctx;
  const std::string message = "Ticket number \xE2\x80\x9C" + std::string(22, '0') +
                              "\xE2\x80\x9D is too long for the cache bucket arithmetic (ERR681)";
  try {
    // With 22 characters the last term alone, 48 * 7^21, is about 2.7e19 and exceeds the 64-bit
    // limit of about 9.2e18, even for the lowest digit.
    Cache_Bucket(ctx, To_TNS(std::string(22, '0')));
    FAIL() << "no failure";
  } catch (const Range_Error& e) {
    EXPECT_EQ(e.what(), message);
  }
  EXPECT_THROW(Cache_File_Name(ctx, To_TNS(std::string(40, 'Z'))), Range_Error);

  // A large multiplier overflows in the power, not only in the sum.
  ctx.Config.cache_calc_multiplier = std::int64_t{1} << 40;
  EXPECT_NO_THROW(Cache_Bucket(ctx, To_TNS("ZZ")));
  EXPECT_THROW(Cache_Bucket(ctx, To_TNS("ZZZ")), Range_Error);
  // With multiplier 0 only the first character counts, so length no longer matters.
  ctx.Config.cache_calc_multiplier = 0;
  EXPECT_EQ(Cache_Bucket(ctx, To_TNS(std::string(100, 'Z'))), 90 % 17);
}

TEST(File_Cache, Other_Settings) {
  Context_Base_R ctx;
  ctx.Config.cache_calc_modulus = 100;
  EXPECT_EQ(Bucket_Name(ctx, 0), "00");
  EXPECT_EQ(Bucket_Name(ctx, 99), "99");
  // Names are as wide as the last bucket's number: modulus 100 ends at 99, two digits, but 101
  // ends at 100, three.
  ctx.Config.cache_calc_modulus = 101;
  EXPECT_EQ(Bucket_Name(ctx, 7), "007");
  EXPECT_EQ(Bucket_Name(ctx, 100), "100");
  EXPECT_EQ(Last_Bucket(ctx), 100);
  ctx.Config.cache_calc_multiplier = 1;
  EXPECT_EQ(Cache_Bucket(ctx, To_TNS("AB")), (65 + 66) % 101);

  // The functions fail independently: modulus 1 still gives bucket 0 but no valid last bucket,
  // while a negative multiplier leaves Last_Bucket at 16.
  struct Case {
    const char* name;
    std::int64_t multiplier, modulus;
    bool bucket_fails, last_fails;
  } cases[] = {
      {"N = 1", 7, 1, false, true},
      {"N = 0", 7, 0, true, true},
      {"N negative", 7, -3, true, true},
      {"B negative", -1, 17, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.Config.cache_calc_multiplier = c.multiplier;
    ctx.Config.cache_calc_modulus = c.modulus;
    if (c.bucket_fails) {
      EXPECT_THROW(Cache_Bucket(ctx, To_TNS("A")), Range_Error);
    } else {
      EXPECT_EQ(Cache_Bucket(ctx, To_TNS("A")), 0);
    }
    if (c.last_fails) {
      EXPECT_THROW(Last_Bucket(ctx), Range_Error);
    } else {
      EXPECT_EQ(Last_Bucket(ctx), c.modulus - 1);
    }
  }
  ctx.Config.cache_calc_multiplier = 7;
  ctx.Config.cache_calc_modulus = 0;
  try {
    // Even an empty number, with nothing to sum, reaches the division.
    Cache_Bucket(ctx, TNS());
    FAIL() << "no failure";
  } catch (const Range_Error& e) {
    EXPECT_NE(std::string(e.what()).find("Division by zero"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw
