/*
 * Pins the text of the CSV export, from the quoting of one field up to the header and whole ticket
 * lines. Row supplies tickets with fixed timestamps, so the expected output can be spelled out
 * literally. The tests compare exact strings, so a changed separator, quote or line end makes them
 * fail.
 */
#include "operations/csv.hpp"

#include <gtest/gtest.h>

namespace tw::csv {
namespace {

Select_And_Sort Row(std::string_view number, Status status, std::string_view title,
                    std::string_view summary) {
  Select_And_Sort row;
  row.T.NUMBER = To_TNS(number);
  row.T.STATUS = status;
  row.T.TITLE = To_OLS(title);
  row.T.SUMMARY = To_MLS(summary);
  row.H_FIRST.TIMESTAMP_SHORT = "Mon 03 Jun 24, 09:15";
  row.H_LAST.TIMESTAMP_SHORT = "Tue 04 Jun 24, 17:40";
  return row;
}

TEST(Csv, Header_Line) {
  EXPECT_EQ(CSV_Header_Line(),
            "\"Number\",\"State\",\"Title\",\"Summary\",\"Tags\",\"Properties\",\"Opened\","
            "\"Last update\"\n");
}

TEST(Csv, Fields_Double_Quotes_Only) {
  // Quoting only doubles the quotes inside the text, here three into six; the enclosing pair comes
  // from the field functions.
  EXPECT_EQ(CSV_Quote("a\"b\"\""), "a\"\"b\"\"\"\"");
  EXPECT_EQ(CSV_Field(""), "\"\",");
  // Commas and line breaks pass through unchanged, because the enclosing quotes keep them inside
  // the field.
  EXPECT_EQ(CSV_Field("x, y\r\nz"), "\"x, y\r\nz\",");
  EXPECT_EQ(CSV_Last_Field("say \"hi\""), "\"say \"\"hi\"\"\"\n");
}

TEST(Csv, Bytes_Of_A_Small_Selection) {
  Select_And_Sort plain =
      Row("12", Status::OPEN, "Printer \"B\" jams, again", "First line\nSecond");
  Select_And_Sort tagged = Row("4A", Status::GAVEUP, "Old, stale", "");
  // Several tags share one field, separated by newlines; properties do the same as "name: value"
  // lines.
  tagged.T.TAGS = {To_OLS("printer"), To_OLS("urgent")};
  tagged.T.PROPERTIES = {{To_OLS("Priority"), To_OLS("high")},
                         {To_OLS("Owner"), To_OLS("ann \"the boss\"")}};
  tagged.H_LAST.TIMESTAMP_SHORT = "";

  std::string exported = CSV_Header_Line();
  for (const auto& row : {plain, tagged}) exported += CSV_Ticket_Line(row);

  EXPECT_EQ(exported,
            "\"Number\",\"State\",\"Title\",\"Summary\",\"Tags\",\"Properties\",\"Opened\","
            "\"Last update\"\n"
            "\"12\",\"Open\",\"Printer \"\"B\"\" jams, again\",\"First line\nSecond\",\"\",\"\","
            "\"Mon 03 Jun 24, 09:15\",\"Tue 04 Jun 24, 17:40\"\n"
            "\"4A\",\"Abandoned\",\"Old, stale\",\"\",\"printer\nurgent\","
            "\"Priority: high\nOwner: ann \"\"the boss\"\"\",\"Mon 03 Jun 24, 09:15\",\"\"\n");
}

TEST(Csv, Every_Status_Has_Its_Display_Text) {
  // The loop index is both the position here and the Status value, so the texts must follow the
  // enum's order and number Status_Count.
  const char* texts[] = {"New",       "Open",      "Waiting", "Deferred", "Done",
                         "Cancelled", "Abandoned", "Merged",  "Duplicate"};
  for (int i = 0; i < Status_Count; ++i) {
    const std::string line = CSV_Ticket_Line(Row("1", static_cast<Status>(i), "t", ""));
    EXPECT_EQ(line.substr(0, line.find(",\"t\"")), "\"1\",\"" + std::string(texts[i]) + "\"");
  }
}

}  // namespace
}  // namespace tw::csv
