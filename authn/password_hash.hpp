// Salts and password hashes of the authentication database, and their
// comparison.
//
// Two forms share the two columns `salt` and `hashedpassword` of `users`:
// - the current form: the salt is "pbkdf2_sha256$<iterations>$" followed by
//   22 symbols of Random_String, and the hash is PBKDF2-HMAC-SHA256 of the
//   password with the whole salt text as salt, 32 bytes as 64 lower-case
//   hexadecimal characters;
// - the older form: a salt of 10 Random_String symbols without a marker, and
//   the hash SHA256_Hex of the salt followed by the password. Such rows still
//   verify and are rewritten in the current form at the next login.
// Passwords are used as the bytes that arrive. No state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tw::password_hash {

// Iterations of new salts; salts with fewer are rehashed at the next login.
inline constexpr int k_iterations = 600000;

// A new salt of the current form (uses the secure random source).
std::string New_Salt();

// The hash of Password under Salt, in the form that Salt tells. A salt that
// carries the marker but no valid iteration count (1 to 100,000,000) gives
// the empty text, which matches no stored hash. Raises Program_Error when
// OpenSSL fails: "Password hashing failed (ERR654)".
std::string Hash_Password(std::string_view salt, std::string_view password);

// Whether Salt is of the current form with at least k_iterations.
bool Is_Current_Form(std::string_view salt);

// Whether the two hashes are equal, in time that depends only on their
// lengths. Empty texts never match.
bool Hashes_Equal(std::string_view a, std::string_view b);

}  // namespace tw::password_hash
