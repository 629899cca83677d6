// The look-up of related tickets for display: the relation properties of one
// ticket become short entries (number, title, status) about the tickets they
// name, and relation properties naming a ticket that the user may not list
// are taken out of the ticket's property list. Related tickets come from the
// search cache when it runs and from the ticket files otherwise. Keeping a
// relation on both of its tickets is not done here.
//
// Relation keys (letter case ignored): Relates_To, Required_By, Requires,
// Superticket_Of, Subticket_Of, Closed_Via, Merged, Duplicate, Cloned_From,
// Cloned_To.
//
// No state of its own. Runs on the caller's thread; the lock order is the
// silo lock, then the search cache's own lock.
#pragma once

#include <array>
#include <string_view>

#include "core/context.hpp"
#include "core/json_writer.hpp"
#include "core/ticket_types.hpp"

namespace tw::ticket_relations {

inline constexpr std::array<std::string_view, 10> Relation_Keys = {
    "Relates_To", "Required_By", "Requires",  "Superticket_Of", "Subticket_Of",
    "Closed_Via", "Merged",      "Duplicate", "Cloned_From",    "Cloned_To"};

// True when Key equals one of Relation_Keys, letter case ignored.
bool Is_Relation_Key(const OLS& key);
// True when any of Props has a relation key. Only reads; any thread.
bool Has_Relation_Keys(const Property_Vectors& props);

// For each property of Props, in order: a property whose key is no relation
// key is kept. Otherwise its value made a ticket number N is looked up — in
// Ctx's search cache when the program has asked for it and it runs
// (selection_cache; Find_Light when Skip_Cache_Check or the request's
// Skip_Cache_Check is set, else Find), else from the files: a
// missing ticket gives the entry (value as stored, "No matching ticket",
// DONE) and the property is kept; an existing one is read under the caller's
// silo lock or, when the context holds none, under a reader lock taken for
// that read alone ("Reading ticket for relation data, need local lock") and
// released also when the read fails. A found ticket that the user may list
// (ACL_LIST) gives the entry (its number, title, status) and the property is
// kept; one the user may not list gives nothing and the property is dropped.
// Entries are appended to Relations only when no equal entry is in it yet;
// Relations is not cleared. Props becomes the kept properties in their order.
// Reports nothing. Failures pass on (Props unchanged, Relations keeping what
// was appended): "Empty TNS type is not allowed (ERR096)" for a value
// without letter or digit, the cache's, the lock's, the read's and the
// permission check's.
void Get_Relations(Client_Context_R& ctx, Property_Vectors& props,
                   Ticket_Relation_Vectors& relations, bool skip_cache_check);
// The display order: by status (New first, Duplicate last), then title, then
// number, texts in plain byte order.
bool Ticket_Relation_Less(const Ticket_Relation& left, const Ticket_Relation& right);

// A JSON array with one object {"number", "status", "title"} per entry, in
// list order; the status as its display text.
JSON_Value Relations_To_JSON(const Ticket_Relation_Vectors& relations);

namespace trv_sorting {
// Sorts Relations by Ticket_Relation_Less.
void Sort(Ticket_Relation_Vectors& relations);
}  // namespace trv_sorting

}  // namespace tw::ticket_relations
