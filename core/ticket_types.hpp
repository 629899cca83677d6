// The in-memory model of a ticket: the Ticket record with its entries,
// attachments and properties, the History_Item of which a ticket's history is
// made, the Status and Change_Type enumerations, the status display texts, the
// short entries about related tickets, and the look-ups of a property by key.
//
// Records are plain values: copies share nothing. A constructed record holds
// empty texts and vectors; the fields that the code building a record always
// assigns (STATUS, ENTRY_NUM, HIDDEN, ATTACHMENT_NUM, CHANGE, NUM2) start at
// the first literal, 1, false or 0 so that no field is ever undefined.
//
// Equality: ticket numbers, multi-line texts and plain texts compare exactly,
// one-line texts (titles, tags, keys, values, user IDs) ignore letter case,
// vectors compare element by element in order. No state, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/string_types.hpp"

namespace tw {

// The nine statuses; the first four are open, the last five closed. Lists
// sorted by status follow this order.
enum class Status {
  NNEW = 0,
  OPEN = 1,
  WAITING = 2,
  DEFERRED = 3,
  DONE = 4,
  CANCELLED = 5,
  GAVEUP = 6,
  MERGED = 7,
  DUPLICATE = 8
};
inline constexpr int Status_Count = 9;

// The display text of each status, indexed by status: the form written to
// ticket files and JSON answers, shown on the console and exported.
inline constexpr std::array<std::string_view, Status_Count> Status_Texts = {
    "New", "Open", "Waiting", "Deferred", "Done", "Cancelled", "Abandoned", "Merged", "Duplicate"};

inline std::string_view status_text(Status s) { return Status_Texts[static_cast<int>(s)]; }

// The kinds of recorded change. Their texts in history files belong to the
// history file module; INTERNAL_REMOVED is never written.
enum class Change_Type {
  CREATED = 0,
  TITLE_CHANGE = 1,
  SUMMARY_CHANGE = 2,
  STATUS_CHANGE = 3,
  TAG_CHANGE = 4,
  ADD_ENTRY = 5,
  HIDE_ENTRY = 6,
  PROPERTY_CHANGE = 7,
  ADD_ATTACHMENT = 8,
  ATTACHMENT_CHANGE = 9,
  HIDE_ATTACHMENT = 10,
  OTHER = 11,
  INTERNAL_REMOVED = 12
};
inline constexpr int Change_Type_Count = 13;

// One key/value pair of a ticket; a ticket may hold several with one key.
struct Property {
  OLS KEY;
  OLS VALUE;
  bool operator==(const Property&) const = default;
};

struct Ticket_Entry {
  MLS TEXT;
  std::int32_t ENTRY_NUM = 1;  // 1 or more
  OLS WHO;
  bool HIDDEN = false;
  bool operator==(const Ticket_Entry&) const = default;
};

struct Attachment {
  UBS ORIGINAL_FILENAME;
  UBS STORED_BASENAME;
  std::int32_t ATTACHMENT_NUM = 1;  // 1 or more
  OLS WHO;
  MLS COMMENT;
  bool HIDDEN = false;
  bool operator==(const Attachment&) const = default;
};

using Entry_Vectors = std::vector<Ticket_Entry>;
using Attachment_Vectors = std::vector<Attachment>;
using Property_Vectors = std::vector<Property>;

struct Ticket {
  TNS NUMBER;
  OLS TITLE;
  MLS SUMMARY;
  tw::Status STATUS = Status::NNEW;
  OLS_Vectors TAGS;
  Property_Vectors PROPERTIES;
  Entry_Vectors ENTRIES;
  Attachment_Vectors ATTACHMENTS;
  bool operator==(const Ticket&) const = default;
};

// One recorded change of a ticket; the ticket is the one whose history file
// holds it. NUM2 is 0 or more.
struct History_Item {
  UBS TIMESTAMP_8601;
  UBS TIMESTAMP_LOCALE;
  UBS TIMESTAMP_SHORT;
  Change_Type CHANGE = Change_Type::CREATED;
  OLS WHO;
  MLS WHAT;
  std::int32_t NUM2 = 0;
  bool operator==(const History_Item&) const = default;
};
using History_Vectors = std::vector<History_Item>;

// A short entry about a related ticket, shown beside a ticket. Texts compare
// exactly.
struct Ticket_Relation {
  UBS NUMBER;
  UBS TITLE;
  tw::Status STATUS = Status::NNEW;
  bool operator==(const Ticket_Relation&) const = default;
};
using Ticket_Relation_Vectors = std::vector<Ticket_Relation>;

// True when some property's KEY equals Key (letter case ignored).
bool Has_Property(const Property_Vectors& properties, const OLS& key);

// A copy of the first property whose KEY equals Key (letter case ignored).
// Throws Key_Not_Found "(ERR027)" when there is none.
Property Get_Property(const Property_Vectors& properties, const OLS& key);

// Like Get_Property, but when there is none returns a property with Key as
// passed and the value "[Key not found]". Never throws.
Property Get_Property_Value(const Property_Vectors& properties, const OLS& key);

}  // namespace tw
