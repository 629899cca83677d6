// The body of the administration operation ACL_CHECK_CRULE: may these users
// create tickets with this creation rule? It creates and changes nothing;
// the answers are messages. The dispatcher calls it without guards and
// without a silo lock; the configuration reader takes what it needs.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// No silo: ERROR "Need an active silo! (ERR481)" (mode NONE) and return.
// Loads the configuration; no creation rule named Request.Crule (letter case
// ignored): ERROR "Didn't match the creation rule! (ERR480)" and return.
// Else for each name of Request.User_Names in order: the context's user ID
// becomes the name (To_OLS: ERR097 for an empty one, the lines sent before
// stay), the creation check runs without its own messages (acl::
// Has_Creation_Permission, which sets Request.ACL_Matched and
// ACL_Matched_Name), and INFORMATION "  <user> allowed|DENIED <stanza name
// or -default->" is sent. Afterwards the user ID is the last name tried.
// The configuration reader's failures pass on.
void Check_Crule_Users(Client_Context_R& ctx);

}  // namespace tw::operations
