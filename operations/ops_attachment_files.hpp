// The file side of attaching: the stored name of a new attachment, the
// duplicate check against a ticket's stored files (size first, then SHA-256),
// and putting a file into the attachment directory so that a partly written
// file never stands under its final name.
//
// Runs under the exclusive silo lock held by the caller; reads and writes
// only the ticket's attachment directory and the source file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

// The ticket's attachment directory, data/attachments/<NUMBER>.
UBS Attachment_Directory(const Client_Context_R& ctx, const TNS& number);

// The part of Path after its last "/" (all of it when it has none).
UBS Simple_Name(std::string_view path);

// K padded with "0" to four digits (never cut), "__", and the simple name
// of Source passed through misc::Sanitise_Filename: a simple file name that
// is never empty, ".", "..", and never holds "/".
UBS Stored_Attachment_Name(std::int32_t k, std::string_view source);

struct Duplicate_Result {
  bool Is_Duplicate = false;
  std::int32_t Duplicate_Of = 0;  // position in ATTACHMENTS from 1, 0 when none
};

// Whether File has the size and SHA-256 digest of one of T's stored
// attachments (hidden ones too), the first such in order. Sizes are 64-bit.
// The file is hashed at most once, and only when some stored file has its
// size; each hash is announced at VERBOSE, console only: "Hash new
// attachment “F”…", "Hash an existing attachment “P”…". A stored file that
// is missing or not an ordinary file is reported (ERR337, ERR336) and
// skipped. Never throws: any failure gives ERROR (mode FULL)
// "Attachment_Is_Duplicate got exception <text> (ERR343)" and "no duplicate".
Duplicate_Result Attachment_Is_Duplicate(Client_Context_R& ctx, const Ticket& t,
                                         const std::string& file);

// Copies Source to Target (in an existing directory) through a temporary
// file beside Target that is flushed to disk and renamed over Target; it
// has a new file's mode (platform::New_File_Mode), not Source's. The
// temporary file is removed on failure. Throws Change_Refused "The
// attachment “Source” is not stored: it cannot be read: <reason> (ERR741)"
// or "...: its folder “<dir>” cannot be written: <reason><file_errors::Write_Advice>
// (ERR741)".
void Copy_Into_Place(const std::string& source, const std::string& target);

// Moves Source to Target by renaming, then gives it a new file's mode and
// the group a file made in Target's folder gets (a setgid folder's; where
// the process may not give it, a copy made in the folder replaces it); when
// they lie on different file systems, Copy_Into_Place and then removes Source. Returns false when
// the copy is in place but Source could not be removed (Reason says why); throws as
// Copy_Into_Place, with Source left where it was.
// Renamed, when given, tells whether the file was renamed (not copied).
bool Move_Into_Place(const std::string& source, const std::string& target, std::string& reason,
                     bool* renamed = nullptr);

}  // namespace tw::operations
