/*
 * Compares the assets built into the program with the files they come from, and checks the
 * properties that the pages and the browser depend on. The clipboard library and the client
 * sources are read from the source tree while the test runs, so that tree and its installed
 * node_modules must be present and the embedded copies up to date. The icons are decoded and their
 * PNG headers read, while the manual, the client script and its source map are searched as text.
 * The small helpers report their own failures and return a usable value, so a test goes on to its
 * next check.
 */
#include "web/assets/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace ea = tw::embedded_assets;

namespace {

// TW_SOURCE_DIR has to be defined by the build as a string literal holding the root of the source
// tree.
const std::string k_client_dir = std::string(TW_SOURCE_DIR) + "/web/client";

// Reads in binary mode, so line ends arrive unchanged and the comparison is byte for byte. A file
// that can't be opened records a failure and gives an empty string, which then also differs from
// the embedded text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard Base64 with padding; fails the test on anything else.
std::string decode_base64(std::string_view text) {
  // Base64 comes in groups of four characters, and the decoder accepts nothing else.
  EXPECT_EQ(text.size() % 4, 0u);
  // Four characters decode to three bytes, so this is the full room the decoder writes to, padding
  // included.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << "not Base64";
  // Must come before the resize: a negative count converted to size_t would ask for an enormous
  // string.
  if (n < 0) return {};
  // EVP_DecodeBlock counts the bytes that padding stands for as decoded zeros, so they have to be
  // taken off. For "QQ==" it returns 3, two padding characters are counted, and one byte remains.
  // The size test in the loop keeps the index in range for an empty text.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 01 00 gives 256. The caller
// must make sure that at + 4 does not pass the end, because the index isn't checked. The cast to
// unsigned char stops a byte of 0x80 or more from being sign-extended over the higher bits.
std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

// Equality with the installed file would still hold after both had moved to another release, so
// the banner and package.json pin the version as well. An upgrade has to change all of these
// expectations together.
TEST(EmbeddedAssets, ClipboardLibraryIsTheInstalledMinifiedBuildOfVersion206) {
  const std::string installed =
      read_file(k_client_dir + "/node_modules/clipboard/dist/clipboard.min.js");
  EXPECT_EQ(ea::Clipboard_Library(), installed);
  const std::string_view banner = "/*!\n * clipboard.js v2.0.6\n";
  EXPECT_EQ(ea::Clipboard_Library().substr(0, banner.size()), banner);
  const std::string package = read_file(k_client_dir + "/node_modules/clipboard/package.json");
  EXPECT_NE(package.find("\"version\": \"2.0.6\""), std::string::npos);
}

TEST(EmbeddedAssets, ClipboardSetupScriptIsTheFixed54Bytes) {
  // The selector names the class that the ticket page puts on its copy button, tt_copy_number, so
  // the two must change together. The 54 bytes include the final line feed.
  EXPECT_EQ(ea::Clipboard_Setup_Script(),
            "var clipboard = new ClipboardJS('.clipboard_button');\n");
  EXPECT_EQ(ea::Clipboard_Setup_Script().size(), 54u);
}

// Each icon is checked twice: first the layout of its Base64 lines, then the decoded image against
// the size its name promises.
TEST(EmbeddedAssets, IconsAreBase64LinesOf76DecodingToPngsOfTheirSize) {
  struct Case {
    std::string_view (*text)();
    std::uint32_t size;
  };
  const Case cases[] = {{ea::Favicon16_PNG_Base64, 16},
                        {ea::Favicon32_PNG_Base64, 32},
                        {ea::Favicon64_PNG_Base64, 64},
                        {ea::Favicon128_PNG_Base64, 128},
                        {ea::Favicon256_PNG_Base64, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string_view text = c.text();
    ASSERT_FALSE(text.empty());
    std::string joined;
    // Splits at line feeds and accepts a last line with or without one. Take 76 characters, a line
    // feed, 20 characters and a line feed, 98 in all: the first line ends at 76, and 77 is below
    // 98, so it must be full. The second ends at 97, and 98 is not below 98, so just the upper
    // limit applies.
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      // Every line but the last is exactly 76 characters.
      if (end + 1 < text.size()) {
        EXPECT_EQ(line.size(), 76u);
      }
      EXPECT_LE(line.size(), 76u);
      joined += line;
      start = end + 1;
    }
    // The line feeds are gone from the joined text, so a carriage return or a space left in a line
    // shows up here.
    EXPECT_EQ(joined.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);

    const std::string png = decode_base64(joined);
    // 33 is the 8-byte signature plus the 25 bytes of the IHDR chunk, and 12 is an empty IEND
    // chunk. Stopping on a shorter result keeps the offsets below inside the data.
    ASSERT_GE(png.size(), 33u + 12u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The IHDR data starts after the signature, the chunk length and the chunk type, 8 + 4 + 4 =
    // 16, with the width first and the height four bytes on.
    EXPECT_EQ(big_endian_32(png, 16), c.size);  // width
    EXPECT_EQ(big_endian_32(png, 20), c.size);  // height
    // The closing chunk has no data, so its type is followed by the 4-byte checksum alone and
    // starts 8 bytes from the end.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  }
}

TEST(EmbeddedAssets, StyleSheetEndsWithALineFeedSoExtraCssCanFollow) {
  const std::string_view css = ea::Style_CSS();
  // Has to stop the test, because back() on an empty view is undefined.
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(css.back(), '\n');
}

TEST(EmbeddedAssets, ManualHasEveryChapterInItsNumberedContents) {
  // Copied into a string because the link search below uses std::sregex_iterator, which works on
  // string iterators and needs the text to stay alive.
  const std::string html(ea::Manual_HTML());
  // Searching backwards from position 0 can match at the very start and nowhere else, which makes
  // this a prefix test.
  ASSERT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  // The pages' Content-Security-Policy refuses inline script and style.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("style=\""), std::string::npos);
  // Relative, so that it also resolves under a reverse proxy's prefix.
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"../style.css\">"), std::string::npos);

  const std::size_t toc_start = html.find("<ol class=\"toc\">");
  ASSERT_NE(toc_start, std::string::npos);
  // The contents run to the first closing tag after their start, so a nested ordered list would
  // cut them short.
  const std::string toc = html.substr(toc_start, html.find("</ol>", toc_start) - toc_start);

  // In order, one chapter per subject the manual must cover.
  const char* chapters[] = {
      "summary",       "incompatible",     "tickets",           "special_cases", "selection",
      "sorting",       "export",           "external_programs", "command_line",  "twdesk",
      "twhall",        "script_api",       "authentication",    "substitutions", "environment",
      "silo_creation", "locking",          "maintenance",       "configuration", "extra_css",
      "user_config",   "acknowledgements", "oddities",          "roadmap"};
  // Last positions found in the contents and in the whole document. Each chapter must lie beyond
  // the one before it in both, so a swapped pair fails even though both links exist.
  std::size_t toc_at = 0, heading_at = 0;
  int number = 0;
  for (const char* id : chapters) {
    SCOPED_TRACE(id);
    // Numbers follow the order of the list, so the first heading searched for is <h2
    // id="summary">1. and a chapter put in the middle renumbers those after it.
    ++number;
    const std::size_t link = toc.find("<li><a href=\"#" + std::string(id) + "\">");
    ASSERT_NE(link, std::string::npos);
    EXPECT_GT(link, toc_at);
    toc_at = link;
    const std::string heading =
        "<h2 id=\"" + std::string(id) + "\">" + std::to_string(number) + ". ";
    const std::size_t h = html.find(heading);
    ASSERT_NE(h, std::string::npos);
    EXPECT_GT(h, heading_at);
    heading_at = h;
  }

  // Every link inside the document lands on an element that exists.
  const std::regex link_re("href=\"#([^\"]+)\"");
  // Covers cross-references in the running text as well as the contents. The target may be an
  // element of any kind, as long as its id is written in double quotes.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link_re);
       it != std::sregex_iterator(); ++it) {
    EXPECT_NE(html.find("id=\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
  }
}

TEST(EmbeddedAssets, ClientScriptIsOneBundleNamingItsSourceMap) {
  const std::string_view script = ea::Client_Script();
  ASSERT_FALSE(script.empty());
  // A bundle: one immediately invoked function with no module syntax left.
  EXPECT_NE(script.find("(()=>{"), std::string_view::npos);
  // These look through the whole text, strings and comments included, so a message in the client
  // containing "import " would fail too.
  EXPECT_EQ(script.find("import "), std::string_view::npos);
  EXPECT_EQ(script.find("require("), std::string_view::npos);
  EXPECT_EQ(script.find("export "), std::string_view::npos);

  // The script names its map without the first character of the map's path, and the line must be
  // the last one, closed by a line feed.
  const std::string last_line =
      "//# sourceMappingURL=" + std::string(ea::Client_Script_Map_Path.substr(1)) + "\n";
  // The sizes are unsigned: with a shorter script the subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(script.size(), last_line.size());
  EXPECT_EQ(script.substr(script.size() - last_line.size()), last_line);
}

TEST(EmbeddedAssets, SourceMapNamesOnlyServedSourcesWhoseTextsMatchTheirFiles) {
  struct Case {
    std::string_view (*text)();
    const char* file;
  };
  // Same order as Client_Sources, since the two are compared index by index. A new client source
  // needs a row here at the matching place.
  const Case cases[] = {{ea::Client_Source_Main, "main.ts"},
                        {ea::Client_Source_PIN_Forms, "pin_forms.ts"},
                        {ea::Client_Source_PIN_Calls, "pin_calls.ts"},
                        {ea::Client_Source_Records, "records.ts"},
                        {ea::Client_Source_Pages, "pages.ts"},
                        {ea::Client_Source_Frame, "frame.ts"},
                        {ea::Client_Source_Paths, "paths.ts"},
                        {ea::Client_Source_Dates, "dates.ts"},
                        {ea::Client_Source_Ticket_Rules, "ticket_rules.ts"},
                        {ea::Client_Source_Ticket_View, "ticket_view.ts"},
                        {ea::Client_Source_Listings, "listings.ts"},
                        {ea::Client_Source_Ticket_Edit, "ticket_edit.ts"},
                        {ea::Client_Source_Guard, "guard.ts"},
                        {ea::Client_Source_Edit_Rules, "edit_rules.ts"},
                        {ea::Client_Source_Attachments, "attachments.ts"},
                        {ea::Client_Source_Front_Forms, "front_forms.ts"},
                        {ea::Client_Source_Search_Form, "search_form.ts"},
                        {ea::Client_Source_Search_Rules, "search_rules.ts"}};
  // Stops the test on a difference in length, so the loop can't index past the end of the shorter
  // table.
  ASSERT_EQ(std::size(cases), ea::Client_Sources.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(cases[i].text(), read_file(k_client_dir + "/src/" + cases[i].file));
    EXPECT_EQ(ea::Client_Sources[i].path, "/" + std::string(cases[i].file));
    // Compares the function itself, not the text it returns, so the table must refer to the same
    // accessor that was just checked against the file.
    EXPECT_EQ(ea::Client_Sources[i].text, cases[i].text);
  }

  // The map's sources are bare file names, which resolve beside the map's
  // own path to the sources' paths.
  const std::string map(ea::Client_Script_Map());
  // Matches the map's compact form, without a space after the colon. The bracket and the closing
  // quote also keep it from matching "sourcesContent".
  const std::string key = "\"sources\":[";
  const std::size_t sources = map.find(key);
  ASSERT_NE(sources, std::string::npos);
  const std::size_t first = sources + key.size();
  const std::string list = map.substr(first, map.find(']', first) - first);
  const std::regex name_re("\"([^\"]+)\"");
  int named = 0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name_re);
       it != std::sregex_iterator(); ++it) {
    // A name such as main.ts becomes /main.ts, the form in which Client_Sources lists its paths.
    const std::string path = "/" + (*it)[1].str();
    bool served = false;
    for (const auto& source : ea::Client_Sources) served = served || source.path == path;
    EXPECT_TRUE(served) << path;
    ++named;
  }
  // An empty list would pass the loop without a single check, so at least one name must have been
  // seen.
  EXPECT_GT(named, 0);
  EXPECT_NE(map.find("\"main.ts\""), std::string::npos);
}
