// End-to-end test of dates far in the future: the calendar places tickets
// dated up to the last day that dates allow under their own day's heading.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_silo.hpp"

namespace tw {
namespace {

// This is only the tail of a JSON object: it starts with a comma and ends with the closing brace,
// so it must follow text that opens the object.
const std::string k_config_extra = R"(,
  "crules": [{"name": "plain", "description": "Plain", "tags": [], "properties": []}],
  "acl_groups": {"admins": ["alice"]},
  "acl_creation": [{"name": "Makers", "group": "admins", "decision": "allow"}],
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lrtueahx"}]
})";

class Far_Dates_Test : public test::Cli_Silo_Test {};

TEST_F(Far_Dates_Test, CalendarHeadingsUpToTheLastDay) {
  Make_Silo(k_config_extra);
  Quiet("tidewell", {"nt", "Late", "plain", "S"});
  Quiet("tidewell", {"nt", "Last", "plain", "S"});
  // A signed 64-bit count of nanoseconds since 1970 ends late on 2262-04-11, so this date and the
  // one in 2399 lie past that range and the next one on its last day.
  Quiet("tidewell", {"ap", "0001", "Deadline", "2262-04-12"});
  Quiet("tidewell", {"ap", "0002", "Scheduled", "2399-12-31"});
  Quiet("tidewell", {"ap", "0002", "Review", "22620411"});
  // Headings carry two year digits, so the weekday tells the century: 11 April is a Friday in 2262
  // but a Tuesday in 2062.
  const std::string rows =
      "Fri 11 Apr 62\n\n"
      "Review     0002 :: New :: Last\n\n"
      "Sat 12 Apr 62\n\n"
      "DEADLINE   0001 :: New :: Late\n\n"
      "Fri 31 Dec 99\n\n"
      "Scheduled  0002 :: New :: Last\n\n";
  // The rows must not depend on the cache; nocache only adds its warning before the date range.
  for (const char* cache : {"", "nocache"}) {
    SCOPED_TRACE(cache);
    std::vector<std::string> words = {"showcalendar", "2262-04-01", "2399-12-31", "*"};
    std::string head = "Date range: 2262-04-01 to 2399-12-31\n\n";
    if (*cache) {
      words.insert(words.begin(), cache);
      head =
          "WARN Search cache disabled.  This will likely invalidate the cache so it will need "
          "manually rebuilding or undefined behaviour may occur (WRN505)\n" +
          head;
    }
    Quiet("tidewell", words, head + rows);
  }
}

}  // namespace
}  // namespace tw
