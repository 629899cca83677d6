/*
 * Checks the client side of the helper protocol against a fake helper that runs inside the test
 * process. Where a connection is needed, a thread plays the helper: it accepts one connection on a
 * Listening_Socket and reads the message while the main thread sends it. The thread is joined
 * before the bytes it stored are compared, since the join makes them visible to the main thread.
 * The plain send, the send that waits for a one-byte reply and the making of keys are covered.
 */
#include "web/server/rivazu_send.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "support/test_ports.hpp"
#include "web/server/rivazu_send_wait.hpp"
#include "web/server/spawner.hpp"

namespace tw {
namespace {

using rivazu_comms::Rivazu_Command;
using rivazu_comms::Rivazu_Message;
using rivazu_comms::Rivazu_Reply;

// A listening socket on 127.0.0.1 at a port the kernel picks, or the one
// given.
class Listening_Socket {
 public:
  Listening_Socket() : Listening_Socket(0) {}
  // Port 0 lets the kernel choose a free port; another value is bound as given. Construction
  // throws when bind or listen fails, so a finished object already queues connections, even before
  // Accept is called.
  explicit Listening_Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 15) != 0) {
      throw std::runtime_error("cannot listen");
    }
    // With port 0 the number is settled only by bind, so it is read back from the socket for
    // Port().
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listening_Socket() { ::close(fd_); }
  int Port() const { return port_; }
  int Accept() const { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Collects bytes until read returns 0, when the peer has closed its side, or a negative value on
// an error. It blocks for as long as the peer keeps the connection open and sends nothing.
std::string Read_Until_End(int fd) {
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    data.append(buffer, static_cast<std::size_t>(n));
  return data;
}

Rivazu_Message Browser_Message() {
  Rivazu_Message m;
  m.Kind = Rivazu_Command::OPEN_WEB_BROWSER;
  m.Token = "ignored";
  m.URL = "http://127.0.0.1:7046/";
  return m;
}

Rivazu_Message Zip_Message() {
  Rivazu_Message m;
  m.Kind = Rivazu_Command::MAKE_ZIP;
  m.Zip_Work_Dir = "/tmp/zip-X";
  m.Zip_Source = "N1";
  m.Zip_Target = "N1.zip";
  return m;
}

TEST(Rivazu_Send, WritesTheMessageWithTheHelpersKeyAndCloses) {
  Listening_Socket helper;
  std::string received;
  std::thread reader([&] {
    const int fd = helper.Accept();
    received = Read_Until_End(fd);
    ::close(fd);
  });
  rivazu_send::Rivazu_Send_To({helper.Port(), "123456789012"}, Browser_Message());
  reader.join();
  Rivazu_Message expected = Browser_Message();
  // The message went in with the token "ignored"; the bytes on the wire must carry the key given
  // with the port instead.
  expected.Token = "123456789012";
  EXPECT_EQ(received, rivazu_comms::Encode(expected));
}

TEST(Rivazu_Send, RefusedConnectionsAreTriedAgainForAWhile) {
  test::Port_Reservation reserved = test::Reserve_Port();
  // Giving up the reservation leaves the port without a listener, so that connecting to it is
  // refused.
  reserved.Release_For_Server();
  const int port = reserved.Port();
  try {
    rivazu_send::Rivazu_Send_To({port, "k"}, Browser_Message());
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_EQ(e.what(), "Can't connect to the helper on port " + std::to_string(port) +
                            ": Connection refused (ERR808)");
  }

  // A helper that starts listening a little late is still reached.
  std::optional<Listening_Socket> late;
  std::string received;
  std::thread starter([&] {
    // Nothing listens during these 300 ms, so an attempt made at once is refused and only a
    // repeated one can succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    late.emplace(port);
    const int fd = late->Accept();
    received = Read_Until_End(fd);
    ::close(fd);
  });
  rivazu_send::Rivazu_Send_To({port, "k"}, Browser_Message());
  starter.join();
  EXPECT_EQ(rivazu_comms::Decode(received).URL, Browser_Message().URL);
}

TEST(Rivazu_Send, NeedsAStartedHelper) {
  try {
    // This form takes no port or key and so depends on a helper started earlier in the process;
    // the test starts none.
    rivazu_send::Rivazu_Send(Browser_Message());
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "The helper process was not started (ERR813)");
  }
  EXPECT_THROW(rivazu_send_wait::Rivazu_Send_Wait(Browser_Message(), std::chrono::seconds(1)),
               Program_Error);
}

TEST(Rivazu_Send_Wait, ReturnsTheReplyOrFailsOnAWrongOrMissingOne) {
  struct Case {
    const char* what;
    std::function<void(int fd)> helper;  // after the message was read
    // Holds the reply the call must return, or nullopt when it must throw with the failure text.
    std::optional<Rivazu_Reply> reply;
    std::string failure;
  };
  const auto send_byte = [](unsigned char byte) {
    return [byte](int fd) { ASSERT_EQ(::write(fd, &byte, 1), 1); };
  };
  const std::vector<Case> cases = {
      {"OK", send_byte(0), Rivazu_Reply::OK, ""},
      {"FAILED", send_byte(1), Rivazu_Reply::FAILED, ""},
      {"bad byte", send_byte(7), std::nullopt, "Helper reply byte 7 is neither 0 nor 1 (ERR804)"},
      {"closed", [](int) {}, std::nullopt,
       "The helper closed the connection before replying (ERR810)"},
      {"silent", [](int fd) { Read_Until_End(fd); }, std::nullopt,
       "No reply from the helper within 0 s (ERR811)"},
  };
  const Rivazu_Message zip = Zip_Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listening_Socket helper;
    std::thread thread([&] {
      const int fd = helper.Accept();
      // The message is encoded here without a token, while the sender puts in "key", which adds
      // three bytes. MSG_WAITALL then makes recv wait for the whole message, so the helper acts
      // only after all of it has arrived.
      std::string message(rivazu_comms::Encode(zip).size() + 3, '\0');
      ASSERT_EQ(::recv(fd, message.data(), message.size(), MSG_WAITALL),
                static_cast<ssize_t>(message.size()));
      c.helper(fd);
      ::close(fd);
    });
    try {
      // The limit of 300 ms keeps the silent case short; the failure text gives whole seconds,
      // hence "0 s".
      const Rivazu_Reply reply = rivazu_send_wait::Rivazu_Send_Wait_To(
          {helper.Port(), "key"}, zip, std::chrono::milliseconds(300));
      // In a case that must fail c.reply is nullopt, so a returned reply of either kind makes this
      // comparison fail.
      EXPECT_EQ(std::optional(reply), c.reply);
    } catch (const Coded_Error& e) {
      EXPECT_EQ(e.what(), c.failure);
    }
    // The silent helper stops reading only when the client closes the connection, so this join
    // would hang if the timed-out call left it open.
    thread.join();
  }
}

TEST(Spawner, KeysAreTwelveDecimalDigits) {
  for (int i = 0; i < 200; ++i) {
    // Many keys are drawn because a key that lost its leading zeros would come out too short only
    // now and then.
    const UBS key = spawner::Make_Rivazu_Key();
    ASSERT_EQ(key.size(), 12u) << key;
    ASSERT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << key;
  }
  EXPECT_NE(spawner::Make_Rivazu_Key(), spawner::Make_Rivazu_Key());
}

}  // namespace
}  // namespace tw
