// A temporary silo for the tests of selections and read-side operations:
// config.json from a JSON fragment, tickets written with histories whose
// time stamps the test chooses, client contexts with storing handlers, the
// silo reader lock taken as the dispatcher takes it, and a search cache of
// the test's own that the silo's contexts hold (running, or asked for but
// not running).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/env_guard.hpp"
#include "core/json_writer.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta.hpp"
#include "support/temp_silo.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::test {

// The numbering keys every config.json needs.
inline const char* const k_listing_numbering =
    R"("ticket_numbering": "NUMERIC", "ticket_number_prefix": "", "starting_ticket_number": 1,
"minimum_ticket_width": 4, "ticket_number_modulus": 0, "ticket_number_increment": 0,
"ticket_number_multiplier": 0, "ticket_pattern": "", "ticket_bit_length": 0)";

// Everyone may list and read every ticket.
inline const char* const k_open_acl =
    R"("acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lr"}])";

// One history item: time stamp "%Y-%m-%d %H:%M:%S", who, change, what.
struct Event {
  std::string Stamp = {};
  std::string Who = "alice";
  Change_Type Change = Change_Type::CREATED;
  std::string What = "made";
  std::int32_t Num2 = 0;
};

// A ticket to write: number, title, status, tags, properties (key, value).
struct Sample {
  std::string Number = {};
  std::string Title = {};
  Status State = Status::OPEN;
  std::vector<std::string> Tags = {};
  std::vector<std::pair<std::string, std::string>> Props = {};
  std::vector<Event> History = {Event{"2024-03-01 09:00:00"}};
  std::vector<std::string> Entries = {};  // visible entries, by alice
  std::string Summary = {};
  // The title, tags, properties and history items' who go into the files as
  // given, not cleaned, so that the ticket readers clean them (a tab at an
  // end becomes a blank there, which a text cleaned again would lose).
  bool Raw_Texts = false;
};

inline Ticket Make_Ticket(const Sample& s) {
  Ticket t;
  t.NUMBER = To_TNS(s.Number);
  t.TITLE = To_OLS(s.Title);
  t.STATUS = s.State;
  t.SUMMARY = To_MLS(s.Summary);
  for (const auto& tag : s.Tags) t.TAGS.push_back(To_OLS(tag));
  for (const auto& [k, v] : s.Props) t.PROPERTIES.push_back({To_OLS(k), To_OLS(v)});
  std::int32_t n = 0;
  for (const auto& text : s.Entries) {
    Ticket_Entry e;
    e.TEXT = To_MLS(text);
    e.ENTRY_NUM = ++n;
    e.WHO = To_OLS("alice");
    t.ENTRIES.push_back(e);
  }
  return t;
}

class Listing_Silo {
 public:
  // Extra: members added to config.json after the numbering keys (without
  // a leading comma), k_open_acl unless given.
  explicit Listing_Silo(const std::string& extra = k_open_acl) {
    silo_meta::Invalidate_Meta_Cache();
    Configure(extra);
  }
  ~Listing_Silo() { silo_meta::Invalidate_Meta_Cache(); }

  void Configure(const std::string& extra) {
    silo.Put("meta/config.json",
             "{" + std::string(k_listing_numbering) + (extra.empty() ? "" : ", " + extra) + "}");
    silo_meta::Invalidate_Meta_Cache();
  }

  const std::string& Root() const { return silo.Root(); }

  // Writes the ticket file and the history file (replacing both).
  void Add(const Sample& s) const {
    Context_Base_R writer;
    writer.Silo_Set = true;
    writer.Silo_Root = silo.Root();
    writer.X_Lock_Held = true;
    const Ticket t = Make_Ticket(s);
    if (s.Raw_Texts) {
      JSON_Value ticket = ticket_ops::Ticket_To_JSON(t);
      ticket["title"] = s.Title;
      for (std::size_t i = 0; i < s.Tags.size(); ++i) ticket["tags"][i] = s.Tags[i];
      for (std::size_t i = 0; i < s.Props.size(); ++i) {
        ticket["properties"][i]["key"] = s.Props[i].first;
        ticket["properties"][i]["value"] = s.Props[i].second;
      }
      misc::Write_Whole_File(
          paths::Ticket_File(silo.Root(), paths::Data_Kind::TICKETS_DATA, t.NUMBER),
          json_writer::To_Pretty(ticket));
    } else {
      ticket_ops::Write_Ticket(writer, t);
    }
    std::string lines;
    for (const Event& e : s.History) {
      History_Item item;
      item.TIMESTAMP_8601 = e.Stamp;
      item.TIMESTAMP_LOCALE = e.Stamp;
      item.TIMESTAMP_SHORT = e.Stamp;
      item.CHANGE = e.Change;
      item.WHO = To_OLS(e.Who);
      item.WHAT = To_MLS(e.What);
      item.NUM2 = e.Num2;
      JSON_Value line = ticket_ops::History_Item_To_JSON(t.NUMBER, item);
      if (s.Raw_Texts) line["who"] = e.Who;
      lines += json_writer::To_Compact(line) + "\n";
    }
    misc::Write_Whole_File_Binary(
        paths::Ticket_File(silo.Root(), paths::Data_Kind::HISTORY_DATA, t.NUMBER), lines);
  }

  // A client context on the silo for User, handler storing every level.
  std::unique_ptr<Client_Context_R> Context(const std::string& user = "alice") const {
    auto ctx = std::make_unique<Client_Context_R>();
    ctx->Program_Name = "tidewell";
    ctx->Silo_Set = true;
    ctx->Silo_Root = silo.Root();
    if (!user.empty()) ctx->Set_User_ID(To_OLS(user));
    ctx->Search_Cache = Cache;
    ctx->Attach_New_Message_Handler();
    ctx->Message_Handler->Set_Level(Message_Level::DEBUG);
    return ctx;
  }

  // Builds the bucket files from the ticket files under the exclusive lock.
  void Build_Cache() const {
    auto ctx = Context();
    silo_meta::Read(*ctx);
    inner_lock::ops::Lock_Silo_X(*ctx, "test build");
    search_cache::Build_Ticket_Cache(*ctx);
    inner_lock::ops::Unlock_Silo(*ctx);
  }

  testing::Env_Guard user_env{"USER", "listingtester"};
  Temp_Silo silo;
  // The search cache that the contexts made from now on hold (Test_Cache
  // sets it); none at first.
  Search_Cache_Handle Cache;
};

// A search cache of the test's own, held by the contexts that Silo makes
// while this object lives. Running: the bucket files are built from the
// ticket files and the cache is started; otherwise it is only asked for (the
// selections read the files).
class Test_Cache {
 public:
  Test_Cache(Listing_Silo& silo, bool running)
      : silo_(silo), cache_(std::make_shared<search_cache::Cache_T>()) {
    previous_ = std::exchange(silo_.Cache, cache_);
    cache_->Set_Cache_Enabled();
    if (running) {
      silo.Build_Cache();
      auto ctx = silo.Context();
      cache_->Enable_Cache(*ctx);
    }
  }
  ~Test_Cache() { silo_.Cache = previous_; }
  Test_Cache(const Test_Cache&) = delete;
  Test_Cache& operator=(const Test_Cache&) = delete;
  search_cache::Cache_T& Cache() { return *cache_; }

 private:
  Listing_Silo& silo_;
  Search_Cache_Handle cache_;
  Search_Cache_Handle previous_;
};

// Holds the silo reader lock of Ctx for its life, as the dispatcher does for
// operations that read ticket files.
class Reader_Lock {
 public:
  explicit Reader_Lock(Context_Base_R& ctx, bool take = true) : ctx_(ctx) {
    if (take) inner_lock::ops::Lock_Silo_R(ctx_, "test read");
  }
  ~Reader_Lock() { inner_lock::ops::Unlock_Silo(ctx_); }
  Reader_Lock(const Reader_Lock&) = delete;
  Reader_Lock& operator=(const Reader_Lock&) = delete;

 private:
  Context_Base_R& ctx_;
};

// The stored messages of Ctx as "<LEVEL> <text>" (levels ERROR, WARNING,
// INFO, VERBOSE, DEBUG), taken from the handler.
inline std::vector<std::string> Taken(Client_Context_R& ctx) {
  static const char* const labels[] = {"RESPONSE", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG"};
  std::vector<std::string> texts;
  for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
    texts.push_back(std::string(labels[static_cast<int>(m.D)]) + " " + m.G);
  }
  return texts;
}

// The ticket numbers of Rows, in order.
inline std::vector<std::string> Numbers(const Select_And_Sort_Vectors& rows) {
  std::vector<std::string> numbers;
  for (const Select_And_Sort& r : rows) numbers.push_back(r.T.NUMBER.str());
  return numbers;
}

}  // namespace tw::test
