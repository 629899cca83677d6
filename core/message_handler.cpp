/*
 * Sends each message that passes the threshold to a keeper function, to standard output, to the
 * store, or to the last two together. The two Handler functions take the same path under the
 * mutex: count, note an error, test the level, then hand over, print or store. The mutex is not
 * recursive, so a member that holds it must not call another member that locks it.
 */
#include "core/message_handler.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/misc.hpp"
#include "core/rewrite.hpp"

namespace tw {

// The index found becomes the level, so Level_Names must keep the enumeration's order: " warning "
// matches at index 2, which is WARNING.
std::optional<Message_Level> Level_From_Name(std::string_view name) {
  std::string upper = misc::To_Upper(misc::Trim(name));
  for (std::size_t i = 0; i < Level_Names.size(); ++i) {
    if (upper == Level_Names[i]) return static_cast<Message_Level>(i);
  }
  return std::nullopt;
}

// Needs no lock, as no other thread can know the object yet.
Message_R::Message_R() {
  if (const char* env = std::getenv("TW_MESSAGELEVEL")) {
    if (auto level = Level_From_Name(env)) level_ = *level;
  }
}

namespace {

// The level is tested before the text, so an empty ERROR still gets its box.
void append_console_lines(UBS& lines, Message_Level level, std::string_view text) {
  constexpr std::string_view k_box_line = " =!= =!= =!= \n";
  if (level == Message_Level::RESPONSE || level == Message_Level::ERROR) {
    lines += '\n';
    lines += k_box_line;
    lines += text;
    lines += '\n';
    lines += k_box_line;
    lines += '\n';
  } else if (!text.empty()) {
    lines += Level_Labels[static_cast<int>(level)];
    lines += ' ';
    lines += text;
    lines += '\n';
  } else {
    lines += '\n';
  }
}

}  // namespace

UBS Console_Message_Lines(Message_Level level, std::string_view text) {
  UBS lines;
  append_console_lines(lines, level, text);
  return lines;
}

void Print_Console_Message(Message_Level level, std::string_view text) {
  Print_Console_Message_Lines(Console_Message_Lines(level, text));
}

void Print_Console_Message_Lines(std::string_view lines) {
  rewrite::Put(lines);
  rewrite::Flush();
}

void Message_R::Handler_Message(Message_Level level, std::string_view text, Message_Mode mode) {
  std::lock_guard lock(mutex_);
  ++received_;
  // Noted before the threshold test, or a handler set to RESPONSE would forget its errors.
  if (level == Message_Level::ERROR) error_sent_ = true;
  // A higher number is less important: threshold WARNING (2) passes 0 to 2 and drops INFORMATION
  // (3).
  if (static_cast<int>(level) > static_cast<int>(level_)) return;
  // A keeper takes precedence over console_only_ and the mode.
  if (keeper_) {
    keeper_(level, text, mode);
    return;
  }
  if (mode != Message_Mode::NONE || console_only_) Print_Console_Message(level, text);
  if (mode != Message_Mode::CONSOLE_ONLY && !console_only_) {
    messages_.push_back({level, UBS(text)});
  }
}

void Message_R::Handler_Messages(Message_Level level, std::span<const std::string_view> texts,
                                 Message_Mode mode) {
  std::lock_guard lock(mutex_);
  received_ += texts.size();
  if (level == Message_Level::ERROR && !texts.empty()) error_sent_ = true;
  if (static_cast<int>(level) > static_cast<int>(level_)) return;
  if (keeper_) {
    for (const std::string_view text : texts) keeper_(level, text, mode);
    return;
  }
  if (mode != Message_Mode::NONE || console_only_) {
    // The lines go out in pieces through one buffer that stays in the
    // processor's cache: a buffer for all of them would be fresh memory,
    // which costs more to touch than to fill.
    constexpr std::size_t k_piece = 64 << 10;
    std::size_t size = 0;
    for (const std::string_view text : texts) size += text.size() + 32;
    UBS lines;
    lines.reserve(std::min(size, k_piece + 256));
    for (const std::string_view text : texts) {
      append_console_lines(lines, level, text);
      if (lines.size() >= k_piece) {
        // Put without a flush; the rest, even when empty, goes out below with the one flush.
        rewrite::Put(lines);
        lines.clear();
      }
    }
    Print_Console_Message_Lines(lines);
  }
  if (mode != Message_Mode::CONSOLE_ONLY && !console_only_) {
    for (const std::string_view text : texts) messages_.push_back({level, UBS(text)});
  }
}

void Message_R::Set_Level(Message_Level level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

Message_Level Message_R::Level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

void Message_R::Set_Console_Only() {
  std::lock_guard lock(mutex_);
  console_only_ = true;
}

bool Message_R::Console_Only() const {
  std::lock_guard lock(mutex_);
  return console_only_;
}

std::uint64_t Message_R::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool Message_R::Error_Sent() const {
  std::lock_guard lock(mutex_);
  return error_sent_;
}

MM_Vectors Message_R::Take_Messages() {
  std::lock_guard lock(mutex_);
  MM_Vectors out;
  out.swap(messages_);
  return out;
}

// An empty Keep makes the handler print and store again.
void Message_R::Keep_Messages(Keeper keep) {
  std::lock_guard lock(mutex_);
  keeper_ = std::move(keep);
}

}  // namespace tw
