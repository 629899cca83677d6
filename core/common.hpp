// The banner that the programs print when they start, and the version texts,
// built from the build constants (Version "96", Build_Number 4545).
#pragma once

#include <string>

namespace tw::common {

// Writes on standard output: two empty lines, a rule of 72 '=', the line
// "Tidewell ticketing system, version <Version>, build <Build_Number>", an
// empty line, the rule, two empty lines; then flushes standard output.
void Print_Banner();

// "Version <Version>, build <Build_Number>".
std::string Banner_Text();

// "version <Version>, build <Build_Number>".
std::string Version_Build();

}  // namespace tw::common
