/*
 * Checks how salts and password hashes are made and compared. The salt text itself selects the
 * method: a marked one carries its PBKDF2 iteration count, and an unmarked one means the older
 * single SHA-256.
 */
#include "authn/password_hash.hpp"

#include <gtest/gtest.h>

#include "core/hashes.hpp"
#include "core/rng.hpp"

namespace tw::password_hash {
namespace {

TEST(Password_Hash, NewSaltIsCurrentFormAndFresh) {
  const std::string a = New_Salt();
  const std::string b = New_Salt();
  EXPECT_EQ(a.rfind("pbkdf2_sha256$600000$", 0), 0u);
  EXPECT_EQ(a.size(), std::string("pbkdf2_sha256$600000$").size() + 22);
  // The prefix is 21 characters long: 13 for the name, 6 for the count and two '$'. The random
  // rest has 22.
  EXPECT_EQ(a.substr(21).find_first_not_of(rng::Symbols), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(Is_Current_Form(a));
}

TEST(Password_Hash, HashesBothFormsToKnownValues) {
  struct Case {
    const char* salt;
    const char* password;
    const char* hash;
  };
  // A count that is missing, not a number or zero gives an empty hash, and Hashes_Equal refuses
  // two empty texts, so such a salt lets nobody in.
  const Case cases[] = {
      // PBKDF2-HMAC-SHA256 with the whole salt text as salt.
      {"pbkdf2_sha256$600000$ABCDEFGHJKLMNPQRSTWXYZ", "secret",
       "ad8dc02838723b96530d33bb7e02d5552e5ceb4a2b47b1e2607ecf2fbbda6ddf"},
      {"pbkdf2_sha256$1000$SALT", "pw",
       "e3a0c75e73a5a4d5a5eb4fbd44ceb165b7ed3808a754378abcaa1efe809a65a8"},
      // The older form: SHA-256 of salt and password.
      {"ABCDEFGHJK", "secret", "379e7140f85782a5f49169c248c436d64a695e0360b09306b6f438cea79a01eb"},
      // A marked salt without a usable count matches nothing.
      {"pbkdf2_sha256$$X", "pw", ""},
      {"pbkdf2_sha256$12x$X", "pw", ""},
      {"pbkdf2_sha256$0$X", "pw", ""},
      {"pbkdf2_sha256$1000", "pw", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.salt);
    EXPECT_EQ(Hash_Password(c.salt, c.password), c.hash);
  }
  EXPECT_EQ(Hash_Password("ABCDEFGHJK", "secret"), hashes::SHA256_Hex("ABCDEFGHJKsecret"));
}

// The limit is 600000: one less is not current, and a higher count is.
TEST(Password_Hash, CurrentFormNeedsMarkerAndEnoughIterations) {
  EXPECT_TRUE(Is_Current_Form("pbkdf2_sha256$600000$X"));
  EXPECT_TRUE(Is_Current_Form("pbkdf2_sha256$900000$X"));
  EXPECT_FALSE(Is_Current_Form("pbkdf2_sha256$599999$X"));
  EXPECT_FALSE(Is_Current_Form("pbkdf2_sha256$abc$X"));
  EXPECT_FALSE(Is_Current_Form("ABCDEFGHJK"));
}

TEST(Password_Hash, HashesEqualOnlyForSameNonEmptyText) {
  const std::string h = std::string(64, 'a');
  EXPECT_TRUE(Hashes_Equal(h, h));
  EXPECT_FALSE(Hashes_Equal(h, std::string(63, 'a') + "b"));
  EXPECT_FALSE(Hashes_Equal(h, h.substr(1)));
  EXPECT_FALSE(Hashes_Equal("", ""));
}

}  // namespace
}  // namespace tw::password_hash
