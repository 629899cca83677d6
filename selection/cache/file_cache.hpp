// Which search-cache bucket file a ticket belongs to, and the bucket's name.
// The bucket depends only on the ticket number and two silo settings,
// cache_calc_multiplier B and cache_calc_modulus N (the number of buckets),
// so every process computes the same bucket; changing B or N moves tickets
// between bucket files. The search cache builds the file name from the name
// ("cache1_" and the bucket name in the meta directory) and owns the records.
//
// Bucket of c1 c2 ... cL: (code(c1) + code(c2) × B + ... + code(cL) × B^(L−1))
// mod N, where code is the byte value; every power, product and partial sum
// must stay within the signed 64-bit range. With the defaults B = 7, N = 17
// numbers of up to 21 characters fit and names run from "00" to "16".
//
// Only the context's configuration is used. No state and no lock; any thread.
#pragma once

#include <cstdint>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::file_cache {

// The bucket of Number, 0 .. N − 1; the empty number is in bucket 0.
// Throws Range_Error when B is below 0 (ERR880), when N is below 0 (ERR882),
// "Division by zero: cache_calc_modulus is 0 (ERR881)" when N is 0, and
// "Ticket number “<Number>” is too long for the cache bucket arithmetic
// (ERR681)" when an intermediate value leaves the signed 64-bit range.
std::int64_t Cache_Bucket(const Context_Base_R& ctx, const TNS& number);
// The same for the text of a number, as it stands in a bucket file.
std::int64_t Cache_Bucket(const Context_Base_R& ctx, std::string_view number);

// Bucket in decimal with "0" in front up to the count of digits of N − 1
// (never cut): with N = 17, 3 gives "03"; with N = 101, "003". Throws
// Range_Error (ERR883) when N is below 1.
UBS Bucket_Name(const Context_Base_R& ctx, std::int64_t bucket);

// Bucket_Name(Cache_Bucket(Number)); throws as those two.
UBS Cache_File_Name(const Context_Base_R& ctx, const TNS& number);

// N − 1, the highest bucket. Throws Range_Error (ERR884) when N is below 2.
std::int64_t Last_Bucket(const Context_Base_R& ctx);

}  // namespace tw::file_cache
