// Numbers shown with a given count of significant digits (durations in
// messages) and counts with their noun in singular or plural. No state: any
// thread may call these.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tw::number_formats {

// "1 <Singular>" when N is 1, else "<N> <Plural_Text>" (0 takes the plural).
std::string Plural(long long n, std::string_view singular, std::string_view plural_text);

// X with Significant digits (1 or more, else Range_Error): fixed-point with
// Significant - Before digits after the point while the number has fewer
// digits before the point than Significant, else a whole number. Keep_Whole
// keeps every digit of a whole part longer than Significant (12345.6 gives
// 12346, not 12300). Halves round away from zero; 9.996 with 3 digits gives
// 10.0. A text longer than 20 characters, a whole number beyond the signed
// 32-bit range or 256 or more digits after the point raise Range_Error.
std::string Image_Significant(int significant, bool keep_whole, long double x);

// D in seconds (nanosecond resolution), Image_Significant with Keep_Whole.
std::string Duration_Image(std::chrono::nanoseconds d, int significant);

// The count of digits before the point of X (not 0): 123.4 gives 3, 100 gives
// 3, 1 gives 1, 0.5 gives 0, 0.05 and 0.01 give -1.
int Digits_Before_Point(long double x);

// X rounded to Significant digits given Before digits before the point;
// with Keep_Whole and Before >= Significant, X to the nearest whole number.
long double Round_To_Significant(long double x, int before, int significant, bool keep_whole);

}  // namespace tw::number_formats
