#include "selection/ticket_relations.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "selection/acl.hpp"
#include "selection/selection_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::ticket_relations {

namespace {

const char* const k_no_ticket_title = "No matching ticket";

// The bit of a letter of either case (bit 0 for 'a'); 0 for any other byte.
constexpr std::uint32_t letter_bit(char c) {
  const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower >= 'a' && lower <= 'z' ? std::uint32_t{1} << (lower - 'a') : 0;
}

void append_entry(Ticket_Relation_Vectors& relations, Ticket_Relation entry) {
  if (std::find(relations.begin(), relations.end(), entry) == relations.end()) {
    relations.push_back(std::move(entry));
  }
}

// True and Item filled when Ctx's running search cache has Number; false
// when the program has not asked for a cache, it does not run or lacks it.
bool find_in_cache(Client_Context_R& ctx, const TNS& number, bool skip_cache_check, Ticket& item) {
  if (!selection_cache::Is_Set(ctx) || !selection_cache::Is_Running(ctx)) return false;
  if (skip_cache_check || ctx.Request.Skip_Cache_Check) {
    return ctx.Search_Cache->Find_Light(number, item);
  }
  return ctx.Search_Cache->Find(ctx, number, item);
}

void read_ticket(Client_Context_R& ctx, const TNS& number, Ticket& item) {
  if (inner_lock::ops::Have_Lock(ctx)) {
    ticket_ops::Read(ctx, number, item);
    return;
  }
  inner_lock::Scoped_Silo_Lock lock(ctx, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                    "Reading ticket for relation data, need local lock");
  ticket_ops::Read(ctx, number, item);
}

}  // namespace

bool Is_Relation_Key(const OLS& key) {
  static const std::vector<OLS> keys = [] {
    std::vector<OLS> made;
    for (std::string_view k : Relation_Keys) made.push_back(To_OLS(k));
    return made;
  }();
  // Listings ask for every property of every ticket: most keys differ from
  // every relation key in length or first letter. Per length, the first
  // letters (lower case, as bits from 'a') of the relation keys that long.
  static const std::array<std::uint32_t, 32> first_letters = [] {
    std::array<std::uint32_t, 32> made{};
    for (std::string_view k : Relation_Keys) made[k.size()] |= letter_bit(k.front());
    return made;
  }();
  const std::string& text = key.str();
  if (text.empty() || text.size() >= first_letters.size() ||
      (first_letters[text.size()] & letter_bit(text.front())) == 0) {
    return false;
  }
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool Has_Relation_Keys(const Property_Vectors& props) {
  return std::any_of(props.begin(), props.end(),
                     [](const Property& p) { return Is_Relation_Key(p.KEY); });
}

void Get_Relations(Client_Context_R& ctx, Property_Vectors& props,
                   Ticket_Relation_Vectors& relations, bool skip_cache_check) {
  if (!Has_Relation_Keys(props)) return;
  Property_Vectors kept;
  for (const Property& p : props) {
    if (!Is_Relation_Key(p.KEY)) {
      kept.push_back(p);
      continue;
    }
    TNS number = To_TNS(p.VALUE);
    Ticket related;
    if (!find_in_cache(ctx, number, skip_cache_check, related)) {
      if (!ticket_ops::Ticket_Exists(ctx, number)) {
        append_entry(relations, {p.VALUE.str(), k_no_ticket_title, Status::DONE});
        kept.push_back(p);
        continue;
      }
      read_ticket(ctx, number, related);
    }
    if (acl::Has_Ticket_Permission(ctx, related, ACL_Permission::ACL_LIST)) {
      append_entry(relations, {related.NUMBER.str(), related.TITLE.str(), related.STATUS});
      kept.push_back(p);
    }
  }
  props = std::move(kept);
}

bool Ticket_Relation_Less(const Ticket_Relation& left, const Ticket_Relation& right) {
  if (left.STATUS != right.STATUS) return left.STATUS < right.STATUS;
  if (left.TITLE != right.TITLE) return left.TITLE < right.TITLE;
  return left.NUMBER < right.NUMBER;
}

JSON_Value Relations_To_JSON(const Ticket_Relation_Vectors& relations) {
  JSON_Value array = JSON_Value::array();
  for (const Ticket_Relation& r : relations) {
    JSON_Value object = JSON_Value::object();
    object["number"] = r.NUMBER;
    object["status"] = std::string(status_text(r.STATUS));
    object["title"] = r.TITLE;
    array.push_back(std::move(object));
  }
  return array;
}

namespace trv_sorting {
void Sort(Ticket_Relation_Vectors& relations) {
  std::sort(relations.begin(), relations.end(), Ticket_Relation_Less);
}
}  // namespace trv_sorting

}  // namespace tw::ticket_relations
