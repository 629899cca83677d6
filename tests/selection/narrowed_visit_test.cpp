// A selection that the search cache's indexes narrow gives what the visit of
// every record gives: the same rows, token rows and numbers, Invalid_Count,
// messages and failures, for random silos and random search keys and sort
// rules, while the silo changes under the caches in every way a cache takes
// in changes (its own updates, another process's writeback, listed pending
// changes, a damaged bucket file). Until the first change, while the caches
// hold what the bucket files built from the ticket files hold, the visit
// also gives what reading the ticket files gives. The tickets' files hold
// texts that the ticket readers clean: tabs and blanks at their ends and in
// runs, control bytes, back-quotes and bytes above 0x7F. TW_PROPERTY_CASES
// sets the number of keys (10,000 unless set).
#include "selection/narrowed_visit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/rules/search_key.hpp"
#include "support/cache_silo.hpp"
#include "support/listing_silo.hpp"
#include "support/selection_outcome.hpp"

namespace tw::ticket_selection {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Sample;

enum class Entry { ROWS, TOKENS, NUMBERS };

using Outcome = test::Selection_Outcome;

Outcome select_with(Client_Context_R& ctx, Entry entry, const Selection_Options& options) {
  ctx.Message_Handler->Take_Messages();
  Outcome out;
  try {
    if (entry == Entry::ROWS) {
      out.Rows = Select_Tickets(ctx, options);
      out.Invalid = ctx.Response.Invalid_Count;
    } else if (entry == Entry::TOKENS) {
      out.Tokens = *Token_Rows(ctx, options);
    } else {
      out.Numbers = Select_Ticket_Numbers(ctx, options);
      std::sort(out.Numbers.begin(), out.Numbers.end());  // in no particular order
    }
  } catch (const std::exception& e) {
    out.Failure = e.what();
  }
  out.Messages = test::Messages_Of(ctx);
  return out;
}

// Texts as the ticket files hold them: some of them the readers clean, to a
// text with a blank at one end among others ("\tops" and "\1 ops" to " ops",
// "hot \2" to "hot ", "\t" to " ").
const char* const k_tags[] = {"hot",   "cold",        "secret",   "glance",   "a",
                              "b",     "x-1",         "hot2",     "\tops",    "ops",
                              "ops\t", "\t",          "\x01 ops", "hot \x02", "o \t\tps",
                              "o`ps",  "caf\xC3\xA9", "hot\x7F",  " \thot"};
const char* const k_words[] = {"alpha",  "Beta",    "gamma hot", "delta", "hot",
                               "\tBeta", "delta\t", "a \t  b",   "`hot",  "caf\xC3\xA9 \x03"};
const char* const k_whos[] = {"alice", "\tbob", "bob", "carol\t", "\x01 carol"};
const char* const k_sorts[] = {"n",          "!n",     "t",      "s",          "d",          "h",
                               "r",          "f",      "l",      "e",          "!e",         "~t",
                               "ppriority:", "msize:", "usize:", "vpriority:", "!ppriority:"};

// Configurations that style tags and properties, validate, and hide or
// only list some tickets.
const char* const k_configs[] = {
    R"("srules_t_case": ["HOT", "Cold"], "srules_t_priority": ["cold", "secret"],
       "srules_pk_case": ["Priority"],
       "vrules_pkv_values": [{"key": "Priority", "values": ["High", "Low"]}],
       "acl_ticket": [{"name": "Hidden", "selector": "g=secret", "decision": ""},
                      {"name": "Glance", "selector": "g=glance", "decision": "l"},
                      {"name": "Everyone", "selector": "*", "decision": "lr"}])",
    test::k_open_acl,
    R"("srules_t_case": ["Glance", "X-1"],
       "vrules_pk_required": [{"selector": "u:hot", "key": "Size"}],
       "acl_ticket": [{"name": "Mine", "selector": "t:${userid}:", "decision": "lr"},
                      {"name": "Rest", "selector": "!g=secret", "decision": "l"}])",
};

class Random_Silo {
 public:
  Random_Silo(unsigned seed, int tickets, bool undated)
      : rng_(seed), silo_(k_configs[seed % std::size(k_configs)]) {
    for (int i = 0; i < tickets; ++i) {
      std::string number;
      do {
        number = new_number();
      } while (std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end());
      numbers_.push_back(number);
      silo_.Add(sample(number));
    }
    if (undated) silo_.Add(sample(numbers_[0], pick(2) ? "2024" : "           "));
    silo_.Build_Cache();
    indexed_ = start();
    full_ = start();
    writer_ = start();
    files_ = silo_.Context();
    files_->Search_Cache = std::make_shared<search_cache::Cache_T>();
    files_->Search_Cache->Set_Cache_Enabled();  // asked for, never started
    silo_meta::Read(*files_);
    writer_->Message_Handler->Set_Level(Message_Level::ERROR);
  }

  // One key, sort rule, entry point, options and level: the same outcome
  // narrowed and not. Returns whether the key could be narrowed.
  bool Compare_One() {
    const std::string key = random_key();
    std::string sort;
    for (int i = static_cast<int>(pick(4)); i > 0; --i) sort += pick_of(k_sorts);
    const auto entry = static_cast<Entry>(pick(3));
    Selection_Options options;
    options.Unsorted = pick(4) == 0;
    options.Skip_Permission_Checks = pick(4) == 0;
    options.Need_Read_Permission = pick(3) == 0;
    options.Text_Rows = pick(3) == 0;
    const bool packed = pick(2) == 0;
    const bool threads = pick(32) == 0;
    options.Records_Per_Worker = threads ? 7 : 1000000;
    // Narrowed selections of a few tickets on worker threads too.
    const bool narrowed_threads = pick(2) == 0;
    options.Candidates_Per_Worker = narrowed_threads ? 1 + pick(4) : 1000000;
    const Message_Level levels[] = {Message_Level::VERBOSE, Message_Level::VERBOSE,
                                    Message_Level::INFORMATION, Message_Level::WARNING,
                                    Message_Level::DEBUG};
    const Message_Level level = levels[pick(std::size(levels))];
    const bool skip_check = pick(4) == 0;
    SCOPED_TRACE("key “" + key + "” sort “" + sort + "” entry " + (packed ? "packed " : "") +
                 std::to_string(static_cast<int>(entry)) + " level " +
                 std::to_string(static_cast<int>(level)) + (skip_check ? " skip" : "") +
                 (threads ? " threads" : "") +
                 (narrowed_threads
                      ? " narrowed threads " + std::to_string(options.Candidates_Per_Worker)
                      : ""));
    const auto run = [&](Client_Context_R& ctx, bool use_indexes) {
      ctx.Request.Search_Key = key;
      ctx.Request.Sort_Order = sort;
      ctx.Request.Skip_Cache_Check = skip_check;
      ctx.Message_Handler->Set_Level(level);
      Selection_Options o = options;
      o.Use_Indexes = use_indexes;
      o.Packed_Rows = use_indexes && packed;
      return select_with(ctx, entry, o);
    };
    Outcome narrowed = run(*indexed_, true);
    // Rows that keep their records' bytes stand for exactly the whole rows,
    // and a listing makes each again from its record as it was.
    if (packed) {
      for (const Selected_Ticket& r : narrowed.Rows) {
        if (r.TH.RECORD.empty()) continue;
        Select_And_Sort again;
        Listed_Row(r.TH.RECORD, indexed_->Config, !indexed_->Config.vrules_pk_required.empty(),
                   again);
        again.VALIDATION = r.TH.VALIDATION;
        EXPECT_EQ(again, r.TH);
        ++remade_rows_;
      }
      const bool kept = std::any_of(narrowed.Rows.begin(), narrowed.Rows.end(),
                                    [](const Selected_Ticket& r) { return !r.TH.PACKED.empty(); });
      if (kept) ++packed_rows_;
      test::Make_Rows_Whole(narrowed.Rows);
    }
    const Outcome full = run(*full_, false);
    EXPECT_EQ(narrowed, full);
    if (in_step_) {
      Outcome files;
      {
        test::Reader_Lock lock(*files_);
        files = run(*files_, false);
      }
      const Outcome visited = comparable(full);
      files = comparable(files);
      EXPECT_EQ(files, visited) << "the ticket files";
      if (files != visited) ++mismatches_;
    }
    if (changed_) {
      EXPECT_TRUE(indexed_->Search_Cache->Indexes_In_Step());
    }
    changed_ = false;
    if (narrowed != full) ++mismatches_;
    return narrowable(key);
  }

  // One change of the silo that both caches take in.
  void Change() {
    const std::size_t kind = pick(5);
    const std::string number = pick(4) == 0 ? new_number() : numbers_[pick(numbers_.size())];
    const bool known = std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end();
    if (!known) numbers_.push_back(number);
    auto lock = silo_.Context();
    lock->Message_Handler->Set_Level(Message_Level::ERROR);
    silo_meta::Read(*lock);
    inner_lock::ops::Lock_Silo_X(*lock, "test change");
    if (kind == 0) {
      // This process's own change.
      silo_.Add(sample(number, pick(40) == 0 ? "2023" : ""));
      indexed_->Search_Cache->Update(*lock, To_TNS(number));
      full_->Search_Cache->Update(*lock, To_TNS(number));
      inner_lock::ops::Unlock_Silo(*lock);
    } else if (kind == 1 || kind == 2) {
      // Another process's change, written back.
      silo_.Add(sample(number));
      writer_->Search_Cache->Update(*lock, To_TNS(number));
      writer_->Search_Cache->Writeback_Updates(*lock);
    } else if (kind == 3) {
      // A change listed in the pending file, or a ticket taken out.
      search_cache::Record_Pending_Change(*lock, To_TNS(number));
      if (pick(3) == 0) {
        for (const auto data : {paths::Data_Kind::TICKETS_DATA, paths::Data_Kind::HISTORY_DATA}) {
          std::filesystem::remove(paths::Ticket_File(silo_.Root(), data, To_TNS(number)));
        }
      } else {
        silo_.Add(sample(number));
      }
      inner_lock::ops::Unlock_Silo(*lock);
    } else {
      // A damaged bucket file, seen through a new cachestamp.
      const std::int64_t bucket = file_cache::Cache_Bucket(*lock, To_TNS(number));
      const std::string file = "meta/cache1_" + file_cache::Bucket_Name(*lock, bucket);
      silo_.silo.Put(file, misc::Read_Whole_File(silo_.silo.Path(file), true) + "broken");
      writer_->Search_Cache->Request_Writeback();
      writer_->Search_Cache->Writeback_Updates(*lock);
    }
    silo_.Add(sample(numbers_[pick(numbers_.size())]));  // not taken in yet
    changed_ = true;
    in_step_ = false;
  }

  // The first ticket made anew with dated stamps, taken in by both caches.
  void Fix_First() {
    auto lock = silo_.Context();
    silo_meta::Read(*lock);
    inner_lock::ops::Lock_Silo_X(*lock, "test change");
    silo_.Add(sample(numbers_[0]));
    indexed_->Search_Cache->Update(*lock, To_TNS(numbers_[0]));
    full_->Search_Cache->Update(*lock, To_TNS(numbers_[0]));
    inner_lock::ops::Unlock_Silo(*lock);
  }

  int Mismatches() const { return mismatches_; }
  int Packed_Rows() const { return packed_rows_; }
  int Remade_Rows() const { return remade_rows_; }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  template <typename T, std::size_t N>
  const T& pick_of(const T (&items)[N]) {
    return items[pick(N)];
  }

  std::string random_case(std::string text) {
    for (char& c : text) {
      if (pick(3) == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
  }

  std::string new_number() {
    std::string digits = std::to_string(pick(pick(2) ? 400 : 100000));
    const std::size_t width = 1 + pick(6);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (pick(8) == 0) digits.insert(0, pick(2) ? "AB" : "Z");
    // Long numbers alike in their first sixteen characters, one of them
    // just those sixteen.
    if (pick(16) == 0) {
      return "ABCDEFGHIJKLMNOP" + (pick(3) == 0 ? std::string() : std::to_string(pick(30)));
    }
    return digits;
  }

  std::string stamp() {
    return "2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)) + " 0" +
           std::to_string(pick(10)) + ":00:00";
  }

  Sample sample(const std::string& number, const std::string& first_stamp = "") {
    Sample s;
    s.Number = number;
    const std::string word = random_case(pick_of(k_words));
    const std::string count = std::to_string(pick(50));
    s.Title = pick(4) == 0 ? count + " " + word : word + " " + count;
    s.State = pick(3) == 0 ? static_cast<Status>(pick(Status_Count)) : Status::OPEN;
    for (std::size_t i = pick(4); i > 0; --i) s.Tags.push_back(random_case(pick_of(k_tags)));
    if (pick(2)) {
      const char* const keys[] = {"Priority", "priority", "Priority", "priority", "\tPriority"};
      const char* const priorities[] = {"High", "low", "Bogus", "\tHigh", "low\t", "x`y"};
      s.Props.push_back({pick_of(keys), pick_of(priorities)});
    }
    if (pick(3) == 0) s.Props.push_back({"Deadline", stamp().substr(0, 10)});
    if (pick(3) == 0) s.Props.push_back({"Size", std::to_string(pick(30))});
    if (pick(6) == 0) s.Props.push_back({pick(2) ? "Note\t" : "\x02 Note", pick_of(k_words)});
    s.History = {Event{first_stamp.empty() ? stamp() : first_stamp, who()}};
    for (std::size_t i = pick(3); i > 0; --i) s.History.push_back(Event{stamp(), who()});
    s.Summary = pick(2) ? "about hot things" : "";
    s.Raw_Texts = true;
    return s;
  }

  std::string who() { return pick(3) == 0 ? pick_of(k_whos) : "alice"; }

  std::string pattern(char selector) {
    switch (selector) {
      case 's': {
        std::string flags;
        for (std::size_t i = 1 + pick(3); i > 0; --i) flags += "*xnowfdcamu"[pick(11)];
        if (pick(50) == 0) flags += 'z';
        return flags;
      }
      case 'g': {
        if (pick(10) == 0) return pick(2) ? "nope" : "";
        // A tag as the files hold it, or as the readers clean it.
        const std::string tag = random_case(pick_of(k_tags));
        return pick(2) ? To_OLS(tag).str() : tag;
      }
      case 'n': {
        if (pick(8) == 0) return new_number();
        std::string number = random_case(numbers_[pick(numbers_.size())]);
        if (pick(6) == 0) number.insert(0, "0");
        if (pick(6) == 0 && number.size() > 1 && number[0] == '0') number.erase(0, 1);
        return pick(30) == 0 ? "" : number;
      }
      case 'p': {
        const char* const keys[] = {"priority", "Deadline", "size", "", "opened"};
        std::string text = random_case(pick_of(keys));
        if (pick(2)) {
          const char* const values[] = {"high", "2024-03-10", "1", "", "bogus"};
          text += std::string(":") + "=^][:"[pick(5)] + pick_of(values);
        }
        return text;
      }
      default:
        if (pick(15) == 0) return "";
        return random_case(pick_of(k_words)).substr(0, 1 + pick(5));
    }
  }

  std::string random_term() {
    std::string term;
    if (pick(6) == 0) term += pick(2) ? "!" : "~";
    const char selectors[] = "gggnnnssstupa";
    const char selector = selectors[pick(sizeof(selectors) - 1)];
    term += selector;
    const bool exact = (selector == 'g' || selector == 'n') && pick(3) != 0;
    term += exact ? '=' : ":=^]["[pick(5)];
    return term + pattern(selector);
  }

  std::string random_key() {
    if (pick(40) == 0) return pick(2) ? "*" : "all";
    std::string key;
    for (std::size_t g = 1 + pick(pick(3) ? 1 : 3); g > 0; --g) {
      if (!key.empty()) key += pick(2) ? ": or " : ":or ";
      for (std::size_t t = 1 + pick(3); t > 0; --t) {
        if (key.size() && key.back() != ' ') key += pick(2) ? ": " : ":";
        key += random_term();
      }
    }
    return pick(2) ? key + ":" : key;
  }

  // Outcome as a visit of the ticket files and one of the cache's records
  // share it: the files are visited in another order, which decides the
  // order of rows whose sort texts are equal and which failure comes first,
  // and the two visits send messages of their own.
  static Outcome comparable(Outcome outcome) {
    outcome.Messages.clear();
    if (!outcome.Failure.empty()) {
      Outcome failed;
      failed.Failure = "failed";
      return failed;
    }
    std::stable_sort(outcome.Rows.begin(), outcome.Rows.end(),
                     [](const Selected_Ticket& a, const Selected_Ticket& b) {
                       return a.TH.T.NUMBER < b.TH.T.NUMBER;
                     });
    std::stable_sort(outcome.Tokens.begin(), outcome.Tokens.end(),
                     [](const Token_Row& a, const Token_Row& b) { return a.NUMBER < b.NUMBER; });
    return outcome;
  }

  bool narrowable(const std::string& key) {
    Client_Context_R scratch;
    scratch.Attach_New_Message_Handler();
    scratch.Message_Handler->Set_Level(Message_Level::ERROR);
    Parsed_Search_Key parsed;
    try {
      Parse_Search_Key(key, scratch, indexed_->Config, parsed);
    } catch (const std::exception&) {
      return false;
    }
    return Key_Can_Be_Narrowed(parsed);
  }

  std::unique_ptr<Client_Context_R> start() {
    auto ctx = silo_.Context();
    ctx->Search_Cache = std::make_shared<search_cache::Cache_T>(search_cache::Config_Reader{},
                                                                test::Idle_Periods());
    ctx->Search_Cache->Set_Cache_Enabled();
    ctx->Search_Cache->Enable_Cache(*ctx);
    silo_meta::Read(*ctx);
    ctx->Message_Handler->Take_Messages();
    return ctx;
  }

  std::mt19937 rng_;
  Listing_Silo silo_;
  std::vector<std::string> numbers_;
  std::unique_ptr<Client_Context_R> indexed_;
  std::unique_ptr<Client_Context_R> full_;
  std::unique_ptr<Client_Context_R> writer_;
  std::unique_ptr<Client_Context_R> files_;  // reads the ticket files
  int mismatches_ = 0;
  int packed_rows_ = 0;
  int remade_rows_ = 0;
  bool changed_ = false;
  bool in_step_ = true;  // the caches hold what the ticket files hold
};

std::size_t property_cases() {
  const char* text = std::getenv("TW_PROPERTY_CASES");
  return text ? std::strtoul(text, nullptr, 10) : 10000;
}

TEST(Narrowed_Visit, GivesWhatTheVisitOfEveryRecordGives) {
  const std::size_t cases = property_cases();
  const int sizes[] = {50, 120, 200, 300};
  std::size_t narrowable = 0;
  std::size_t done = 0;
  std::size_t packed = 0;
  std::size_t remade = 0;
  for (unsigned s = 0; s < std::size(sizes) && done < cases; ++s) {
    SCOPED_TRACE("silo " + std::to_string(s));
    Random_Silo silo(1000 + s, sizes[s], s == 2);
    const std::size_t share = (cases - done) / (std::size(sizes) - s);
    for (std::size_t i = 0; i < share; ++i, ++done) {
      if (i % 100 == 99) silo.Change();
      if (s == 2 && i == share / 2) silo.Fix_First();
      if (silo.Compare_One()) ++narrowable;
      ASSERT_LT(silo.Mismatches(), 5);
    }
    packed += static_cast<std::size_t>(silo.Packed_Rows());
    remade += static_cast<std::size_t>(silo.Remade_Rows());
  }
  EXPECT_GT(narrowable * 4, done);  // the indexes are used for many keys
  EXPECT_GT(packed * 100, done);    // and some hundreds keep records' bytes
  EXPECT_GT(remade * 2, done);      // and many rows are made again
}

}  // namespace
}  // namespace tw::ticket_selection
