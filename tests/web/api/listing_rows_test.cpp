// A listing row that keeps its search cache record's bytes is written byte
// for byte as the whole row it stands for, readable or only listed, at every
// level, for tickets whose texts need escapes, styled tags and properties,
// validation messages and history items with and without num2; and so is
// a row written from the texts that an earlier row kept with the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection/ticket_selection.hpp"
#include "support/listing_silo.hpp"
#include "support/selection_outcome.hpp"
#include "web/api/api_json.hpp"
#include "web/api/listing_answers.hpp"

namespace tw {
namespace {

using test::Event;

// The rows, keeping their records' bytes, that the selection of "g=hot" in
// sort order Sort gives of Silo, from its running search cache.
Selected_Tickets_Vectors hot_rows(test::Listing_Silo& silo, const std::string& sort) {
  const test::Test_Cache cache(silo, true);
  auto ctx = silo.Context();
  silo_meta::Read(*ctx);
  ctx->Message_Handler->Set_Level(Message_Level::INFORMATION);  // a trace visits everything
  ctx->Request.Search_Key = "g=hot";
  ctx->Request.Sort_Order = sort;
  ticket_selection::Selection_Options options;
  options.Packed_Rows = true;
  return ticket_selection::Select_Tickets(*ctx, options);
}

TEST(Listing_Rows, RowsKeepingTheirBytesAreWrittenAsTheirWholeRows) {
  test::Listing_Silo silo(R"("srules_t_case": ["HOT"], "srules_t_priority": ["b"],
      "srules_pk_case": ["Priority"],
      "vrules_pkv_values": [{"key": "Priority", "values": ["High"]}],
      "acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lr"}])");
  silo.Add({"0001",
            "Quote \" and \\ and “curly”",
            Status::OPEN,
            {"hot", "a", "b"},
            {{"priority", "low"}, {"Deadline", "2024-03-02"}},
            {Event{"2024-03-01 09:00:00"},
             Event{"2024-03-02 10:00:00", "bob", Change_Type::TAG_CHANGE, "Tab\there", 7}},
            {"An entry"},
            std::string("Line one\nline two \x01 control ") + std::string(300, 'x')});
  silo.Add({"0002", "T", Status::DONE, {"hot"}, {}, {Event{"2024-03-01 09:00:00", "carol"}}});
  silo.Add({"10003",
            "Plain",
            Status::WAITING,
            {"hot", "b"},
            {{"Priority", "High"}},
            {Event{"2024-03-01 09:00:00"}, Event{"2024-03-01 09:00:00"}},
            {},
            "sum"});
  const Selected_Tickets_Vectors rows = hot_rows(silo, "t");
  ASSERT_EQ(rows.size(), 3u);
  for (const Selected_Ticket& row : rows) {
    SCOPED_TRACE(row.TH.T.NUMBER.str());
    ASSERT_FALSE(row.TH.PACKED.empty());
    const Select_And_Sort whole = test::Whole_Row(row.TH);
    for (const bool readable : {true, false}) {
      for (const int level : {0, 2, 5, 13}) {
        UBS kept, written;
        web_api::Write_Listing_Row(kept, level, row.TH, readable);
        web_api::Write_Listing_Row(written, level, whole, readable);
        EXPECT_EQ(kept, written) << readable << " " << level;
        if (level == 0) {
          EXPECT_EQ(api_json::To_Text(JSON_Value::parse(kept)), kept);
        }

        // Bytes of their own, with nothing kept yet: the first row keeps its
        // texts, the next finds them, and one styled or validated otherwise
        // writes its own tags, properties and validation around them.
        Select_And_Sort fresh = row.TH;
        fresh.PACKED = Shared_Bytes(std::string_view(row.TH.PACKED));
        const std::size_t kept_before = web_api::Kept_Row_Bytes();
        UBS keeping, finding;
        web_api::Write_Listing_Row(keeping, level, fresh, readable, true);
        EXPECT_GT(web_api::Kept_Row_Bytes(), kept_before);
        web_api::Write_Listing_Row(finding, level, fresh, readable);
        EXPECT_EQ(keeping, written) << readable << " " << level;
        EXPECT_EQ(finding, written) << readable << " " << level;
        Select_And_Sort restyled_whole = whole;
        for (Select_And_Sort* r : {&fresh, &restyled_whole}) {
          r->T.TAGS.push_back(To_OLS("restyled \"tag\""));
          r->T.PROPERTIES.push_back({To_OLS("Styled"), To_OLS("yes")});
          r->VALIDATION.insert("Another message");
        }
        UBS restyled, restyled_written;
        web_api::Write_Listing_Row(restyled, level, fresh, readable, true);
        web_api::Write_Listing_Row(restyled_written, level, restyled_whole, readable);
        EXPECT_EQ(restyled, restyled_written) << readable << " " << level;
        fresh = Select_And_Sort();
        EXPECT_EQ(web_api::Kept_Row_Bytes(), kept_before);
      }
    }
    // Texts kept for one level and readability are not those of another.
    Select_And_Sort fresh = row.TH;
    fresh.PACKED = Shared_Bytes(std::string_view(row.TH.PACKED));
    UBS at_two, at_three, at_three_written, unreadable, unreadable_written;
    web_api::Write_Listing_Row(at_two, 2, fresh, true, true);
    web_api::Write_Listing_Row(at_three, 3, fresh, true, true);
    web_api::Write_Listing_Row(at_three_written, 3, whole, true);
    EXPECT_EQ(at_three, at_three_written);
    web_api::Write_Listing_Row(unreadable, 2, fresh, false, true);
    web_api::Write_Listing_Row(unreadable_written, 2, whole, false);
    EXPECT_EQ(unreadable, unreadable_written);
  }
  EXPECT_EQ(rows[1].TH.T.NUMBER.str(), "0001");  // by title
  EXPECT_EQ(rows[1].TH.VALIDATION.size(), 1u);   // "low" is not a Priority
}

// Without srules, a large listing writes its rows straight from their
// records' bytes: each exactly as the row the selection made, and a record
// with entries or attachments is left to the row made again.
TEST(Listing_Rows, RowsWrittenFromTheirRecordsAreTheSelectionsRows) {
  test::Listing_Silo silo(R"("vrules_pkv_values": [{"key": "Priority", "values": ["High"]}],
      "acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lr"}])");
  silo.Add({"0001",
            "Quote \" and \\ and “curly”",
            Status::OPEN,
            {"hot", "a"},
            {{"Priority", "low"}},
            {Event{"2024-03-01 09:00:00"},
             Event{"2024-03-02 10:00:00", "bob", Change_Type::TAG_CHANGE, "Tab\there", 7}},
            {},
            std::string("Line one\nline two ") + std::string(300, 'x')});
  silo.Add({"0002", "T", Status::DONE, {"hot"}, {}, {Event{"2024-03-01 09:00:00", "carol"}}});
  silo.Add({"0003",
            "With an entry",
            Status::OPEN,
            {"hot"},
            {},
            {Event{"2024-03-01 09:00:00"}},
            {"An entry"}});
  const Selected_Tickets_Vectors rows = hot_rows(silo, "n");
  ASSERT_EQ(rows.size(), 3u);
  int straight = 0;
  for (const Selected_Ticket& row : rows) {
    SCOPED_TRACE(row.TH.T.NUMBER.str());
    ASSERT_FALSE(row.TH.RECORD.empty());
    for (const bool readable : {true, false}) {
      for (const int level : {0, 2, 13}) {
        UBS from_record = "before", written = "before";
        const bool wrote = web_api::Write_Record_Row(from_record, level, row.TH.RECORD,
                                                     row.TH.VALIDATION, readable);
        web_api::Write_Listing_Row(written, level, row.TH, readable);
        if (wrote) {
          EXPECT_EQ(from_record, written) << readable << " " << level;
          ++straight;
        } else {
          EXPECT_TRUE(row.TH.PACKED.empty());
          EXPECT_EQ(from_record, "before");
        }
      }
    }
  }
  EXPECT_GE(straight, 2 * 2 * 3);
  EXPECT_EQ(rows[0].TH.VALIDATION.size(), 1u);  // "low" is not a Priority
}

}  // namespace
}  // namespace tw
