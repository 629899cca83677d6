// Reading meta/lock_state for one silo-lock step.
//
// The file read stays open (in the Loaded_File) until the step, or the chain
// of steps it belongs to (silo/lock/lock_chain.hpp), has released the outer lock.
// When lock_state is replaced meanwhile, the old file's space is freed only
// at that later close instead of inside the rename; on a file system that
// discards freed blocks at once that is a device round trip, which then no
// longer holds up every other lock step on the silo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::lock_state_file {

// The file as one step read it. Move-only; closes the file when it goes.
class Loaded_File {
 public:
  Loaded_File() = default;
  Loaded_File(Loaded_File&& other) noexcept;
  Loaded_File& operator=(Loaded_File&& other) noexcept;
  Loaded_File(const Loaded_File&) = delete;
  Loaded_File& operator=(const Loaded_File&) = delete;
  ~Loaded_File() { Close(); }

  // The text read; nothing when there was no file.
  const std::optional<std::string>& Text() const { return text_; }
  // True unless the file as read holds exactly Text (a file that did not
  // exist differs from every text).
  bool Differs_From(std::string_view text) const { return !text_ || *text_ != text; }
  // Records that the file now holds Text (the step replaced it); the old
  // file stays open until Close.
  void Replaced_By(std::string text) {
    text_ = std::move(text);
    replaced_ = true;
  }
  // Closes the file read, if any. When it was replaced, the close frees its
  // space, and that is left to a thread of the process that does nothing
  // else, so that the caller goes on at once; the process ends only after
  // such closes.
  void Close() noexcept;

 private:
  friend Loaded_File Load(const std::string& path);
  int fd_ = -1;
  std::optional<std::string> text_;
  bool replaced_ = false;
};

// Reads the file at Path and keeps it open. A file that does not exist gives
// a Loaded_File without text. A file that cannot be opened or read raises
// Use_Error "<what> <path>: <reason>".
Loaded_File Load(const std::string& path);

}  // namespace tw::lock_state_file
