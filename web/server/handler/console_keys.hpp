// Single keys from the console, read without waiting. Keys are read only
// when standard input is a terminal, and only while the terminal is this
// process's to read: while the process group is the terminal's foreground
// group (or the terminal is not the process's controlling terminal, so job
// control does not apply). A server started as a background job
// (`twdesk ... &`) therefore reads no keys and never touches the terminal,
// and the shell's job control cannot stop it; every try looks again, so
// once `fg` has brought it to the foreground its keys come.
//
// While the reader holds the foreground it switches off line buffering and
// echo, so a key counts at once, without Enter; it switches them off again
// when it finds them on (after the shell took the terminal back between
// jobs). When it goes it puts back the settings it found, provided the
// terminal is still its to change; in the background the shell has its own
// settings in place, and they stay.
//
// No terminal call can stop the process: SIGTTOU and SIGTTIN are blocked on
// the calling thread while it touches the terminal, so a call that meets
// the background in spite of the look before it is refused (a read with
// EIO: no key) instead of stopping the process group. Standard input that
// is not a terminal (a pipe, a file, /dev/null: a service's) gives no keys
// at all, so nothing a service manager or a script feeds it can stop the
// server. Once the terminal has gone (end of input, a hang-up, or a failed
// read other than EIO) no more keys come, and the reader never fails.
//
// Used by the main loop's thread only.
#pragma once

#include <termios.h>

#include <optional>

namespace tw::console_keys {

class Key_Reader {
 public:
  // Reads from file descriptor Fd (standard input by default) when it is a
  // terminal; switches it to single keys at once when it is this process's.
  explicit Key_Reader(int fd = 0);
  ~Key_Reader();
  Key_Reader(const Key_Reader&) = delete;
  Key_Reader& operator=(const Key_Reader&) = delete;

  // The next key when one is waiting on the terminal and the terminal is
  // this process's to read; nothing otherwise, nothing ever from input that
  // is not a terminal, and nothing ever after the terminal has gone.
  std::optional<char> Try_Key();

 private:
  bool Terminal_Is_Ours() const;
  void Switch_To_Keys();

  int fd_;
  bool ended_ = false;
  bool terminal_changed_ = false;
  termios saved_{};
};

}  // namespace tw::console_keys
