// Placeholder texts until the build embeds the asset files.
#include "web/assets/embedded_assets.hpp"

namespace tw::embedded_assets {

// The last line must name the same file as Client_Script_Map_Path, or browsers would ask for a map
// at another path.
std::string_view Client_Script() { return "\n//# sourceMappingURL=code.js.map\n"; }
std::string_view Clipboard_Library() { return ""; }
// Needs the ClipboardJS constructor, so a page must load the library before this script.
std::string_view Clipboard_Setup_Script() {
  return "var clipboard = new ClipboardJS('.clipboard_button');\n";
}
// Ends with a line feed so that further CSS can be appended directly.
std::string_view Style_CSS() { return "\n"; }
std::string_view Favicon16_PNG_Base64() { return ""; }
std::string_view Favicon32_PNG_Base64() { return ""; }
std::string_view Favicon64_PNG_Base64() { return ""; }
std::string_view Favicon128_PNG_Base64() { return ""; }
std::string_view Favicon256_PNG_Base64() { return ""; }
std::string_view Manual_HTML() { return "<!DOCTYPE html>\n<html></html>\n"; }
// An empty JSON object, so the map still parses as JSON.
std::string_view Client_Script_Map() { return "{}"; }
std::string_view Client_Source_Main() { return ""; }
std::string_view Client_Source_PIN_Forms() { return ""; }
std::string_view Client_Source_PIN_Calls() { return ""; }
std::string_view Client_Source_Records() { return ""; }
std::string_view Client_Source_Pages() { return ""; }

}  // namespace tw::embedded_assets
