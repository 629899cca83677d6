// Stored attachment names and the download header.
#include "web/pages/stored_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

TEST(Stored_Files, OnlySimpleNamesCanBeStoredNames) {
  // A dot matters only when the whole name is "." or "..", so ".hidden" and "..." are sound.
  // Blanks, semicolons and quotes pass too, since the header escapes what it must.
  for (const char* sound : {"0001__a.txt", ".hidden", "...", "a b;\"c\""}) {
    EXPECT_TRUE(stored_files::Is_Sound_Stored_Name(sound)) << sound;
  }
  for (const char* damaged : {"", ".", "..", "../0001__a", "a/b", "/etc/passwd"}) {
    EXPECT_FALSE(stored_files::Is_Sound_Stored_Name(damaged)) << damaged;
  }
}

TEST(Stored_Files, TheDownloadNameIsQuotedAndGivenInUtf8WhenNotAscii) {
  struct Case {
    std::string name;
    std::string header;
  };
  // CR and LF each become an underscore, so a name cannot begin a second header line. The é is two
  // UTF-8 bytes, which gives two underscores in filename and %C3%A9 in filename*.
  const std::vector<Case> cases = {
      {"7__0001__a.txt", R"(attachment; filename="7__0001__a.txt")"},
      {"7__my \"best\" file;x=1", R"(attachment; filename="7__my \"best\" file;x=1")"},
      {"7__back\\slash", R"(attachment; filename="7__back\\slash")"},
      {"7__a\r\nSet-Cookie: x", R"(attachment; filename="7__a__Set-Cookie: x")"},
      {"7__caf\xC3\xA9.txt",
       R"(attachment; filename="7__caf__.txt"; filename*=UTF-8''7__caf%C3%A9.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored_files::Content_Disposition(c.name), c.header);
  }
}

}  // namespace
}  // namespace tw
