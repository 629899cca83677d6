/*
 * Builds the lines of a CSV export as strings: each value is quoted by CSV_Quote, wrapped by
 * CSV_Field or, for the last column, CSV_Last_Field, and joined in column order. The header and
 * the ticket line list their eight columns separately, so a change to one needs the same change in
 * the other.
 */
#include "operations/csv.hpp"

namespace tw::csv {

namespace {

// The line feed goes before every tag but the first, so none trails; an empty list gives an empty
// field.
UBS Joined_Tags(const OLS_Vectors& tags) {
  UBS text;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) text += '\n';
    text += tags[i].str();
  }
  return text;
}

UBS Joined_Properties(const Property_Vectors& properties) {
  UBS text;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) text += '\n';
    text += properties[i].KEY.str() + ": " + properties[i].VALUE.str();
  }
  return text;
}

}  // namespace

UBS CSV_Quote(std::string_view text) {
  UBS quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted;
}

UBS CSV_Field(std::string_view text) { return '"' + CSV_Quote(text) + "\","; }

UBS CSV_Last_Field(std::string_view text) { return '"' + CSV_Quote(text) + "\"\n"; }

UBS CSV_Header_Line() {
  return CSV_Field("Number") + CSV_Field("State") + CSV_Field("Title") + CSV_Field("Summary") +
         CSV_Field("Tags") + CSV_Field("Properties") + CSV_Field("Opened") +
         CSV_Last_Field("Last update");
}

UBS CSV_Ticket_Line(const Select_And_Sort& row) {
  const Ticket& t = row.T;
  return CSV_Field(t.NUMBER.str()) + CSV_Field(status_text(t.STATUS)) + CSV_Field(t.TITLE.str()) +
         CSV_Field(t.SUMMARY.str()) + CSV_Field(Joined_Tags(t.TAGS)) +
         CSV_Field(Joined_Properties(t.PROPERTIES)) + CSV_Field(row.H_FIRST.TIMESTAMP_SHORT) +
         CSV_Last_Field(row.H_LAST.TIMESTAMP_SHORT);
}

}  // namespace tw::csv
