// twdesk_imp: the helper process of the web servers. Started by a server
// with its port plus 100 as the only argument and its key in TW_HELPER_KEY
// (or by hand: twdesk_imp PORT KEY), it listens on localhost, takes one
// message per connection, and opens the desktop web browser or file browser,
// packs ZIP files and runs the preview script for the server. It ends on the
// DIE_NOW message or when its server kills it; bad arguments, a missing key
// or a port it cannot listen on end it at once with the error on standard
// error and exit status 1.
#include <signal.h>

#include <exception>
#include <string>

#include "core/misc.hpp"
#include "core/rewrite.hpp"
#include "core/startup.hpp"
#include "helper/child_processes.hpp"
#include "helper/helper_args.hpp"
#include "helper/rivazu_context.hpp"
#include "helper/rivazu_listener.hpp"

int main(int argc, char** argv) {
  using namespace tw;
  ::signal(SIGPIPE, SIG_IGN);
  child_processes::Prepare_Child_Signals();
  Rivazu_Context_R context;
  context.Attach_New_Message_Handler();
  context.Program_Name = "Rivazu";
  context.Message_Handler->Set_Console_Only();
  try {
    const helper_args::Helper_Settings settings = helper_args::Read_Settings(argc, argv);
    startup::Initialise_Program();
    rivazu_listener::Listener listener(settings.Port);
    context.Message(Message_Level::INFORMATION,
                    "Rivazu listening on port  " + std::to_string(settings.Port));
    listener.Run(context, settings.Key, settings.Limits);
  } catch (...) {
    rewrite::Flush();
    rewrite::Put_Error(misc::Exception_Text(std::current_exception()));
    return 1;
  }
  context.Message(Message_Level::INFORMATION, "Rivazu stopped.");
  rewrite::Flush();
  return 0;
}
