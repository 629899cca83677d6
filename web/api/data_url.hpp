// The content of an upload as the browser client sends it: a data URL
// ("data:", an optional media type and parameters, ";base64,", the content
// in Base64), and the strict Base64 decoding of that content.
//
// Base64 here is the standard alphabet (A-Z, a-z, 0-9, "+", "/") with its
// URL-safe variant ("-" for "+", "_" for "/") allowed too, and "=" padding,
// which may be left out. Nothing else is accepted: no line breaks, blanks
// or other bytes, no "=" but one or two at the very end of a text whose
// length is then a multiple of four, and no length that leaves a single
// symbol over (it could not give a whole byte). The bits that a last
// symbol carries beyond the last byte are ignored.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tw::data_url {

// The Base64 part of Data_URI (what follows the first ";base64," after the
// leading "data:"), possibly empty. Raises Constraint_Error "Data URI without
// expected prefix (ERR388)" when Data_URI does not begin with "data:" (letter
// case included), and "Data URI without expected base64 marker (ERR389)"
// when no ";base64," follows it.
std::string_view Base64_Payload(std::string_view data_uri);

// Checks Text as Base64 (above) and returns the number of bytes it decodes
// to. Raises Constraint_Error:
// - "Base64 content holds the byte 0x<hh> at offset <n>, outside its
//   alphabet (ERR630)" (offsets from 0);
// - "Base64 content has padding out of place at offset <n> (ERR631)";
// - "Base64 content of <n> symbols cannot be decoded (ERR632)" for a
//   length that leaves one symbol over.
std::size_t Check_Base64(std::string_view text);

// How decoded bytes are handed on: a piece at a time, in order.
using Byte_Sink = std::function<void(std::string_view bytes)>;

// The largest piece Decode_Base64 hands on.
inline constexpr std::size_t Decode_Piece = 48 * 1024;

// Checks Text (raising as Check_Base64 before any byte is handed on), then
// decodes it and hands the bytes to Sink in pieces of at most Decode_Piece
// bytes, so that no whole copy of the content is made. Sink's failures pass
// on. An empty text hands on nothing.
void Decode_Base64(std::string_view text, const Byte_Sink& sink);

}  // namespace tw::data_url
