// SHA-256 digests (FIPS 180-4) of a text and of a file, as 64 lower-case
// hexadecimal characters, through OpenSSL's EVP interface. No state: any
// thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace tw::hashes {

inline constexpr int SHA256_Hex_Length = 64;

// The digest of the bytes of S.
std::string SHA256_Hex(std::string_view s);

// The digest of the file Path exactly as stored, read in chunks (any size).
// Fails as Read_Whole_File does: Path missing or not an ordinary file raises
// Name_Error; a failure to open or read it raises Program_Error
// "Read_Whole_File got exception <information> (ERR273)".
std::string SHA256_File_Hex(const std::string& path);

// As SHA256_File_Hex, for the file Path below the folder Root opened as
// open_below::Open_Read opens it (no link below Root followed): a link or
// anything not an ordinary file raises Use_Error open_below::Refusal_Text
// (ERR616) and nothing of it is read.
std::string SHA256_File_Below_Hex(const std::string& root, const std::string& path);

}  // namespace tw::hashes
