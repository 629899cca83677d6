#include "tickets/srules.hpp"

#include <algorithm>
#include <utility>

namespace tw::srules {

namespace {

// The first entry of Rules equal to Text, or Text itself.
const OLS& recased(const OLS_Vectors& rules, const OLS& text) {
  auto it = std::find(rules.begin(), rules.end(), text);
  return it == rules.end() ? text : *it;
}

// Items whose key (by Key_Of) equals an entry of Priority come first, one
// item per entry, in the order of Priority; the others keep their order.
template <typename Item, typename Key_Of>
void move_to_front(std::vector<Item>& items, const OLS_Vectors& priority, Key_Of key_of) {
  if (priority.empty()) return;
  std::vector<Item> front;
  std::vector<Item> rest = std::move(items);
  for (const OLS& wanted : priority) {
    auto it = std::find_if(rest.begin(), rest.end(),
                           [&](const Item& item) { return key_of(item) == wanted; });
    if (it == rest.end()) continue;
    front.push_back(std::move(*it));
    rest.erase(it);
  }
  std::move(rest.begin(), rest.end(), std::back_inserter(front));
  items = std::move(front);
}

}  // namespace

void Apply_Srules(const Silo_Config& config, Ticket& t) {
  for (OLS& tag : t.TAGS) tag = recased(config.srules_t_case, tag);
  move_to_front(t.TAGS, config.srules_t_priority, [](const OLS& tag) -> const OLS& { return tag; });

  for (Property& p : t.PROPERTIES) {
    p.KEY = recased(config.srules_pk_case, p.KEY);
    auto values = config.srules_pkv_case.find(p.KEY);
    if (values != config.srules_pkv_case.end()) p.VALUE = recased(values->second, p.VALUE);
  }
  move_to_front(t.PROPERTIES, config.srules_pk_priority,
                [](const Property& p) -> const OLS& { return p.KEY; });
}

bool Changes_Tickets(const Silo_Config& config) {
  return !config.srules_t_case.empty() || !config.srules_t_priority.empty() ||
         !config.srules_pk_case.empty() || !config.srules_pkv_case.empty() ||
         !config.srules_pk_priority.empty();
}

}  // namespace tw::srules
