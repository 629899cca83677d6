// What the authentication database keeps of a session instead of its
// secrets. The `sessions` row of a session holds the SHA-256 digest of the
// session token (the cookie's value), never the token; the session's
// anti-forgery token is not stored at all but derived from the session
// token with HMAC-SHA-256 under the database's own random key, so only a
// holder of the cookie can have it. Rows of older versions hold the token
// and the anti-forgery token as they are; a stored token that is not in
// digest form marks such a row. No state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tw::session_secrets {

inline constexpr std::size_t Key_Length = 64;

// The stored form of Token: SHA-256 as 64 lower-case hexadecimal characters.
std::string Token_Digest(std::string_view token);

// Whether Stored has the digest form (64 lower-case hexadecimal characters).
// Session tokens themselves never have it: their symbols are upper case.
bool Is_Digest(std::string_view stored);

// A new key: 32 bytes of the secure random source as 64 lower-case
// hexadecimal characters.
std::string New_Key();

// Whether Key has the form that New_Key gives.
bool Is_Key(std::string_view key);

// The anti-forgery token of the session Token: HMAC-SHA-256 of Token under
// Key, as 64 upper-case hexadecimal characters (all of them symbols of
// Random_String). Raises Program_Error "Anti-forgery token not made
// (ERR605)" when OpenSSL fails.
std::string CSRF_Token(std::string_view key, std::string_view token);

}  // namespace tw::session_secrets
