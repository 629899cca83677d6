/*
 * Answers a request for one attachment's preview in three steps: parse the path, fetch the preview
 * under the silo reader lock, then fill in the answer. Parsing comes first, so a malformed number
 * never takes the lock.
 */
#include "web/api/attachment_information.hpp"

#include <optional>

#include "core/errors.hpp"
#include "core/quoting.hpp"
#include "selection/acl.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/api/path_values.hpp"
#include "web/pages/squish_attachments.hpp"

namespace tw::web_api {

void Attachment_Information_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                                   Streamed_Answer& answer) {
  const TNS number = To_TNS(segments.at(2));
  const std::optional<std::int32_t> attachment = path_values::Strict_Integer(segments.at(3));
  if (!attachment) {
    throw Constraint_Error("Attachment number " + Quoted(segments.at(3)) +
                           " is not a whole number (ERR954)");
  }
  // Declared outside the locked block so that the answer is written from it after the lock is
  // released.
  squish_attachments::Preview preview;
  {
    const inner_lock::Scoped_Silo_Lock lock(ctx, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                            "Webapi (gai)");
    ticket_ops::Check_Ticket_Exists(ctx, number);
    Ticket t;
    ticket_ops::Read(ctx, number, t);
    // The permission check needs the ticket that was just read, and must precede Squish so that no
    // preview is made for a user who may not read the ticket.
    acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_READ);
    preview = squish_attachments::Squish(ctx, t, *attachment);
  }
  answer.Set_Result("gai");
  answer.Set_String("ticketnum", number.str());
  answer.Set_Integer("attachmentnum", *attachment);
  answer.Set_String("attachmentmeta", preview.Metadata);
  answer.Set_String("attachmentcontent", preview.Content);
  answer.Set_String("attachmentdate", preview.Date);
}

}  // namespace tw::web_api
