// The attachment cases of Change_Ticket: COPY_FILE and MOVE_FILE attach a
// file (a copy of it, or the file itself moved) to the ticket, REMOVE_FILE
// hides an attachment. Stored files live in the ticket's attachment
// directory (data/attachments/<NUMBER>) under a name made of the padded
// attachment number, "__" and the sanitised simple name of the file, so no
// outside name can lead a stored file out of that directory. Stored files are
// never moved, changed or deleted afterwards.
//
// Both run inside Change_Ticket's frame, under the exclusive silo lock: the
// ticket has been read; when they return true the caller writes it, appends
// the pending history and updates the search cache.
#pragma once

#include "core/context.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

// COPY_FILE / MOVE_FILE of Request.Filename onto T. Needs permission a
// (Permission_Denied otherwise). Returns false, with nothing stored, after
//   ERROR "File “F” for attachment doesn't exist or isn't an ordinary file
//     (ERR124)", or
//   WARNING "Skipping file “F” for attachment because it is a duplicate of
//     attachment number  K (by SHA256 and length) (WRN338)" (the source of a
//     move stays where it is).
// Otherwise stores the file (copy: through a temporary name in the
// directory, then a rename; move: a rename, or across file systems a copy as
// for COPY_FILE and then the removal of the source), appends the attachment
// to T, records ADD_ATTACHMENT "Add attachment number  K" (NUM2 K), notes
// the stored file in Placed and returns true; the caller reports it
// (Report_Attached) once T is stored, or takes it out again (Take_Back)
// when T cannot be.
// Throws Change_Refused "The attachment “F” is not stored: its folder “D”
// cannot be made: <reason><advice> (ERR746)" or Copy_Into_Place's ERR741
// with T unchanged; a source of a move that cannot be removed after its copy only
// gives WARNING "Attached a copy of “F”, but could not remove the file:
// <reason> (WRN742)".
struct Placed_Attachment {
  UBS Target;            // the stored file; empty while none was placed
  UBS Source;            // the file attached
  bool Moved = false;    // Source was moved: it is gone from where it was
  bool Renamed = false;  // moved by a rename (not a copy and a removal)
  std::int32_t Number = 0;
  UBS Stored_Name;
};
bool Attach_File(Client_Context_R& ctx, Ticket& t, Placed_Attachment& placed);

// INFORMATION "Added attachment number  K “<stored name>”"; nothing when no
// file was placed.
void Report_Attached(Client_Context_R& ctx, const Placed_Attachment& placed);

// Takes the placed file out again after its ticket was not stored, so that
// a refused change leaves nothing in the attachment directory: a copy is
// deleted, a moved file renamed back to its source (or, moved between file
// systems, copied back and deleted). One that cannot be is
// left where it is, with WARNING "The file of the attachment that was not
// added stays as “P”: <reason> (WRN665)". Never throws but for running out
// of memory.
void Take_Back(Client_Context_R& ctx, const Placed_Attachment& placed);

// REMOVE_FILE of attachment Request.File_Num of T. Needs permission h.
// Position past the last attachment: ERROR "No such attachment for this
// ticket (ERR125)", returns false. Hidden already: WARNING "This attachment
// is already hidden.", returns true. Otherwise marks it hidden, records
// HIDE_ATTACHMENT "Hide attachment number  N" (NUM2 N), returns true.
bool Hide_Attachment(Client_Context_R& ctx, Ticket& t);

}  // namespace tw::operations
