/*
 * Answers GET requests for the scripts, style sheet and icons built into the program, choosing by
 * exact path. Serve_Static_Asset goes through the tables and special paths in turn, and each match
 * notes its step in the request state and fills the response. Icons are held as Base64 text and
 * decoded for each answer, and the style sheet is put together with the silo's own addition each
 * time it is asked for. A return of false means that the response is untouched and the request
 * belongs to another handler.
 */
#include "web/server/handler/static_assets.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "web/assets/embedded_assets.hpp"
#include "web/pages/admission_pages.hpp"
#include "web/server/cache_control.hpp"

namespace tw::static_assets {

namespace {

constexpr const char* k_script_type = "text/javascript; charset=utf-8";

struct Script_Asset {
  std::string_view path;
  // A function, not the text itself, so the text is fetched only for the path that matches.
  std::string_view (*text)();
  std::string_view debug_text;
  std::string_view label;
};

constexpr std::array<Script_Asset, 3> k_scripts = {{
    {"/code.js", embedded_assets::Client_Script, "Javascript code", "Dart JS"},
    {"/clipboard.js", embedded_assets::Clipboard_Library, "Clipboard Javascript code",
     "Clipboard JS"},
    {"/code2.js", embedded_assets::Clipboard_Setup_Script, "Javascript code (pure JS)", "Pure JS"},
}};

struct Icon_Asset {
  std::string_view path;
  // Gives Base64 text that may be broken into lines; Decode_Base64_Lines removes the line ends.
  std::string_view (*base64)();
  std::string_view label;
};

constexpr std::array<Icon_Asset, 5> k_icons = {{
    {"/favicon16.png", embedded_assets::Favicon16_PNG_Base64, "Favicon16"},
    {"/favicon32.png", embedded_assets::Favicon32_PNG_Base64, "Favicon32"},
    {"/favicon64.png", embedded_assets::Favicon64_PNG_Base64, "Favicon64"},
    {"/favicon128.png", embedded_assets::Favicon128_PNG_Base64, "Favicon128"},
    {"/favicon256.png", embedded_assets::Favicon256_PNG_Base64, "Favicon256"},
}};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Also the result for "=", so padding anywhere but at the end fails the decoding.
  return -1;
}

void answer(httplib::Response& response, std::string_view body, const char* type,
            std::string_view cache) {
  response.status = 200;
  // The response keeps its own copy of the bytes, so callers may pass a view of a local or
  // temporary text.
  response.set_content(body.data(), body.size(), type);
  response.set_header("Cache-Control", std::string(cache));
}

}  // namespace

// Each character adds six bits and each full eight give a byte. "TWE=" has the values 19, 22 and
// 4: after the second, 12 bits are held, "M" goes out and 4 remain; after the third, 10 are held,
// "a" goes out and the last 2 are dropped. The result is "Ma".
UBS Decode_Base64_Lines(std::string_view text) {
  const std::string clean = misc::Remove_Characters(text, "\n");
  const auto fail = [] { throw Constraint_Error("Embedded icon is not valid Base64 (ERR929)"); };
  if (clean.size() % 4 != 0) fail();
  std::size_t padding = 0;
  // At most two signs count as padding; a third is left among the data and fails there.
  while (padding < 2 && padding < clean.size() && clean[clean.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t data = clean.size() - padding;
  UBS bytes;
  bytes.reserve(clean.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const int v = base64_value(clean[i]);
    if (v < 0) fail();
    // Older bits are never cleared but simply shift out at the top. That does no harm, as at most
    // 12 bits are still wanted at a time and the mask below cuts out the byte.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

UBS Style_Sheet(std::string_view silo_root) {
  UBS sheet(embedded_assets::Style_CSS());
  const UBS extra = paths::Meta_Path(silo_root, "extra.css");
  std::error_code ec;
  // Served to anyone who asks, before any login: a link planted in the
  // file's place is never followed (the read refuses one that appears
  // meanwhile, ERR616); the pages keep the built-in sheet.
  const std::filesystem::file_status status = std::filesystem::symlink_status(extra, ec);
  // Also true when the status could not be read, since a failed look gives a status that does not
  // count as existing.
  if (!std::filesystem::exists(status)) return sheet;
  if (std::filesystem::is_symlink(status)) {
    global_server::Get_Server_Context().Message(
        Message_Level::WARNING, "The style sheet's addition " + Quoted(extra) +
                                    " is a symbolic link, which is never followed: the built-in "
                                    "sheet is served alone (WRN625)");
    return sheet;
  }
  // Appended at the end, so that among CSS rules of equal weight the silo's own win over the
  // built-in ones.
  sheet += misc::Read_Silo_File(UBS(silo_root), extra);
  return sheet;
}

bool Serve_Static_Asset(request_handler::Request_State& state, httplib::Response& response) {
  if (!state.Is_GET()) return false;
  const std::string& path = state.Request.path;
  for (const Script_Asset& script : k_scripts) {
    if (path == script.path) {
      state.Debug_Log(script.debug_text, script.label);
      answer(response, script.text(), k_script_type, cache_control::Static_Cache);
      return true;
    }
  }
  if (path == "/style.css") {
    state.Debug_Log("CSS code", "CSS");
    // Held in a local because answer takes only a view of it.
    const UBS sheet = Style_Sheet(global_server::Get_Server_Context().Silo_Root);
    answer(response, sheet, "text/css; charset=utf-8", cache_control::Static_Cache);
    return true;
  }
  for (const Icon_Asset& icon : k_icons) {
    if (path == icon.path) {
      state.Debug_Log(icon.label);
      answer(response, Decode_Base64_Lines(icon.base64()), "image/png",
             cache_control::Static_Cache);
      return true;
    }
  }
  // With the switch off, these paths match nothing here and the function goes on to return false.
  // Unlike the assets above, the answers are sent with the no-store setting.
  if constexpr (embedded_assets::Serve_Source_Code) {
    if (path == embedded_assets::Client_Script_Map_Path) {
      state.Debug_Log("Javascript code map");
      answer(response, embedded_assets::Client_Script_Map(), k_script_type,
             cache_control::No_Store_Cache);
      return true;
    }
    for (const embedded_assets::Client_Source& source : embedded_assets::Client_Sources) {
      if (path == source.path) {
        state.Debug_Log("Dart source code");
        answer(response, source.text(), k_script_type, cache_control::No_Store_Cache);
        return true;
      }
    }
  }
  // Browsers ask for this path on their own; answering it here with 404 keeps it from reaching the
  // handler's later routes.
  if (path == "/favicon.ico") {
    state.Debug_Log("Wrote not found string for favicon", "Favicon not found");
    response.status = 404;
    response.set_content(assets2::Error_Page(state.Ctx, assets2::Error_Page_Kind::NOT_FOUND),
                         "text/html");
    return true;
  }
  return false;
}

}  // namespace tw::static_assets
