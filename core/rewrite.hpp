// Console output: one operation per kind of write, on standard output and on
// standard error. A line end is one line feed. Standard output is buffered;
// the message handler flushes it after every message, and Flush does it on
// demand. Standard error is written at once.
#pragma once

#include <string_view>

namespace tw::rewrite {

void Put(std::string_view s);
void Put_Line(std::string_view s);
// N line ends; N below 1 raises Range_Error.
void New_Line(int n = 1);
void Put_Error(std::string_view s);
void Put_Line_Error(std::string_view s);
void Flush();

}  // namespace tw::rewrite
