// The static files of the web servers, served by both to any browser before
// any admission (on the multi-user server after its gate check): the client
// script, the clipboard library and its set-up script, the style sheet with
// the silo's extra.css appended, and the five icons; "/favicon.ico" gets the
// not-found page. With the development option Serve_Source_Code on, the
// client's source map and sources as well (never cached). Every asset is a
// GET of exactly its path.
//
// Stateless apart from reading meta/extra.css on every style-sheet request
// (no lock of the process or the silo); any worker thread.
#pragma once

#include <string_view>

#include "core/string_types.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/handler/request_state.hpp"

namespace tw::static_assets {

// When the request is a GET of a static asset's path: fills Response (status
// 200, the asset's content type, Cache-Control), notes the activity label
// and returns true. Otherwise leaves everything as it was and returns false.
// An unreadable extra.css fails with Read_Whole_File's error.
bool Serve_Static_Asset(request_handler::Request_State& state, httplib::Response& response);

// The style sheet as served: the built-in sheet followed directly by the
// file extra.css of Silo_Root's meta folder when it exists; alone, with
// WRN625 on the server's console, when extra.css is a symbolic link.
UBS Style_Sheet(std::string_view silo_root);

// The bytes of Base64 text (standard alphabet, padded) after every line feed
// has been removed. Anything else raises Constraint_Error "Embedded icon is
// not valid Base64 (ERR929)".
UBS Decode_Base64_Lines(std::string_view text);

}  // namespace tw::static_assets
