// CHANGE_PROPERTY: replaces the value Old_Value of property Key on ticket
// Number by New_Value. Relation keys go through Change_One_Or_Two_Tickets
// twice (remove the old pair, then add the new one, each with the inverse on
// the related ticket); every other key is replaced in place with
// Replace_Property. The dispatcher calls this under the exclusive silo lock
// it took for the operation.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Carries out CHANGE_PROPERTY from the request's Number, Key, Old_Value and
// New_Value.
//   no silo: ERROR "Need an active silo! (ERR150)", nothing else;
//   missing ticket: ERR031; no x permission: Permission_Denied;
//   status key: ERROR "Change this property via set_status (ERR167)";
//   kept key: ERROR "This property can't be changed directly (ERR223)";
//   value of the wrong form: ERROR "The value given for this property is not
//     acceptable (ERR151)".
// A relation key: the ticket New_Value names is read and checked first (as
// an ADD_PROPERTY would: ERR096, ERR054, ERR031, Permission_Denied), so a
// refused change removes nothing; then Operation := REMOVE_PROPERTY_KV with
// Value := Old_Value and Operation := ADD_PROPERTY with Value := New_Value,
// each through Change_One_Or_Two_Tickets without its cache update; the
// request is left as ADD_PROPERTY. Another key: Replace_Property, and the
// ticket is written even when nothing changed. Key is left canonical and
// Inverse_Key set. After every outcome but an exception, the search cache
// is updated for Number.
void Guarded_Remove_Then_Add_Property(Client_Context_R& ctx);

}  // namespace tw::operations
