/*
 * Matches abbreviations as prefixes of the text; the matching table index becomes the Status
 * value.
 */
#include "core/operation_model.hpp"

namespace tw {

std::optional<Status> Status_From_Abbreviation(std::string_view text) {
  for (int i = 0; i < Status_Count; ++i) {
    if (text.starts_with(Status_Abbreviations[i])) return static_cast<Status>(i);
  }
  return std::nullopt;
}

}  // namespace tw
