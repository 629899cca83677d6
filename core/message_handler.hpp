// The message handler: everything the system tells a person is sent to one,
// with a level and a mode. The handler drops messages less important than its
// threshold, prints the others on standard output, stores them for the web
// API to take, or both. Handlers are shared between contexts (and the search
// cache's threads) through std::shared_ptr; each is a monitor whose one mutex
// is held for the whole of every operation, printing included, so the lines
// of two messages never mix.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_types.hpp"

namespace tw {

enum class Message_Level {
  RESPONSE = 0,
  ERROR = 1,
  WARNING = 2,
  INFORMATION = 3,
  VERBOSE = 4,
  DEBUG = 5
};

// The 4-character label of each level, indexed by level.
inline constexpr std::array<std::string_view, 6> Level_Labels = {"    ", "ERR ", "WARN",
                                                                 "INFO", "VRB ", "DEBG"};
// The name of each level, as TW_MESSAGELEVEL takes it.
inline constexpr std::array<std::string_view, 6> Level_Names = {"RESPONSE",    "ERROR",   "WARNING",
                                                                "INFORMATION", "VERBOSE", "DEBUG"};

enum class Message_Mode { NONE = 0, CONSOLE_ONLY = 1, FULL = 2 };

struct Stored_Message {
  Message_Level D = Message_Level::RESPONSE;
  UBS G;
  bool operator==(const Stored_Message&) const = default;
};
using MM_Vectors = std::vector<Stored_Message>;

// A level name (any letter case, blanks around ignored), or nothing when the
// text names no level.
std::optional<Message_Level> Level_From_Name(std::string_view name);

class Message_R {
 public:
  // A storing handler with the threshold VERBOSE, or the level that
  // TW_MESSAGELEVEL names (read anew for every handler; an empty or unknown
  // value is ignored without a message).
  Message_R();

  // Drops the message when Level is less important than the threshold; else
  // prints it (mode CONSOLE_ONLY or FULL, or a console-only handler) and
  // stores it (mode NONE or FULL on a storing handler). Flushes standard
  // output after printing.
  void Handler_Message(Message_Level level, std::string_view text,
                       Message_Mode mode = Message_Mode::NONE);
  // Handler_Message for each of Texts in order, all with Level and Mode,
  // under one hold of the lock: the printed lines go out together, with one
  // flush at the end (a run's thousands of progress lines in a few writes).
  void Handler_Messages(Message_Level level, std::span<const std::string_view> texts,
                        Message_Mode mode = Message_Mode::NONE);
  void Set_Level(Message_Level level);
  Message_Level Level() const;
  // From now on every accepted message is printed and none stored.
  void Set_Console_Only();
  bool Console_Only() const;
  // Every stored message in arrival order; the store is empty afterwards.
  MM_Vectors Take_Messages();
  // Whether a message of level ERROR was sent to this handler, also one that
  // the threshold dropped: the run reported a refused or failed operation.
  // Taking the messages does not reset it.
  bool Error_Sent() const;
  // How many messages were sent to this handler so far, also those that the
  // threshold dropped.
  std::uint64_t Received() const;

  // What a keeping handler hands each message it takes to.
  using Keeper = std::function<void(Message_Level, std::string_view, Message_Mode)>;
  // From now on every message that passes the threshold is handed to Keep,
  // with its level, text and mode, instead of being printed or stored: the
  // handler of a worker thread whose messages its caller sends later, in an
  // order of its own. Keep runs with the handler's lock held; it must not
  // send a message through this handler.
  void Keep_Messages(Keeper keep);

 private:
  mutable std::mutex mutex_;
  MM_Vectors messages_;
  Message_Level level_ = Message_Level::VERBOSE;
  bool console_only_ = false;
  Keeper keeper_;
  bool error_sent_ = false;
  std::uint64_t received_ = 0;
};

using Message_Handler = std::shared_ptr<Message_R>;

// The lines of one message in the console layout, each with its line end:
// a RESPONSE or ERROR message between two lines " =!= =!= =!= " with an empty
// line before and after; an empty text of another level as one empty line;
// any other as its level's label, a blank and the text.
UBS Console_Message_Lines(Message_Level level, std::string_view text);

// Prints Console_Message_Lines on standard output and flushes it (used by
// the handler; exposed for the renderers that print responses the same way).
void Print_Console_Message(Message_Level level, std::string_view text);
// Prints Lines (made by Console_Message_Lines) and flushes standard output.
void Print_Console_Message_Lines(std::string_view lines);

}  // namespace tw
