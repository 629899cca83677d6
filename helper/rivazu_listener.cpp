/*
 * Serves requests one after another on the calling thread. Run waits on the listening socket and
 * hands each accepted connection to Handle, which reads the message through Read_Exact, compares
 * its key and calls the matching action. An action that waits for its program holds up the loop,
 * so later connections queue in the backlog meanwhile, which is why Sender_Gone is asked before
 * the two long jobs. Run also collects ended children between connections, since the browsers are
 * started without being waited for.
 */
#include "helper/rivazu_listener.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/platform_localhost.hpp"
#include "core/secure_compare.hpp"
#include "helper/child_processes.hpp"
#include "helper/rivazu_actions.hpp"
#include "web/server/rivazu_comms.hpp"

namespace tw::rivazu_listener {

namespace {

using rivazu_comms::Rivazu_Command;
using rivazu_comms::Rivazu_Message;
using rivazu_comms::Rivazu_Reply;

constexpr int k_backlog = 15;
constexpr int k_accept_wait_seconds = 10;
constexpr int k_read_wait_ms = 1000;

// Reads exactly Size bytes from Fd, waiting at most 1 s for each piece.
void Read_Exact(int fd, char* buffer, std::size_t size) {
  // One recv may deliver only part of what was asked, so buffer and size move on by what came: of
  // 10 bytes, a first piece of 4 leaves 6 to wait for.
  while (size > 0) {
    pollfd ready{fd, POLLIN, 0};
    const int rc = ::poll(&ready, 1, k_read_wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) throw Program_Error("No data from the connection within 1 s (ERR822)");
    // A failed poll is treated as a failed read, so that both use the errno handling below.
    const ssize_t n = rc < 0 ? -1 : ::recv(fd, buffer, size, 0);
    // Size is above 0 inside the loop, so a result of 0 can only mean that the sender closed its
    // end.
    if (n == 0) throw Program_Error("Connection ended before the whole message arrived (ERR821)");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Program_Error(std::string("Can't read from the connection: ") + std::strerror(errno) +
                          " (ERR826)");
    }
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Write_Reply(int fd, Rivazu_Reply reply) {
  const auto byte = static_cast<unsigned char>(reply);
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL a closed connection could raise SIGPIPE; with it, send fails and the
    // error is thrown below.
    n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != 1) {
    throw Program_Error(std::string("Can't send the reply: ") + std::strerror(errno) + " (ERR827)");
  }
}

// Whether the sender of the message read from Fd has closed its end. A
// sender that waits for the reply never does; one that has given up (its
// request queued here past its wait) has removed what it made for the
// request, so the work is not done: it would only leave files behind.
bool Sender_Gone(int fd) {
  char byte;
  // MSG_PEEK leaves any waiting byte in place and MSG_DONTWAIT returns at once. A result of 0 is
  // an orderly close, and an error such as ECONNRESET also counts as gone. EAGAIN means the
  // connection is open but idle, which is the normal state of a sender waiting for its reply.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Reads, checks and carries out one message; true when the helper is to stop.
bool Handle(Rivazu_Context_R& context, int fd, const UBS& key,
            const helper_args::Time_Limits& limits) {
  const Rivazu_Message m = rivazu_comms::Read_Message(
      [fd](char* buffer, std::size_t size) { Read_Exact(fd, buffer, size); });
  // The key is compared before the command is looked at, so it guards DIE_NOW as well. A mismatch
  // is logged and the connection closes without a reply.
  if (!secure_compare::Equal_Constant_Time(m.Token, key)) {
    context.Message(Message_Level::ERROR, "Rivazu received Wrong token!");
    return false;
  }
  switch (m.Kind) {
    case Rivazu_Command::DIE_NOW:
      context.Message(Message_Level::INFORMATION, "Rivazu received “die now” instruction");
      return true;
    case Rivazu_Command::OPEN_FILE_BROWSER:
      context.Message(Message_Level::INFORMATION, "Rivazu received “open file browser” request");
      rivazu_actions::Open_File_Browser(m.Directory);
      return false;
    case Rivazu_Command::OPEN_WEB_BROWSER:
      context.Message(Message_Level::INFORMATION, "Rivazu received “open web browser” request");
      rivazu_actions::Open_Web_Browser(m.URL);
      return false;
    case Rivazu_Command::MAKE_ZIP:
      context.Message(Message_Level::INFORMATION,
                      "Rivazu received “make zip” request for directory " + m.Zip_Source +
                          ", target zipfile " + m.Zip_Target);
      // Asked just before the work starts. A sender that leaves later, while zip is running, does
      // not stop the run.
      if (Sender_Gone(fd)) {
        context.Message(Message_Level::INFORMATION,
                        "Rivazu dropped the “make zip” request: its sender has gone");
        return false;
      }
      // Make_Zip returns before Write_Reply is entered, so the arrival of the byte tells the
      // sender that the work is over.
      Write_Reply(fd, rivazu_actions::Make_Zip(context, m.Zip_Work_Dir, m.Zip_Source, m.Zip_Target,
                                               limits.Zip));
      return false;
    case Rivazu_Command::SQUISH_ATTACHMENT:
      context.Message(Message_Level::VERBOSE, "Rivazu received “squish attachment” request");
      if (Sender_Gone(fd)) {
        context.Message(Message_Level::INFORMATION,
                        "Rivazu dropped the “squish attachment” request: its sender has gone");
        return false;
      }
      Write_Reply(fd,
                  rivazu_actions::Squish(context, m.Squish_Source, m.Squish_Metadata_File,
                                         m.Squish_Content_File, m.Squish_Date_File, limits.Squish));
      return false;
  }
  // Reached only when Kind holds none of the values above; the message is then ignored and the
  // loop goes on.
  return false;
}

}  // namespace

Listener::Listener(int port) {
  const sockaddr_in address = platform::Localhost_IPv4(
      port, "Rivazu can't resolve “localhost” to an IPv4 address", "ERR819");

  // The error code arrives by value, so closing the socket cannot overwrite it before the text is
  // built. The socket must be closed here because the destructor does not run for an object whose
  // constructor throws.
  const auto fail = [&](int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw Program_Error("Rivazu can't listen on port " + std::to_string(port) + ": " +
                        std::strerror(error) + " (ERR820)");
  };
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail(errno);
  const int on = 1;
  // Lets a restarted helper bind its port while connections of the previous one are still in
  // TIME_WAIT.
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail(errno);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(errno);
  if (::listen(fd_, k_backlog) != 0) fail(errno);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

void Listener::Run(Rivazu_Context_R& context, const UBS& key,
                   const helper_args::Time_Limits& limits) {
  sigset_t waiting_mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &waiting_mask);
  // SIGCHLD stays blocked except inside ppoll, which swaps the mask and starts waiting in one
  // step. A child that ends between the reaping and the wait therefore leaves its signal pending
  // for ppoll, instead of having it pass unnoticed just before.
  sigdelset(&waiting_mask, SIGCHLD);
  bool stop = false;
  while (!stop) {
    child_processes::Reap_Ended_Children();
    pollfd ready{fd_, POLLIN, 0};
    const struct timespec wait { k_accept_wait_seconds, 0 };
    const int rc = ::ppoll(&ready, 1, &wait, &waiting_mask);
    // A timeout or a signal goes back to the top, so ended children are collected at least about
    // every 10 s while no connection comes.
    if (rc == 0 || (rc < 0 && errno == EINTR)) continue;
    if (rc < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      context.Message(Message_Level::INFORMATION, "Rivazu's listen socket received abort…");
      break;
    }
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A connection may vanish between ppoll and accept4; that costs only this round.
    if (connection < 0) continue;
    try {
      stop = Handle(context, connection, key, limits);
    } catch (...) {
      stop = false;
      context.Message(Message_Level::ERROR, "Rivazu received an exception “" +
                                                misc::Exception_Text(std::current_exception()) +
                                                "” while processing a connection.");
    }
    ::close(connection);
  }
}

}  // namespace tw::rivazu_listener
