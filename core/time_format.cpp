/*
 * Builds a time text by walking the format once, copying plain characters and replacing each
 * directive with a padded number or an English name. The Time overload first splits the time into
 * local fields, then uses the same walk.
 */
#include "core/time_format.hpp"

#include "core/errors.hpp"

namespace tw::time_format {

namespace {

// Width counts digits only, not the sign, and never cuts: with width 4, 987 gives "0987", -5 gives
// "-0005" and 12345 stays whole.
void put_number(std::string& out, long long n, int width) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (n < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string Format_Time(std::string_view format, const local_time::Civil_Time& c) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    // A lone % at the end yields '\0', which no case matches, so it ends in the default's error.
    char d = i + 1 < format.size() ? format[++i] : '\0';
    switch (d) {
      case 'Y':
        put_number(out, c.Year, 4);
        break;
      case 'm':
        put_number(out, c.Month, 2);
        break;
      case 'd':
        put_number(out, c.Day, 2);
        break;
      case 'H':
        put_number(out, c.Hour, 2);
        break;
      case 'M':
        put_number(out, c.Minute, 2);
        break;
      case 'S':
        put_number(out, c.Second, 2);
        break;
      case 'y':
        // The remainder of a negative year is negative, so 100 is added before the second
        // remainder: -1 gives 99, 2024 gives 24.
        put_number(out, ((c.Year % 100) + 100) % 100, 2);
        break;
      case 'a':
        out += Weekday_Abbreviations.at(static_cast<std::size_t>(c.Weekday));
        break;
      case 'b':
        // Months count from 1 and the table from 0; at() throws std::out_of_range for a month
        // outside 1 to 12.
        out += Month_Abbreviations.at(static_cast<std::size_t>(c.Month - 1));
        break;
      case 'c':
        out += Format_Time("%a %b %d %H:%M:%S %Y", c);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        throw Program_Error("Unknown time format directive in \xE2\x80\x9C" + std::string(format) +
                            "\xE2\x80\x9D (ERR620)");
    }
  }
  return out;
}

std::string Format_Time(std::string_view format, Time t) {
  return Format_Time(format, local_time::Split(t));
}

}  // namespace tw::time_format
