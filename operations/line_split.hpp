// Line splitting for the batch command: cuts one typed line into words the
// way a simple shell would. Blanks (the space, and the no-break space: the
// Latin-1 byte 0xA0 or its UTF-8 form 0xC2 0xA0) separate words; double
// quotes group a word that may hold blanks and may be empty. There is no
// escape character: a double quote can stand inside no word, and a closing
// quote must be followed by a blank or the end of the line. Every other byte,
// tabs and control characters included, is an ordinary character; a valid
// UTF-8 sequence always stays whole.
//
// Pure function of its argument; safe on any number of threads.
#pragma once

#include <string_view>

#include "core/string_types.hpp"

namespace tw::cli {

// The words of Line in order, without their grouping quotes.
// Throws Parse_Error "Can't parse this line "<Line>" (<code>)" when the line
// breaks the rules, with code ERR283 (a quote inside a plain word), ERR284
// (the line ends inside a quoted word), ERR285 (a quote right after a closing
// quote) or ERR286 (another non-blank right after a closing quote); any other
// failure while splitting becomes Parse_Error "Can't parse this line
// "<Line>" (ERR288): <failure text>".
UBS_Vectors Split_Line(std::string_view line);

}  // namespace tw::cli
