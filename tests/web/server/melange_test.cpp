/*
 * Checks how a request path is cut into decoded segments, how header values are looked up, and how
 * a directory and a file name are joined within length limits. The path, escape and header tests
 * feed tables of inputs to free functions and need no set-up. The joining tests share a fixture
 * whose context collects messages, because a shortened name is reported by a warning besides the
 * returned path. They call Compose_Truncated first and take the messages afterwards, so each check
 * sees what the calls before it logged.
 */
#include "web/server/melange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "web/pages/http_library.hpp"

namespace tw::melange {
namespace {

// Each slash opens a segment, so "/" gives one empty segment while "" gives none, and empty
// segments in the middle or at the end are kept. Backslash escapes are decoded after the cut: the
// "/" that "\s" stands for stays inside its segment. Percent escapes are left as they are.
TEST(Melange, SplitResourceCutsAndDecodesSegments) {
  struct Case {
    std::string path;
    UBS_Vectors segments;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"/", {""}},
      {"/a/b", {"a", "b"}},
      {"/a/", {"a", ""}},
      {"//", {"", ""}},
      {"/a//b", {"a", "", "b"}},
      {"/a.b", {"a.b"}},
      {"/list/a\\sb\\pc\\fd\\be", {"list", "a/b+c.d\\e"}},
      {"/x%20y/%2F", {"x%20y", "%2F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Split_Resource(c.path), c.segments);
  }
}

TEST(Melange, SplitResourceRefusesAPathNotStartingWithSlash) {
  // The leading space in " /a" is not trimmed away, so that path is refused too.
  for (const char* path : {"x/y", "a", " /a"}) {
    SCOPED_TRACE(path);
    try {
      Split_Resource(path);
      ADD_FAILURE() << "no failure";
    } catch (const Constraint_Error& e) {
      EXPECT_STREQ(e.what(), "First character of resource string isn't / (ERR046)");
    }
  }
}

// Decoding is one pass from left to right, and a backslash before an unknown character is kept
// together with that character. Two backslashes and an "s" therefore stay unchanged: the second
// backslash is already consumed and cannot form "\s". Letter case counts, and a lone backslash at
// the end is kept.
TEST(Melange, BackslashDecodeKnowsFourEscapesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"\\b", "\\"},  {"\\p", "+"},     {"\\s", "/"}, {"\\f", "."},
      {"\\q", "\\q"}, {"ab\\", "ab\\"}, {"\\", "\\"}, {"\\\\s", "\\\\s"},
      {"\\B", "\\B"}, {"\\\\", "\\\\"}, {"", ""},     {"a\\bb\\pp", "a\\b+p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Backslash_Decode(c.in), c.out);
  }
}

using Header_List = std::vector<std::pair<std::string, std::string>>;

TEST(Melange, HeadersAreFoundByWholeNameInAnyLetterCase) {
  const Header_List headers = {{"X-CSRF-Token", "t"}, {"X-CSRF", ""}, {"Host", "h"}};
  EXPECT_TRUE(Has_Header(headers, "x-csrf"));
  EXPECT_TRUE(Has_Header(headers, "HOST"));
  EXPECT_FALSE(Has_Header(headers, "X-CSRF-T"));
  EXPECT_FALSE(Has_Header(headers, "X-Tidewell-Authn"));
  // An empty header and an absent one both read as "", so only Has_Header can tell them apart.
  EXPECT_EQ(Header_Value(headers, "x-csrf"), "");
  EXPECT_EQ(Header_Value(headers, "x-csrf-token"), "t");
  EXPECT_EQ(Header_Value(headers, "Absent"), "");
  // With no exact "X-CSRF" in the list, a match by prefix would show up here.
  const Header_List only_longer = {{"X-CSRF-Token", "t"}};
  EXPECT_FALSE(Has_Header(only_longer, "X-CSRF"));
}

// The HTTP library percent-decodes header values as it reads them; a second
// decoding would read "%2541" sent for "%41" as "A".
TEST(Melange, HeaderValuesAreTrimmedAndNotDecodedAgain) {
  struct Case {
    std::string value;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"  ab cd  ", "ab cd"}, {"%41", "%41"}, {"100%", "100%"}, {"a+b", "a+b"}, {"élève", "élève"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Header_Value(Header_List{{"X-Username", c.value}}, "x-username"), c.read);
  }
}

// What the servers rely on: the HTTP library decodes each header value once
// as it reads the request, keeping a '%' that starts no escape.
TEST(Melange, HeaderValuesArriveDecodedOnceByTheHttpLibrary) {
  struct Case {
    std::string sent;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"ab%20cd", "ab cd"}, {"100%", "100%"}, {"%4", "%4"},    {"%zz1", "%zz1"},
      {"%e9", "\xE9"},      {"%2541", "%41"}, {"%C3%A9", "é"}, {"a+b", "a+b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    // The false argument keeps "+" from being turned into a space. Decoding works on bytes: "%e9"
    // becomes the single byte E9, which is not valid UTF-8 on its own, and it still passes through
    // Header_Value unchanged.
    const Header_List headers = {{"X-Password", httplib::detail::decode_url(c.sent, false)}};
    EXPECT_EQ(Header_Value(headers, "x-password"), c.read);
  }
}

TEST(Melange, FirstOfDuplicateHeadersWins) {
  const Header_List headers = {{"x-try-cookie", "111111"}, {"X-Try-Cookie", "222222"}};
  EXPECT_EQ(Header_Value(headers, "X-Try-Cookie"), "111111");
  EXPECT_EQ(Header_Value_UBS(headers, "X-Try-Cookie"), "111111");
  // A multimap ordered without regard to case, as the HTTP library keeps
  // headers, gives the first one received too.
  struct Case_Blind_Less {
    bool operator()(const std::string& a, const std::string& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) {
                                            // The cast is needed because tolower is undefined for
                                            // negative values, which a plain char can hold for
                                            // bytes above 127.
                                            return std::tolower(static_cast<unsigned char>(x)) <
                                                   std::tolower(static_cast<unsigned char>(y));
                                          });
    }
  };
  std::multimap<std::string, std::string, Case_Blind_Less> map;
  map.emplace("X-Password", "first");
  map.emplace("Accept", "*/*");
  // Equal to "X-Password" under this ordering; a multimap keeps equal keys in the order of
  // insertion, so "first" stays ahead.
  map.emplace("x-password", "second");
  EXPECT_EQ(Header_Value(map, "x-password"), "first");
}

class Compose_Truncated_Test : public ::testing::Test {
 protected:
  Compose_Truncated_Test() {
    // Without a handler of its own the context would have nowhere for the tests to read warnings
    // from; the level is set low so that they are not filtered out.
    context_.Attach_New_Message_Handler();
    context_.Message_Handler->Set_Level(Message_Level::DEBUG);
  }
  // Takes the messages out of the handler, so a later call returns just the newer ones. The table
  // test relies on this when it expects exactly one message per case.
  MM_Vectors Messages() { return context_.Message_Handler->Take_Messages(); }
  std::string Warning(const std::string& name, const std::string& cut) {
    return "Truncated filename “" + name + "” to “" + cut + "” (WRN315)";
  }
  Client_Context_R context_;
};

TEST_F(Compose_Truncated_Test, ShortNamesAreJoinedUnchanged) {
  EXPECT_EQ(Compose_Truncated(context_, "/tmp/dir", "a b;c"), "/tmp/dir/a b;c");
  // A slash already at the end of the directory is not doubled, and an empty directory adds none,
  // which keeps the result relative.
  EXPECT_EQ(Compose_Truncated(context_, "/tmp/dir/", "x"), "/tmp/dir/x");
  EXPECT_EQ(Compose_Truncated(context_, "", "x"), "x");
  const std::string longest(Max_Component_Length, 'n');
  EXPECT_EQ(Compose_Truncated(context_, "/d", longest), "/d/" + longest);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Compose_Truncated_Test, LongNamesAreCutAtTheNameAndThePathLimit) {
  struct Case {
    const char* what;
    std::string directory;
    std::string name;
    std::size_t kept;
  };
  // The whole path may have 4095 bytes: 4000 for the directory, 1 for the slash and 94 for the
  // name.
  const std::string at_path_limit(4000, 'd');  // room for 94 bytes
  const std::vector<Case> cases = {
      {"name limit", "/tmp", std::string(300, 'n'), 255},
      {"name limit, empty directory", "", std::string(4095, 'n'), 255},
      {"path limit", at_path_limit, std::string(200, 'n'), 94},
      {"path limit, one byte over", at_path_limit, std::string(95, 'n'), 94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cut = c.name.substr(0, c.kept);
    EXPECT_EQ(Compose_Truncated(context_, c.directory, c.name),
              c.directory.empty() ? cut : c.directory + "/" + cut);
    const MM_Vectors messages = Messages();
    // Stops the test here if nothing was logged, since messages[0] would then be out of range.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].D, Message_Level::WARNING);
    EXPECT_EQ(messages[0].G, Warning(c.name, cut));
  }
}

TEST_F(Compose_Truncated_Test, CutsNeverSplitAUtf8Character) {
  // 254 ASCII bytes, then "é" (2 bytes) straddling the 255-byte limit.
  const std::string name = std::string(254, 'a') + "é" + "tail";
  // The first byte of "é" would fit as byte 255 but its second would not, so the cut moves back to
  // 254.
  EXPECT_EQ(Compose_Truncated(context_, "/d", name), "/d/" + std::string(254, 'a'));
  EXPECT_EQ(Messages().at(0).G, Warning(name, std::string(254, 'a')));
}

TEST_F(Compose_Truncated_Test, NoRoomOrABadNameIsANameError) {
  // 4094 bytes and the slash use up all 4095, leaving nothing for the name. The warning with an
  // empty cut is logged before the exception, so it can be taken after the throw.
  const std::string no_room(4094, 'd');
  EXPECT_THROW(Compose_Truncated(context_, no_room, "file"), Name_Error);
  EXPECT_EQ(Messages().at(0).G, Warning("file", ""));
  // Here the directory alone exceeds the limit; the room left must not wrap round to a huge
  // unsigned number.
  EXPECT_THROW(Compose_Truncated(context_, std::string(5000, 'd'), "f"), Name_Error);
  EXPECT_THROW(Compose_Truncated(context_, "/d", ""), Name_Error);
  EXPECT_THROW(Compose_Truncated(context_, "/d", "a/b"), Name_Error);
}

}  // namespace
}  // namespace tw::melange
