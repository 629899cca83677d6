// The static files a browser needs, compiled into every web server program
// so that a server runs from its one executable with no installed web
// folder: the browser client script, the clipboard library and the one-line
// script that sets it up, the style sheet, five icons and the user manual;
// for development, the client script's source map and its sources.
//
// The build turns each file of web/assets/ and each output of the client
// build (web/client/) into a constant in the program's read-only data; no
// file is read at run time. Each accessor takes no argument and returns a
// view of its constant: the text lives for the whole run of the program,
// never changes, and may be read by any number of threads at once (copy it
// only where the caller must change it). Nothing here throws.
//
// The request handler maps request paths to the accessors and chooses the
// content types and cache control; this module knows nothing of HTTP except
// the paths of the development-only files, which the client script names.
#pragma once

#include <array>
#include <string_view>

#include "core/build.hpp"

namespace tw::embedded_assets {

// The compiled browser client, one self-contained script; its last line
// names its source map (Client_Script_Map_Path).
std::string_view Client_Script();
// clipboard.js 2.0.6 (MIT licence), its minified build unchanged.
std::string_view Clipboard_Library();
// "var clipboard = new ClipboardJS('.clipboard_button');" and a line feed:
// 54 bytes.
std::string_view Clipboard_Setup_Script();
// The built-in style sheet; it ends with a line feed, so a silo's extra.css
// can follow it directly.
std::string_view Style_CSS();

// The five icons: PNG images of 16, 32, 64, 128 and 256 pixels square, as
// Base64 (standard alphabet, padded) broken into lines of 76 characters by
// line feeds. Remove the line feeds before decoding.
std::string_view Favicon16_PNG_Base64();
std::string_view Favicon32_PNG_Base64();
std::string_view Favicon64_PNG_Base64();
std::string_view Favicon128_PNG_Base64();
std::string_view Favicon256_PNG_Base64();

// The user manual, one complete HTML document that links the style sheet and
// holds no script and no inline style.
std::string_view Manual_HTML();

// Development only: served just when Serve_Source_Code is on. The source map
// of the client script, and the client's TypeScript sources: entry point
// (start-up table), PIN, login, logout and password forms, their calls, JSON
// records, shared page pieces (properties, history rows, previews), the
// frame (paths, calls, indicators, messages), path and header escaping, date
// arithmetic, ticket rules, the ticket page, the listing pages, ticket
// editing, the unsaved-changes guard, editing rules, attachments and
// uploads, the front-page forms, the search form and its rules.
std::string_view Client_Script_Map();
std::string_view Client_Source_Main();
std::string_view Client_Source_PIN_Forms();
std::string_view Client_Source_PIN_Calls();
std::string_view Client_Source_Records();
std::string_view Client_Source_Pages();
std::string_view Client_Source_Frame();
std::string_view Client_Source_Paths();
std::string_view Client_Source_Dates();
std::string_view Client_Source_Ticket_Rules();
std::string_view Client_Source_Ticket_View();
std::string_view Client_Source_Listings();
std::string_view Client_Source_Ticket_Edit();
std::string_view Client_Source_Guard();
std::string_view Client_Source_Edit_Rules();
std::string_view Client_Source_Attachments();
std::string_view Client_Source_Front_Forms();
std::string_view Client_Source_Search_Form();
std::string_view Client_Source_Search_Rules();

// Whether the request handler serves the development-only files at all; off
// in the delivered programs, where their paths get the "Not found" answer.
inline constexpr bool Serve_Source_Code = build::Serve_Source_Code;

// The request paths of the development-only files: the source map's path is
// the one the client script's last line names; each source is a slash
// followed by its file name.
inline constexpr std::string_view Client_Script_Map_Path = "/code.js.map";

struct Client_Source {
  std::string_view path;
  std::string_view (*text)();
};

inline constexpr std::array<Client_Source, 18> Client_Sources = {{
    {"/main.ts", Client_Source_Main},
    {"/pin_forms.ts", Client_Source_PIN_Forms},
    {"/pin_calls.ts", Client_Source_PIN_Calls},
    {"/records.ts", Client_Source_Records},
    {"/pages.ts", Client_Source_Pages},
    {"/frame.ts", Client_Source_Frame},
    {"/paths.ts", Client_Source_Paths},
    {"/dates.ts", Client_Source_Dates},
    {"/ticket_rules.ts", Client_Source_Ticket_Rules},
    {"/ticket_view.ts", Client_Source_Ticket_View},
    {"/listings.ts", Client_Source_Listings},
    {"/ticket_edit.ts", Client_Source_Ticket_Edit},
    {"/guard.ts", Client_Source_Guard},
    {"/edit_rules.ts", Client_Source_Edit_Rules},
    {"/attachments.ts", Client_Source_Attachments},
    {"/front_forms.ts", Client_Source_Front_Forms},
    {"/search_form.ts", Client_Source_Search_Form},
    {"/search_rules.ts", Client_Source_Search_Rules},
}};

}  // namespace tw::embedded_assets
