// Single keys from the console, read without waiting. Keys are read only
// when standard input is a terminal: the reader then switches off line
// buffering and echo while it lives (and puts the terminal back as it was
// when it goes), so a key counts at once, without Enter. Standard input that
// is not a terminal (a pipe, a file, /dev/null: a service's) gives no keys at
// all, so nothing a service manager or a script feeds it can stop the
// server. Once the terminal has gone (or cannot be read) no more keys come,
// and the reader never fails.
//
// Used by the main loop's thread only.
#pragma once

#include <termios.h>

#include <optional>

namespace tw::console_keys {

class Key_Reader {
 public:
  // Reads from file descriptor Fd (standard input by default) when it is a
  // terminal.
  explicit Key_Reader(int fd = 0);
  ~Key_Reader();
  Key_Reader(const Key_Reader&) = delete;
  Key_Reader& operator=(const Key_Reader&) = delete;

  // The next key when one is waiting on the terminal; nothing otherwise,
  // nothing ever from input that is not a terminal, and nothing ever after
  // the terminal has gone.
  std::optional<char> Try_Key();

 private:
  int fd_;
  bool ended_ = false;
  bool terminal_changed_ = false;
  termios saved_{};
};

}  // namespace tw::console_keys
