// Single keys from the console, read without waiting. On a terminal the
// reader switches off line buffering and echo while it lives (and puts the
// terminal back as it was when it goes), so a key counts at once, without
// Enter. Standard input that is a pipe or a file is read a byte at a time
// as it arrives. Once standard input has ended (or cannot be read) no more
// keys come, and the reader never fails.
//
// Used by the main loop's thread only.
#pragma once

#include <termios.h>

#include <optional>

namespace tw::console_keys {

class Key_Reader {
 public:
  // Reads from file descriptor Fd (standard input by default).
  explicit Key_Reader(int fd = 0);
  ~Key_Reader();
  Key_Reader(const Key_Reader&) = delete;
  Key_Reader& operator=(const Key_Reader&) = delete;

  // The next key when one is waiting; nothing otherwise, and nothing ever
  // after the input has ended.
  std::optional<char> Try_Key();

 private:
  int fd_;
  bool ended_ = false;
  bool terminal_changed_ = false;
  termios saved_{};
};

}  // namespace tw::console_keys
