// Message codes of our own, for failures that the design gives no code for.
// Every such code is listed here once, from 600 upward, so that no code is
// used twice. Each line names the code, the failure kind and where it is
// raised; the message text itself stands at the place that raises it.
//
// clang-format off
// ERR600  Constraint_Error  core/context.cpp  sharing the handler of a context that has none
// ERR601  Constraint_Error  silo/config_reader.cpp  unknown type of a predefined search
// WRN602  warning           selection/cache/bucket_rewrite.cpp  a bucket's spare not an ordinary file, removed
// WRN603  warning           selection/cache/build_cache.cpp  a bucket file of another modulus not removed
// ERR604  Program_Error     authn/authn_db.cpp  anti-forgery key missing and not made, or damaged
// ERR605  Program_Error     authn/session_secrets.cpp  anti-forgery token not made
// ERR606  (the failure's kind)  silo/silo_meta_state.cpp  silo state file unreadable: how to mend it
// ERR607  Use_Error         operations/ops_attachments.cpp  attachment directory a link or no folder of the silo's own
// ERR608  Use_Error         web/server/temp_folders.cpp  new file in a temporary folder not written
// ERR609  message           helper/rivazu_actions.cpp  ZIP work folder missing or no folder
// ERR610  Constraint_Error  core/json_strings.cpp  text is not valid UTF-8
// ERR611  Constraint_Error  core/json_writer.cpp  JSON value of a kind that cannot be written
// ERR612  Name_Error        core/platform_object_kind.cpp  empty path name
// ERR613  Name_Error        core/paths.cpp  invalid simple name for a path
// ERR614  Use_Error         selection/cache/build_cache.cpp  build refused: tickets not read, previous files kept
// WRN615  warning           selection/cache/search_cache_heal.cpp  saved change not written to the search cache yet
// ERR616  Use_Error         core/open_below.cpp  a silo file opened by name is a link or not ordinary
// ERR617  Use_Error         silo/silo_meta.cpp  a folder of the silo is a link or no folder
// WRN618  warning           operations/unreleased_lock.cpp  saved change whose lock was not released
// ERR619  Constraint_Error  web/api/request_body.cpp  request body of too many JSON values or too deep
// ERR620  Program_Error     core/time_format.cpp  unknown time format directive
// WRN622  warning           web/api/script_api.cpp  script call refused from its head: no tokens configured
// ERR623  Program_Error     authn/authn_db.cpp  statement ending a user's other sessions not prepared
// WRN624  message           web/api/api_answer.cpp  no room for a streamed answer now (503)
// WRN625  warning           web/server/handler/static_assets.cpp  extra.css a link, not followed
// WRN626  warning           core/logger.cpp  the silo log cannot be written, the line left out
// ERR627  Range_Error       core/misc.cpp  a ticket or history file larger than it may be, not read
// WRN628  warning           selection/cache/bucket_rewrite.cpp  a bucket replaced while written, written anew
// ERR629  Use_Error         selection/cache/bucket_rewrite.cpp  a bucket replaced each time it was written
// ERR621  Program_Error     core/rng.cpp  random bytes not available
// ERR630  Constraint_Error  web/api/data_url.cpp  Base64 byte outside its alphabet
// ERR631  Constraint_Error  web/api/data_url.cpp  Base64 padding out of place
// ERR632  Constraint_Error  web/api/data_url.cpp  Base64 length that cannot decode
// WRN633  warning           web/pages/gui_move_files.cpp  add folder entry not an ordinary file
// ERR634  Use_Error         web/server/temp_folders.cpp  folder not private or not made
// ERR635  Constraint_Error  web/pages/stored_files.cpp  damaged stored attachment name
// ERR636  Use_Error         web/pages/stored_files.cpp  file to send missing or not ordinary
// ERR637  Program_Error     web/pages/attachment_downloads.cpp  zip wrote no ZIP file
// ERR638  Program_Error     web/pages/attachment_downloads.cpp  helper stopped zip at its limit
// ERR639  Program_Error     web/pages/squish_attachments.cpp  helper stopped tw_squish at its limit
// ERR640  Constraint_Error  web/pages/squish_attachments.cpp  no visible attachment of that number
// ERR641  Use_Error         web/server/temp_folders.cpp  copy into a temporary folder failed
// ERR642  Use_Error         web/server/temp_folders.cpp  temporary file or folder not removed
// ERR643  Change_Refused    web/api/attachment_uploads.cpp  upload's temporary file not written
// ERR644  Use_Error         web/pages/gui_markers.cpp  marker path holds no ordinary file
// WRN645  warning           web/server/release_remaining.cpp  staging folder not private, kept
// WRN646  warning           web/pages/attachment_downloads.cpp  old ZIP folder not swept
// WRN647  warning           web/server/server_context.cpp  ZIP work folder not removed
// ERR648  Constraint_Error  web/pages/squish_attachments.cpp  preview cache limit below 1
// WRN649  warning           selection/cache/cache_files.cpp  the cachestamp not an ordinary file, not read
// ERR650  Program_Error     authn/turnstile_task.cpp  authentication database set up already
// ERR651  Program_Error     authn/authn_db.cpp  authentication database not set up
// ERR652  Program_Error     authn/turnstile_task.cpp  turnstile task has ended
// ERR653  Program_Error     authn/authn_db.cpp  preparing the statement that deletes a user's sessions
// ERR654  Program_Error     authn/password_hash.cpp  password hashing failed
// ERR655  Change_Refused    tickets/ticket_ops.cpp  change refused: a ticket or history file would pass its bound
// WRN656  warning           selection/cache/search_cache.cpp  saved change whose cache record could not be made
// WRN657  warning           tickets/ticket_ops_history.cpp  history's last line cut short, left out
// WRN658  warning           selection/cache/cache_files.cpp  folder in a cache file's name removed or moved aside
// ERR659  Name_Error        silo/config_reader.cpp  configuration file not an ordinary file, not read
// ERR660  Constraint_Error  selection/compare_ubs.cpp  empty pattern for a substring or prefix match
// WRN661  warning           silo/lock/break_lock.cpp  break lock's name held no ordinary file, moved aside
// ERR662  Change_Refused    tickets/ticket_ops_history.cpp  change refused: its history file cannot be appended to
// ERR663  Constraint_Error  tickets/ticket_ops_history.cpp  history line is JSON but no history item
// WRN664  warning           web/api/ticket_update.cpp  update saved, but the ticket cannot be shown
// WRN665  warning           operations/ops_attachments.cpp  file of an attachment not added cannot be taken back
// ERR666  message           web/client/src/frame.ts  POST refused for room on every try
// ERR667  message           web/client/src/attachments.ts  upload answered with no success, file named
// WRN668  warning           web/server/handler/server_main.cpp  arriving bodies' bound below the upload limit
// ERR669  console           web/server/handler/http_front_bodies.cpp  request bodies cannot be kept (temporary folder, descriptors)
// ERR670  Program_Error     silo/lock/inner_lock_states.cpp  damaged lock_state file
// ERR671  Program_Error     silo/lock/inner_lock_states.cpp  negative lock time stamp
// ERR672  Lock_Error        silo/lock/outer_lock_guard.cpp  lock file already exists
// ERR673  Program_Error     silo/lock/outer_lock_guard.cpp  outer lock released when not held
// ERR674  Lock_Error        silo/lock/outer_lock_guard.cpp  cannot create the lock file
// ERR675  Lock_Error        silo/lock/outer_lock_guard.cpp  cannot delete the lock file
// ERR676  Lock_Given_Up     silo/lock/outer_lock.cpp  outer lock not obtained after the last back-off
// ERR677  Program_Error     core/logger.cpp  cannot create the log directory
// ERR678  message           web/server/handler/http_server.cpp, web/client/src/frame.ts  request body larger than the server takes
// ERR679  message           web/server/handler/http_server.cpp, web/client/src/frame.ts  request body too slow, ended
// ERR680  Program_Error     tickets/ticket_ops_history.cpp  history append without a silo
// ERR681  Range_Error       selection/cache/file_cache.cpp  ticket number too long for the bucket arithmetic
// ERR682  message           web/client/src/frame.ts  POST failed with another 5xx and no answer of the API's
// ERR700  Constraint_Error  selection/cache/cache_records.cpp  cache record cut short
// ERR701  Constraint_Error  selection/cache/cache_records.cpp  cache text or vector longer than the bytes left
// ERR702  Constraint_Error  selection/cache/cache_records.cpp  cache status, change type or Boolean byte out of range
// ERR703  Constraint_Error  selection/cache/cache_records.cpp  negative count in a cache record
// ERR704  Constraint_Error  selection/cache/cache_records.cpp  invalid ticket number in a cache record
// ERR705  Program_Error     selection/cache/cache_records.cpp  ticket without history cannot be cached
// ERR706  Program_Error     selection/cache/search_cache.cpp  search cache start failed because its load failed
// ERR720  Constraint_Error  operations/cli_output_text.cpp  history names an entry the ticket lacks
// ERR721  Constraint_Error  operations/cli_output_text.cpp  history names an attachment the ticket lacks
// ERR722  Program_Error     operations/cli_output.cpp  counts missing for some selectors
// ERR730  Name_Error        silo/silo_creation.cpp  invalid silo directory
// ERR731  Use_Error         silo/silo_creation.cpp  cannot create a silo directory
// WRN740  warning           operations/ops_status.cpp  old merge/duplicate partner lacks its back-reference
// ERR741  Change_Refused    operations/ops_attachment_files.cpp  cannot store an attachment file
// WRN742  warning           operations/ops_attachments.cpp  moved attachment copied but its source not removed
// ERR743  Constraint_Error  operations/ops_create.cpp  ticket number too long for the search-cache buckets
// WRN744  warning           operations/ops_create.cpp  new number's files exist, number skipped
// ERR745  Range_Error       operations/ops_numbering.cpp  NUMERIC numbering past the 64-bit range
// ERR746  Change_Refused    operations/ops_attachments.cpp  cannot create a ticket's attachment directory
// ERR760  Program_Error     selection/consider_ticket.cpp  history time stamp too short for a date
// ERR761  Range_Error       selection/consider_ticket.cpp  selection counter overflow
// ERR762  Range_Error       operations/ops_calendar.cpp  window date with fewer than eight digits
// WRN780  warning           operations/dispatch_acl_checks.cpp  checked ticket not in the silo
// ERR781  Constraint_Error  programs/tw_vetter/main.cpp  no configuration file given
// ERR800  Constraint_Error  web/server/rivazu_comms.cpp  unknown helper message kind
// ERR801  Constraint_Error  web/server/rivazu_comms.cpp  received helper message text over 64 KiB
// ERR802  Constraint_Error  web/server/rivazu_comms.cpp  helper message ends early
// ERR803  Constraint_Error  web/server/rivazu_comms.cpp  helper message text over 64 KiB to send
// ERR804  Constraint_Error  web/server/rivazu_comms.cpp  helper reply byte neither 0 nor 1
// ERR805  Range_Error       web/server/global_server.cpp  negative server port
// ERR806  Program_Error     web/server/global_server.cpp  server context created twice
// ERR807  Program_Error     web/server/helper_connection.cpp  "localhost" has no IPv4 address
// ERR808  Program_Error     web/server/helper_connection.cpp  cannot connect to the helper
// ERR809  Program_Error     web/server/helper_connection.cpp  cannot send to the helper
// ERR810  Program_Error     web/server/helper_connection.cpp  helper closed before replying
// ERR811  Program_Error     web/server/helper_connection.cpp  no helper reply in time
// ERR812  Program_Error     web/server/helper_connection.cpp  cannot read the helper's reply
// ERR813  Program_Error     web/server/spawner.cpp  helper process not started
// ERR814  Range_Error       web/server/spawner.cpp  server port leaves no helper port
// ERR815  Program_Error     web/server/spawner.cpp  cannot start the helper process
// ERR816  Constraint_Error  helper/helper_args.cpp  twdesk_imp usage
// ERR817  Constraint_Error  helper/helper_args.cpp  invalid helper port
// ERR818  Program_Error     helper/helper_args.cpp  no helper key
// ERR819  Program_Error     helper/rivazu_listener.cpp  "localhost" has no IPv4 address
// ERR820  Program_Error     helper/rivazu_listener.cpp  cannot listen on the helper port
// ERR821  Program_Error     helper/rivazu_listener.cpp  connection ended inside a message
// ERR822  Program_Error     helper/rivazu_listener.cpp  no data from a connection within 1 s
// ERR823  Program_Error     helper/child_processes.cpp  cannot start a program
// WRN824  warning           helper/rivazu_actions.cpp  zip or tw_squish killed at its time limit
// ERR825  Constraint_Error  helper/helper_args.cpp  invalid TW_HELPER_TIME_LIMIT
// ERR826  Program_Error     helper/rivazu_listener.cpp  reading a connection failed
// ERR827  Program_Error     helper/rivazu_listener.cpp  cannot send the reply byte
// ERR828  Program_Error     helper/rivazu_actions.cpp  zip or tw_squish not on PATH
// ERR860  Program_Error     web/api/streamed_answer.cpp  answer with a streamed array finished whole
// ERR880  Range_Error       selection/cache/file_cache.cpp  cache_calc_multiplier negative
// ERR881  Range_Error       selection/cache/file_cache.cpp  cache_calc_modulus 0 (bucket)
// ERR882  Range_Error       selection/cache/file_cache.cpp  cache_calc_modulus negative (bucket)
// ERR883  Range_Error       selection/cache/file_cache.cpp  cache_calc_modulus below 1 (name)
// ERR884  Range_Error       selection/cache/file_cache.cpp  cache_calc_modulus below 2 (last)
// ERR885  Use_Error         selection/cache/build_cache.cpp  ticket directory cannot be listed
// ERR886  Use_Error         selection/cache/build_cache.cpp  new bucket files cannot be written
// ERR887  Use_Error         selection/cache/build_cache.cpp  new bucket files cannot be renamed
// ERR888  Use_Error    selection/cache/cache_files.cpp  damaged bucket not rebuilt: ticket folder not listed
// ERR915  Constraint_Error  web/pages/admission_pages.cpp  error page kind out of range
// ERR916  Constraint_Error  web/pages/page_frame.cpp  page kind outside its enumeration
// ERR925  Program_Error     web/api/api_answer.cpp  answer's messages without a message handler
// WRN926  warning           web/server/handler/page_routes.cpp  cross-site request refused
// WRN927  warning           web/server/handler/admission.cpp  too many wrong PINs, checks refused
// ERR928  Program_Error     web/server/handler/http_server.cpp  cannot listen on the address and port
// ERR929  Constraint_Error  web/server/handler/static_assets.cpp  embedded icon not valid Base64
// ERR931  Constraint_Error  web/server/handler/page_routes.cpp  attachment number not 1 or more
// ERR932  Constraint_Error  web/server/handler/server_main.cpp  port argument not a whole number
// ERR950  Constraint_Error  web/api/common_ticket_fields.cpp  hyperlink rule not a JSON object
// ERR951  Constraint_Error  web/api/common_ticket_fields.cpp  hyperlink rule's key not a text
// ERR952  Constraint_Error  web/api/common_ticket_fields.cpp  hyperlink rule's target not a text
// ERR953  (no longer used: attachment previews not available yet)
// ERR954  Constraint_Error  web/api/attachment_information.cpp  attachment number not whole
// WRN970  warning      selection/cache/cache_files.cpp  damaged bucket rebuilt from the ticket files
// WRN971  warning      selection/cache/search_cache_heal.cpp  ticket listed as changed cannot be read
// ERR972  Use_Error    selection/cache/pending_changes.cpp  change not noted in the pending file, not made
// WRN973  warning      selection/cache/search_cache_heal.cpp, build_cache.cpp  old temporary file not removed
// WRN974  warning      selection/cache/search_cache_heal.cpp  pending file cannot be read
// WRN975  warning      selection/cache/search_cache_heal.cpp, build_cache.cpp  pending file not updated
// ERR980  message           web/api/update_request.cpp  removefile without "file_num"
// ERR981  message           web/api/update_request.cpp  removeentry without "entry_num"
// WRN982  warning           web/api/script_api.cpp  script newticket created no ticket
// WRN983  warning           web/api/script_api.cpp  script update's operation reported an error
// ERR984  (no longer used: POST command not available yet)
// ERR986  Constraint_Error  web/api/update_request.cpp  update body without a text "operation"
// ERR987  Range_Error       web/api/update_request.cpp  update number outside 1 .. 2**31-1
// ERR988  Constraint_Error  web/api/request_body.cpp  POST body not a JSON object
// WRN996  warning           web/server/login_throttle.cpp  wrong passwords start a pause
// ERR998  Program_Error     authn/turnstile.cpp   user look-up before the thread started
// clang-format on
#pragma once
