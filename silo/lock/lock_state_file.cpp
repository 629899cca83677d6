#include "silo/lock/lock_state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/errors.hpp"
#include "core/open_below.hpp"
#include "core/posix_io.hpp"

namespace tw::lock_state_file {

namespace {

// Closes descriptors handed to it on a thread of its own, started on first
// use. Gone is set when it has been destroyed at the end of the process;
// later closes are done at once.
constinit std::atomic<bool> closer_gone{false};

class Closer {
 public:
  ~Closer() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    closer_gone = true;
  }
  void Close(int fd) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    fds_.push_back(fd);
    queued_.notify_one();
  }

 private:
  // Closes what is queued; once stopped, what is left and then ends.
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, stop, [&] { return !fds_.empty(); });
      if (fds_.empty()) return;
      const int fd = fds_.front();
      fds_.pop_front();
      lock.unlock();
      ::close(fd);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<int> fds_;
  std::jthread thread_;
};

void close_in_background(int fd) noexcept {
  if (!closer_gone) {
    try {
      static Closer closer;
      closer.Close(fd);
      return;
    } catch (const std::exception&) {
      // No thread or no memory: closed here.
    }
  }
  ::close(fd);
}

}  // namespace

Loaded_File::Loaded_File(Loaded_File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      text_(std::move(other.text_)),
      replaced_(std::exchange(other.replaced_, false)) {
  other.text_.reset();
}

Loaded_File& Loaded_File::operator=(Loaded_File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    text_ = std::move(other.text_);
    replaced_ = std::exchange(other.replaced_, false);
    other.text_.reset();
  }
  return *this;
}

void Loaded_File::Close() noexcept {
  if (fd_ < 0) return;
  if (replaced_) {
    close_in_background(fd_);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

Loaded_File Load(const std::string& path) {
  Loaded_File loaded;
  // Neither a link in the file's place nor a pipe that would hold the open.
  struct stat st;
  loaded.fd_ = open_below::Open_Own(path, &st);
  if (loaded.fd_ < 0) {
    if (errno == ENOENT) return loaded;
    if (errno == ELOOP || errno == EINVAL) {
      throw Use_Error(open_below::Refusal_Text(path, errno));
    }
    throw Use_Error(posix_io::errno_text("open", path));
  }
  // The file is a few hundred bytes; its size is only a first guess, and a
  // file that grows meanwhile is read to its end.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() * 2);
    ssize_t n = ::read(loaded.fd_, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Use_Error(posix_io::errno_text("read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  loaded.text_ = std::move(text);
  return loaded;
}

}  // namespace tw::lock_state_file
