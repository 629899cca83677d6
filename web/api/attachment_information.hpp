// The attachment information command of the ticket page (GET
// /api/gai/N/A): the preview of one attachment, from the preview cache or
// made on demand by the preview script (squish_attachments.hpp).
//
// Run on the request's thread; holds the silo reader lock ("Webapi (gai)")
// from the ticket's existence check to the end of the preview, at most the
// helper's reply wait (rivazu_comms::Squish_Reply_Wait), and gives it back
// also when the call fails.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw::web_api {

// Segments: "api", "gai", N, A. N is read with To_TNS (ERR096 when nothing
// is left), A as a strict whole number (Constraint_Error "Attachment number
// “A” is not a whole number (ERR954)"). Under the lock: the ticket must
// exist (ERR031), be readable by the user (Permission_Denied), and have a
// visible attachment number A (ERR640); its preview comes from
// squish_attachments::Squish. Then "result" "gai", "ticketnum" (N as
// converted), "attachmentnum" (A, a number), "attachmentmeta",
// "attachmentcontent" and "attachmentdate" (the preview's texts, passed
// through). Every failure passes on before anything is set, for the
// caller's failure answer.
void Attachment_Information_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                                   Streamed_Answer& answer);

}  // namespace tw::web_api
