// Answers written as they are built must be byte for byte what the JSON
// value of the same answer gives, and must stay whole when a member fails.
#include "web/api/answer_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "support/listing_silo.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"
#include "web/api/api_json.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw {
namespace {

// Besides quotes, a tab and non-ASCII text, one entry holds the byte FF, which is not valid UTF-8.
// The streamed and the documented text must treat it alike.
Ticket full_ticket() {
  test::Sample s;
  s.Number = "AB12";
  s.Title = "Fix “the” gate";
  s.Tags = {"garden", "urgent"};
  s.Props = {{"Deadline", "2024-03-02"}, {"Room", "12"}};
  s.Entries = {"line one\nline \"two\"", "bad \xff byte"};
  s.Summary = "Summary with ✓ and \t tab";
  Ticket t = test::Make_Ticket(s);
  t.ENTRIES[1].HIDDEN = true;
  Attachment a;
  a.ORIGINAL_FILENAME = "plan é.pdf";
  a.STORED_BASENAME = "plan.pdf";
  a.ATTACHMENT_NUM = 3;
  a.WHO = To_OLS("bob");
  a.COMMENT = To_MLS("see p. 2");
  t.ATTACHMENTS.push_back(a);
  return t;
}

// The text a member gets when its value is written into an answer.
std::string streamed(const std::function<void(UBS&, int)>& write) {
  web_api::Streamed_Answer answer;
  answer.Set_Written("m", write);
  return answer.Finish();
}
// The reference text: the same one-member answer built as a JSON value first, so that the key,
// layout and indentation are compared as well.
std::string documented(const JSON_Value& value) {
  JSON_Value answer = JSON_Value::object();
  answer["m"] = value;
  return api_json::To_Text(answer);
}

TEST(Answer_Stream, TicketsAndHistoryItemsAreWrittenAsTheirJsonValues) {
  const std::vector<Ticket> tickets = {Ticket{}, test::Make_Ticket({"0001", "Plain"}),
                                       full_ticket()};
  for (const Ticket& t : tickets) {
    SCOPED_TRACE(t.NUMBER.str());
    EXPECT_EQ(streamed([&](UBS& out, int level) { answer_stream::Append_Ticket(out, t, level); }),
              documented(ticket_ops::Ticket_To_JSON(t)));
  }
  History_Item item;
  item.TIMESTAMP_8601 = "2024-03-01 09:00:00";
  item.TIMESTAMP_LOCALE = "Fri 01 Mar 24, 09:00";
  item.TIMESTAMP_SHORT = "24-03-01";
  item.CHANGE = Change_Type::ADD_ENTRY;
  item.WHO = To_OLS("alice");
  item.WHAT = To_MLS("Add entry “1”");
  // 0 leaves the num2 member out and 7 writes it, so both forms of the item are covered.
  for (const std::int32_t num2 : {0, 7}) {
    SCOPED_TRACE(num2);
    item.NUM2 = num2;
    const TNS number = To_TNS("AB12");
    EXPECT_EQ(streamed([&](UBS& out, int level) {
                answer_stream::Append_History_Item(out, number, item, level);
              }),
              documented(ticket_ops::History_Item_To_JSON(number, item)));
  }
}

// Written Depth arrays deep, where listings and calendars put them, and
// deeper than any answer does.
std::string streamed_at(int depth, const std::function<void(UBS&, int)>& write) {
  return streamed([&](UBS& out, int level) {
    // The lambda calls itself, so it needs a named std::function that it can capture by reference.
    std::function<void(int)> nest = [&](int d) {
      if (d == depth) return write(out, level + d);
      answer_stream::Array_Writer array(out, level + d);
      array.Next();
      nest(d + 1);
      array.Close();
    };
    nest(0);
  });
}
std::string documented_at(int depth, JSON_Value value) {
  // Wraps from the inside out, once per level, to match the arrays that streamed_at opens from the
  // outside in.
  for (int d = 0; d < depth; ++d) value = JSON_Value::array({std::move(value)});
  return documented(value);
}

TEST(Answer_Stream, EveryNestingLevelGivesTheJsonValuesLayout) {
  // Empty lists inside a ticket have their own layout, so tickets with and without entries,
  // attachments and properties are run at each depth.
  Ticket listed = full_ticket();
  listed.ENTRIES.clear();
  listed.ATTACHMENTS.clear();
  Ticket no_properties = listed;
  no_properties.PROPERTIES.clear();
  no_properties.TAGS = {To_OLS("one")};
  History_Item item;
  item.TIMESTAMP_8601 = "2024-03-01 09:00:00";
  item.WHO = To_OLS("al\\ice");
  item.WHAT = To_MLS("Add “1”\\n");
  // The writers put out a negative num2 as it is; Append_History is what refuses to store one.
  item.NUM2 = -4;
  const TNS number = To_TNS("AB12");
  for (int depth = 0; depth < 16; ++depth) {
    SCOPED_TRACE(depth);
    for (const Ticket& t : {listed, no_properties, full_ticket(), Ticket{}}) {
      EXPECT_EQ(streamed_at(depth, [&](UBS& out, int level) {
                  answer_stream::Append_Ticket(out, t, level);
                }),
                documented_at(depth, ticket_ops::Ticket_To_JSON(t)));
    }
    EXPECT_EQ(streamed_at(depth, [&](UBS& out, int level) {
                answer_stream::Append_History_Item(out, number, item, level);
              }),
              documented_at(depth, ticket_ops::History_Item_To_JSON(number, item)));
  }
}

TEST(Answer_Stream, ListedOnlyViewLeavesOutWhatReadingWouldShow) {
  const Ticket t = full_ticket();
  Ticket listed = t;
  // The listed view keeps the members and empties them: the expected value still has a summary,
  // entries and attachments, with nothing in them.
  listed.SUMMARY = MLS();
  listed.ENTRIES.clear();
  listed.ATTACHMENTS.clear();
  EXPECT_EQ(streamed([&](UBS& out, int level) {
              answer_stream::Append_Ticket(out, t, level, answer_stream::Ticket_View::LISTED_ONLY);
            }),
            documented(ticket_ops::Ticket_To_JSON(listed)));

  History_Item item;
  item.WHO = To_OLS("alice");
  item.WHAT = To_MLS("Changed summary from “secret”");
  History_Item without = item;
  without.WHAT = MLS();
  EXPECT_EQ(streamed([&](UBS& out, int level) {
              // The last argument blanks the what text, which could quote the content of a ticket,
              // and leaves the rest of the item as it is.
              answer_stream::Append_History_Item(out, t.NUMBER, item, level, true);
            }),
            documented(ticket_ops::History_Item_To_JSON(t.NUMBER, without)));
}

TEST(Streamed_Answer, MatchesTheJsonValueAndReplacesResultInPlace) {
  web_api::Streamed_Answer answer;
  answer.Set_Result("list");
  answer.Set("rows", JSON_Value::array({1, JSON_Value::object({{"k", "v"}})}));
  answer.Set_String("token", ":A:1:");
  answer.Set_Integer("count", -3);
  // Adds x and y as members of the answer itself, not as an object inside it.
  answer.Set_Members(JSON_Value::object({{"x", JSON_Value::array()}, {"y", "z"}}));
  // "result" keeps its first place although the new value is one character longer, so the text
  // behind it has to move.
  answer.Set_Result("error");

  JSON_Value expected = JSON_Value::object();
  expected["result"] = "error";
  expected["rows"] = JSON_Value::array({1, JSON_Value::object({{"k", "v"}})});
  expected["token"] = ":A:1:";
  expected["count"] = -3;
  expected["x"] = JSON_Value::array();
  expected["y"] = "z";
  EXPECT_EQ(answer.Finish(), api_json::To_Text(expected));

  // An answer without any member must also have the layout of an empty JSON object.
  web_api::Streamed_Answer empty;
  EXPECT_EQ(empty.Finish(), api_json::To_Text(JSON_Value::object()));
}

TEST(Streamed_Answer, AMemberWhoseWriterFailsIsTakenOutAgain) {
  // Leaves half a value in the buffer before it throws, so the answer has to cut the text back to
  // where the member began.
  const auto failing = [](UBS& out, int) {
    out += "[\n    \"half";
    throw std::runtime_error("broken");
  };
  // As the first member and after others.
  web_api::Streamed_Answer answer;
  // The exception reaches the caller, yet the answer stays usable. As the failed member was the
  // first, the next one must not begin with a comma.
  EXPECT_THROW(answer.Set_Written("rows", failing), std::runtime_error);
  answer.Set_Result("list");
  answer.Set_String("a", "b");
  EXPECT_THROW(answer.Set_Written("rows", failing), std::runtime_error);
  answer.Set_Result("error");
  answer.Set("msgs", JSON_Value::array());
  // Neither "rows" nor any of its half-written text is left, and the commas fit the members that
  // remain.
  EXPECT_EQ(answer.Finish(), "{\n  \"result\": \"error\",\n  \"a\": \"b\",\n  \"msgs\": [\n  ]\n}");
}

// All the parts of Parts, checking that none is empty before the end.
std::string joined(web_api::Answer_Parts& parts, std::size_t* count = nullptr) {
  std::string text;
  std::size_t n = 0;
  for (std::string_view part = parts.Next(); !part.empty(); part = parts.Next(), ++n) {
    text += part;
  }
  EXPECT_TRUE(parts.Next().empty());
  if (count) *count = n;
  return text;
}

// An array of many elements is left to be written part by part as the
// answer is sent; the parts make the text the whole answer would have, also
// when "result" is changed afterwards, and each element is written once
// (a long array on several threads at once), with what the writer kept
// released once the array is written.
TEST(Streamed_Answer, ALongArrayIsWrittenInPartsAsTheWholeTextWouldBe) {
  // No element, one below the limit, the limit itself, then sizes that need several parts and, for
  // 5000, several threads.
  for (const std::size_t count :
       {std::size_t{0}, web_api::Answer_Parts::Streamed_From - 1,
        web_api::Answer_Parts::Streamed_From, std::size_t{300}, std::size_t{5000}}) {
    SCOPED_TRACE(count);
    const std::string big(1000, 'x');  // 300 elements take several parts
    // Elements may be written on different threads, so the counters are atomic and the set of
    // thread ids is guarded by the mutex.
    struct Kept {
      std::atomic<std::size_t> written{0};
      std::vector<std::atomic<int>> times;
      std::mutex mutex;
      std::set<std::thread::id> threads;
      std::condition_variable joined;
    };
    auto kept = std::make_shared<Kept>();
    // An atomic can be neither copied nor moved, so the vector cannot be resized; a new one of the
    // right size is moved in instead.
    kept->times = std::vector<std::atomic<int>>(count);
    web_api::Streamed_Answer answer;
    answer.Set_Result("list");
    answer.Set_String("before", "b");
    // The writer holds its own copy of kept, which lets the use count show when it is released.
    // big is held by reference and must outlive the parts.
    answer.Set_Array("rows", count, [kept, &big](UBS& out, std::size_t n, int level) {
      ++kept->times.at(n);
      ++kept->written;
      {
        // The middle element waits a while for a second thread, so that on
        // a busy machine, whose pool threads start late, the parts after it
        // are still shared out rather than all written by one thread.
        std::unique_lock lock(kept->mutex);
        kept->threads.insert(std::this_thread::get_id());
        kept->joined.notify_all();
        // Reached only with 5000 elements. Waiting releases the mutex, so other threads can enter
        // their ids, and after five seconds the writer goes on even if it is still alone.
        if (n == 2500) {
          kept->joined.wait_for(lock, std::chrono::seconds(5),
                                [&] { return kept->threads.size() > 1; });
        }
      }
      answer_stream::Object_Writer row(out, level);
      row.Integer("n", static_cast<std::int64_t>(n));
      row.String("text", big);
      row.Close();
    });
    answer.Set_Integer("after", 7);
    // Changed after the array was handed over but before its elements are written, which must
    // still take effect.
    answer.Set_Result("error");
    answer.Set("msgs", JSON_Value::array());

    JSON_Value expected = JSON_Value::object();
    expected["result"] = "error";
    expected["before"] = "b";
    expected["rows"] = JSON_Value::array();
    for (std::size_t n = 0; n < count; ++n) {
      expected["rows"].push_back(JSON_Value::object({{"n", n}, {"text", big}}));
    }
    expected["after"] = 7;
    expected["msgs"] = JSON_Value::array();

    const bool streamed = count >= web_api::Answer_Parts::Streamed_From;
    EXPECT_EQ(answer.Is_Streamed(), streamed);
    const std::shared_ptr<web_api::Answer_Parts> parts = answer.Finish_In_Parts();
    // A streamed array has written nothing yet, because elements are made as parts are fetched; a
    // shorter one was written in full by Set_Array.
    EXPECT_EQ(kept->written, streamed ? 0 : count);
    std::size_t part_count = 0;
    EXPECT_EQ(joined(*parts, &part_count), api_json::To_Text(expected));
    EXPECT_EQ(kept->written, count);
    EXPECT_TRUE(std::all_of(kept->times.begin(), kept->times.end(),
                            [](const std::atomic<int>& times) { return times == 1; }));
    // Only the test's own pointer is left, although parts itself is still alive.
    EXPECT_EQ(kept.use_count(), 1);  // the writer is gone
    // 300 elements of over 1000 characters make more than 300,000, which must not arrive in a few
    // huge parts.
    if (count >= 300) {
      EXPECT_GT(part_count, 4U);
    }
    // With a single processor there may be no second thread to share the work, so nothing is
    // demanded there.
    if (count == 5000 && std::thread::hardware_concurrency() > 1) {
      EXPECT_GT(kept->threads.size(), 1U);
    }
  }
}

TEST(Streamed_Answer, OnlyOneArrayIsStreamedAndAStreamedAnswerIsNotFinishedWhole) {
  const auto element = [](UBS& out, std::size_t n, int) { out += std::to_string(n); };
  const std::size_t many = web_api::Answer_Parts::Streamed_From;
  web_api::Streamed_Answer answer;
  answer.Set_Array("a", many, element);
  answer.Set_Array("b", many, element);  // written at once
  // The first array is still unwritten, so there is no whole text to give. The refusal leaves the
  // answer intact, and it can still be finished in parts below.
  EXPECT_THROW(answer.Finish(), Program_Error);

  JSON_Value expected = JSON_Value::object();
  for (const char* key : {"a", "b"}) {
    expected[key] = JSON_Value::array();
    // The elements are bare numbers, and both arrays must look alike although one was written at
    // once and the other later.
    for (std::size_t n = 0; n < many; ++n) expected[key].push_back(n);
  }
  EXPECT_EQ(joined(*answer.Finish_In_Parts()), api_json::To_Text(expected));
}

}  // namespace
}  // namespace tw
