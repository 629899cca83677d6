#include "web/server/handler/console_keys.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tw::console_keys {

Key_Reader::Key_Reader(int fd) : fd_(fd) {
  if (::isatty(fd_) != 1) {
    ended_ = true;
    return;
  }
  if (::tcgetattr(fd_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal_changed_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
}

Key_Reader::~Key_Reader() {
  if (terminal_changed_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

std::optional<char> Key_Reader::Try_Key() {
  if (ended_) return std::nullopt;
  pollfd waiting{fd_, POLLIN, 0};
  const int ready = ::poll(&waiting, 1, 0);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return std::nullopt;
  if (ready < 0 || (waiting.revents & (POLLIN | POLLHUP)) == 0) {
    ended_ = true;
    return std::nullopt;
  }
  char key = 0;
  const ssize_t got = ::read(fd_, &key, 1);
  if (got == 1) return key;
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  ended_ = true;  // the terminal has gone, or a failed read
  return std::nullopt;
}

}  // namespace tw::console_keys
