/*
 * Builds the default configuration in a function-local static, so all callers share one object
 * whose construction runs only once.
 */
#include "core/silo_config.hpp"

namespace tw {

namespace {

Silo_Config make_default() {
  Silo_Config c;
  c.ticket_pattern = "AANANA";
  Creation_Rule norule;
  norule.SELECTOR = To_OLS("norule");
  norule.DESCRIPTION = To_OLS("Empty rule");
  c.crules.push_back(norule);
  return c;
}

}  // namespace

const Silo_Config& Default_Silo_Config() {
  static const Silo_Config config = make_default();
  return config;
}

}  // namespace tw
