// A temporary silo for the tests of the ticket-changing handlers: the
// directory tree, a config.json (NUMERIC numbering from 1, width 4, two
// crules, access rules) that a test may change before the silo is opened,
// state.json at zero, and a client context of user "kim" that holds the
// exclusive silo lock, as the dispatcher would hand it to a handler.
//
// Access rules: group "readers" (user "reader") may list and read; group
// "listers" (user "lister") may only list; tickets whose title holds
// "locked" may only be listed and read by everyone; every other user holds
// every permission but "!".
//
// The silo records the search-cache notices of the handlers in Notices and
// removes its tree at the end.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "operations/ops_change_property.hpp"
#include "operations/ops_change_ticket.hpp"
#include "operations/ops_create.hpp"
#include "operations/ops_two_tickets.hpp"
#include "operations/ticket_change.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::test {

inline nlohmann::ordered_json Ops_Default_Config() {
  return nlohmann::ordered_json::parse(R"({
    "ticket_numbering": "NUMERIC",
    "ticket_number_prefix": "",
    "starting_ticket_number": 1,
    "minimum_ticket_width": 4,
    "ticket_number_modulus": 0,
    "ticket_number_increment": 0,
    "ticket_number_multiplier": 0,
    "ticket_pattern": "AANANA",
    "ticket_bit_length": 22,
    "crules": [
      {"name": "bug", "description": "A bug",
       "tags": ["bug", "${userid}", "for-${value}"],
       "properties": [{"key": "Owner", "value": "${userid}"}, {"key": "Cost", "value": "$${x}"}],
       "acl_ug_groups": ["a", "b"]},
      {"name": "plain", "description": "Plain", "tags": [], "properties": []}
    ],
    "unique_property_keys": ["Size"],
    "irules_pkv_org_date": ["Due_On"],
    "acl_groups": {"readers": ["reader"], "listers": ["lister"]},
    "acl_creation": [{"name": "Everyone", "decision": "allow"}],
    "acl_ticket": [
      {"name": "Readers", "group": "readers", "selector": "*", "decision": "lr"},
      {"name": "Listers", "group": "listers", "selector": "*", "decision": "l"},
      {"name": "Locked", "selector": "t:locked", "decision": "lr"},
      {"name": "Rest", "selector": "*", "decision": "lrtueahx"}
    ]
  })");
}

class Ops_Silo {
 public:
  explicit Ops_Silo(const std::function<void(nlohmann::ordered_json&)>& adjust_config = {}) {
    namespace fs = std::filesystem;
    for (const char* dir : {"meta", "data/tickets", "data/history", "data/attachments"}) {
      fs::create_directories(fs::path(root()) / dir);
    }
    nlohmann::ordered_json config = Ops_Default_Config();
    if (adjust_config) adjust_config(config);
    misc::Write_Whole_File(paths::Meta_File(root(), "config"), config.dump(2));
    Put_State(0, 0);
    // Asked for but not running, as in a program before its first listing:
    // the handlers' cache updates do nothing.
    cache_->Set_Cache_Enabled();
    ctx.Search_Cache = cache_;
    operations::Set_Change_Observer_For_Testing(
        [this](const TNS& number) { Notices.push_back(number.str()); });
    ctx.Program_Name = "ops_test";
    ctx.Silo_Set = true;
    ctx.Silo_Root = root();
    ctx.Attach_New_Message_Handler();
    ctx.Message_Handler->Set_Level(Message_Level::VERBOSE);
    ctx.Set_User_ID(To_OLS("kim"));
    silo_meta::Read(ctx);
    inner_lock::ops::Lock_Silo_X(ctx, "ops test");
  }
  ~Ops_Silo() {
    operations::Set_Change_Observer_For_Testing({});
    inner_lock::ops::Unlock_Silo(ctx);
  }
  Ops_Silo(const Ops_Silo&) = delete;
  Ops_Silo& operator=(const Ops_Silo&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  void Put_State(long long issued, long long previous) const {
    misc::Write_Whole_File(paths::Meta_File(root(), "state"),
                           "{\"tickets_issued\":" + std::to_string(issued) +
                               ",\"previous_ticket_number\":" + std::to_string(previous) + "}");
  }
  std::string State() const { return misc::Read_Whole_File(paths::Meta_File(root(), "state")); }

  // A ticket with an empty history file, written as it is.
  void Put(const Ticket& t) {
    ticket_ops::Write_Ticket(ctx, t);
    misc::Write_Whole_File_Binary(
        paths::Ticket_File(root(), paths::Data_Kind::HISTORY_DATA, t.NUMBER), "");
  }
  Ticket Make(const std::string& number, const std::string& title = "A ticket",
              Status status = Status::OPEN,
              const std::vector<std::pair<std::string, std::string>>& properties = {}) {
    Ticket t;
    t.NUMBER = To_TNS(number);
    t.TITLE = To_OLS(title);
    t.SUMMARY = To_MLS("Summary of " + number);
    t.STATUS = status;
    for (const auto& [key, value] : properties)
      t.PROPERTIES.push_back({To_OLS(key), To_OLS(value)});
    return t;
  }
  // Make and Put in one.
  Ticket Add(const std::string& number, const std::string& title = "A ticket",
             Status status = Status::OPEN,
             const std::vector<std::pair<std::string, std::string>>& properties = {}) {
    Ticket t = Make(number, title, status, properties);
    Put(t);
    return t;
  }
  Ticket Get(const std::string& number) const {
    Ticket t;
    ticket_ops::Read(ctx, To_TNS(number), t);
    return t;
  }
  // Properties as "Key=Value", in order and letter case as stored.
  std::vector<std::string> Properties(const std::string& number) const {
    std::vector<std::string> result;
    for (const Property& p : Get(number).PROPERTIES)
      result.push_back(p.KEY.str() + "=" + p.VALUE.str());
    return result;
  }
  // History items as "<change>|<who>|<what>|<num2>".
  std::vector<std::string> History(const std::string& number) const {
    History_Vectors items;
    ticket_ops::Read(ctx, To_TNS(number), items);
    std::vector<std::string> result;
    for (const History_Item& h : items) {
      result.push_back(std::string(ticket_ops::Change_Texts[static_cast<int>(h.CHANGE)]) + "|" +
                       h.WHO.str() + "|" + h.WHAT.str() + "|" + std::to_string(h.NUM2));
    }
    return result;
  }
  // Messages taken from the handler as "<label>|<text>", DEBUG left out.
  std::vector<std::string> Messages() {
    std::vector<std::string> result;
    for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
      if (m.D == Message_Level::DEBUG) continue;
      result.push_back(std::string(Level_Labels[static_cast<int>(m.D)]) + "|" + m.G);
    }
    return result;
  }
  // Every file under data/ and meta/state.json with its contents, and every
  // directory (content "<dir>").
  std::map<std::string, std::string> Snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(path("data"))) {
      const std::string relative = fs::relative(entry.path(), root()).string();
      files[relative] = entry.is_directory() ? "<dir>" : misc::Read_Whole_File(entry.path());
    }
    files["meta/state.json"] = State();
    return files;
  }

  // A fresh request for Op on Number from the current user.
  Operation_Request& Request(Operation op, const std::string& number = "") {
    const OLS user = ctx.User_ID();
    ctx.Request = Operation_Request{};
    ctx.Set_User_ID(user);
    ctx.Request.Operation = op;
    if (!number.empty()) ctx.Request.Number = To_TNS(number);
    return ctx.Request;
  }
  // Hands the context to the operation's handler, as the dispatcher does.
  void Run() {
    switch (ctx.Request.Operation) {
      case Operation::NEW_TICKET:
      case Operation::IMPORT_TICKET:
      case Operation::CLONE_TICKET:
        operations::Create_Ticket(ctx);
        break;
      case Operation::SET_STATUS:
      case Operation::ADD_PROPERTY:
      case Operation::REMOVE_PROPERTY_KV:
      case Operation::REMOVE_PROPERTY_K:
        operations::Change_One_Or_Two_Tickets(ctx, false);
        break;
      case Operation::CHANGE_PROPERTY:
        operations::Guarded_Remove_Then_Add_Property(ctx);
        break;
      default:
        operations::Change_Ticket(ctx);
        break;
    }
  }
  // Runs the request and gives the failure's text, "PERMISSION_DENIED", or
  // "" when none was raised.
  std::string Run_Failure() {
    try {
      Run();
    } catch (const Permission_Denied& e) {
      return e.Kind();
    } catch (const Coded_Error& e) {
      return e.what();
    }
    return "";
  }
  void User(const std::string& name) { ctx.Set_User_ID(To_OLS(name)); }

  Client_Context_R ctx;
  std::vector<std::string> Notices;

 private:
  Search_Cache_Handle cache_ = std::make_shared<search_cache::Cache_T>();
  testing::Env_Guard user_{"USER", "opstester"};
  testing::Temp_Dir dir_;
};

}  // namespace tw::test
