// The CSV export of a ticket listing: one header line, then one line per
// selected row. Every field stands in double quotes (empty ones too), fields
// are separated by a comma with no blank around it, and a line ends with one
// line feed after the last closing quote (no carriage return, no byte-order
// mark). Inside a field only the double quote is escaped, by doubling it;
// every other byte, line breaks included, is written unchanged.
//
// Columns: Number, State, Title, Summary, Tags (joined by line feeds),
// Properties ("KEY: VALUE", joined by line feeds), Opened and Last update
// (the short timestamps of the first and last history items).
//
// Pure functions: no state, no locks, never throw except for lack of memory.
#pragma once

#include <string_view>

#include "core/operation_model.hpp"
#include "core/string_types.hpp"

namespace tw::csv {

// Text with every double quote doubled.
UBS CSV_Quote(std::string_view text);
// '"', CSV_Quote(Text), '"' and a comma.
UBS CSV_Field(std::string_view text);
// '"', CSV_Quote(Text), '"' and a line feed.
UBS CSV_Last_Field(std::string_view text);
// "Number","State","Title","Summary","Tags","Properties","Opened","Last update"
// and a line feed.
UBS CSV_Header_Line();
// The line of one selected row, with the columns above.
UBS CSV_Ticket_Line(const Select_And_Sort& row);

}  // namespace tw::csv
