/*
 * Builds one warning that names the saved tickets when a lock release failed. It stays silent
 * after an error was sent, without a handler or silo root, or when the cache noted no change.
 */
#include "operations/unreleased_lock.hpp"

#include <string>

#include "core/quoting.hpp"
#include "silo/lock/unreleased_entries.hpp"

namespace tw::unreleased_lock {

void Report_Saved_Changes(const UBS& silo_root, const search_cache::Cache_T& cache,
                          const Message_Handler& handler) noexcept {
  // Building the text can throw, and an exception leaving a noexcept function would end the
  // program.
  try {
    if (!handler || handler->Error_Sent() || silo_root.empty()) return;
    if (!unreleased_entries::Release_Failed(silo_root)) return;
    const search_cache::Cache_T::Noted noted = cache.Noted_Changes();
    if (noted.First.empty()) return;
    // One name with More set still takes the plural: Tickets “A” and others are saved.
    const bool one = noted.First.size() == 1 && !noted.More;
    std::string text = one ? "Ticket " : "Tickets ";
    for (std::size_t i = 0; i < noted.First.size(); ++i) {
      if (i > 0) text += ", ";
      text += Quoted(noted.First[i].str());
    }
    if (noted.More) text += " and others";
    text += one ? " is saved" : " are saved";
    handler->Handler_Message(Message_Level::WARNING,
                             text +
                                 ", but a lock of the silo could not be released (above); other "
                                 "programs break it once it is stale (WRN618)",
                             Message_Mode::FULL);
  } catch (...) {
  }
}

}  // namespace tw::unreleased_lock
