/*
 * Looks a property up by key with one linear search, so of several with the same key the first in
 * the vector counts. The three public functions differ only in how they answer a miss: false, an
 * exception or a placeholder.
 */
#include "core/ticket_types.hpp"

#include <algorithm>

namespace tw {

namespace {

Property_Vectors::const_iterator find_key(const Property_Vectors& properties, const OLS& key) {
  return std::find_if(properties.begin(), properties.end(),
                      [&](const Property& p) { return p.KEY == key; });
}

}  // namespace

bool Has_Property(const Property_Vectors& properties, const OLS& key) {
  return find_key(properties, key) != properties.end();
}

Property Get_Property(const Property_Vectors& properties, const OLS& key) {
  auto it = find_key(properties, key);
  if (it == properties.end()) throw Key_Not_Found("(ERR027)");
  return *it;
}

Property Get_Property_Value(const Property_Vectors& properties, const OLS& key) {
  auto it = find_key(properties, key);
  if (it != properties.end()) return *it;
  // The placeholder is an ordinary Property, so a caller cannot tell it from a stored one with
  // this text.
  return Property{key, To_OLS("[Key not found]")};
}

}  // namespace tw
