// The four things the helper does for the web servers once a message with
// the right key has arrived: open the desktop web browser on an address,
// open the desktop file browser on a directory, pack a directory into a ZIP
// file, and run the attachment-preview script tw_squish. The browsers are
// started and left running (and reaped when they end); zip and tw_squish run
// to their end, or are killed at their time limit, before the helper
// answers. Every text reaches the program as one argument, unchanged: no
// shell is involved.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/server/rivazu_comms.hpp"

namespace tw::rivazu_actions {

// Starts xdg-open with URL. Raises Program_Error "Can't find a suitable web
// browser to run! (ERR312)" when it is not on PATH; a failed start raises
// ERR823.
void Open_Web_Browser(const UBS& url);

// Starts nautilus, or else thunar, with Directory. Raises Program_Error
// "Can't find a suitable file browser to run! (ERR074)" when neither is on
// PATH; a failed start raises ERR823.
void Open_File_Browser(const UBS& directory);

// Runs "zip -r Target Source" in Work_Dir and waits for it. OK when zip
// ended (its exit status is not looked at) or could not be started
// (reported to Context); FAILED when it ran past Limit and was killed
// (WRN824 to Context). A Work_Dir that is missing or no folder runs nothing:
// Context gets "Rivazu can't make a ZIP file in the work folder “W”: it is
// missing (ERR609)" (or "it is not a folder", or the reason stat gives),
// and the answer is OK. zip is not run either when the helper cannot change
// into Work_Dir (ERR823).
rivazu_comms::Rivazu_Reply Make_Zip(Context_Base_R& context, const UBS& work_dir, const UBS& source,
                                    const UBS& target, std::chrono::milliseconds limit);

// Runs "tw_squish Source Metadata_File Content_File Date_File" and waits for
// it, with the same replies as Make_Zip.
rivazu_comms::Rivazu_Reply Squish(Context_Base_R& context, const UBS& source,
                                  const UBS& metadata_file, const UBS& content_file,
                                  const UBS& date_file, std::chrono::milliseconds limit);

// A ZIP operand as zip must get it: a relative name that begins with '-' gets
// "./" in front, so zip cannot take it for an option; any other name is
// unchanged.
std::string Zip_Operand(std::string_view name);

}  // namespace tw::rivazu_actions
