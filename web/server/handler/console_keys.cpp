#include "web/server/handler/console_keys.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tw::console_keys {

namespace {

// SIGTTOU and SIGTTIN blocked on this thread for the life of the object:
// the terminal then refuses a background process's call instead of
// stopping its process group.
class Job_Control_Signals_Held {
 public:
  Job_Control_Signals_Held() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTTOU);
    sigaddset(&held, SIGTTIN);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~Job_Control_Signals_Held() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  Job_Control_Signals_Held(const Job_Control_Signals_Held&) = delete;
  Job_Control_Signals_Held& operator=(const Job_Control_Signals_Held&) = delete;

 private:
  sigset_t before_;
};

bool in_key_mode(const termios& settings) {
  return (settings.c_lflag & (ICANON | ECHO)) == 0 && settings.c_cc[VMIN] == 1 &&
         settings.c_cc[VTIME] == 0;
}

}  // namespace

Key_Reader::Key_Reader(int fd) : fd_(fd) {
  if (::isatty(fd_) != 1) {
    ended_ = true;
    return;
  }
  const Job_Control_Signals_Held held;
  if (Terminal_Is_Ours()) Switch_To_Keys();
}

Key_Reader::~Key_Reader() {
  if (!terminal_changed_) return;
  const Job_Control_Signals_Held held;
  if (Terminal_Is_Ours()) ::tcsetattr(fd_, TCSANOW, &saved_);
}

bool Key_Reader::Terminal_Is_Ours() const {
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground < 0) return errno == ENOTTY;  // not our controlling terminal
  return foreground == ::getpgrp();
}

// The caller holds the job-control signals.
void Key_Reader::Switch_To_Keys() {
  termios now{};
  if (::tcgetattr(fd_, &now) != 0 || in_key_mode(now)) return;
  termios keys = now;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &keys) != 0) return;
  saved_ = now;  // what the terminal was before this switch, to put back
  terminal_changed_ = true;
}

std::optional<char> Key_Reader::Try_Key() {
  if (ended_) return std::nullopt;
  const Job_Control_Signals_Held held;
  if (!Terminal_Is_Ours()) return std::nullopt;
  Switch_To_Keys();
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
  // EIO: the process went to the background after the look above.
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) return std::nullopt;
  ended_ = true;  // the terminal has gone, or a failed read
  return std::nullopt;
}

}  // namespace tw::console_keys
