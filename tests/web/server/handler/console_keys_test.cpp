// The console key reader on a pseudo-terminal, a pipe and /dev/null.
#include "web/server/handler/console_keys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace tw {
namespace {

using console_keys::Key_Reader;

bool line_mode(int fd) {
  termios settings{};
  EXPECT_EQ(::tcgetattr(fd, &settings), 0);
  return (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

TEST(Console_Keys, KeysComeAtOnceFromATerminalWhichIsPutBackAfterwards) {
  int typing = -1;
  int console = -1;
  ASSERT_EQ(::openpty(&typing, &console, nullptr, nullptr, nullptr), 0);
  {
    Key_Reader keys(console);
    EXPECT_FALSE(line_mode(console));
    EXPECT_EQ(keys.Try_Key(), std::nullopt);  // nothing typed yet
    ASSERT_EQ(::write(typing, "qp", 2), 2);
    std::optional<char> first;
    while (!(first = keys.Try_Key())) ::usleep(1000);  // the terminal passes it on, no Enter
    EXPECT_EQ(first, 'q');
    EXPECT_EQ(keys.Try_Key(), 'p');
  }
  EXPECT_TRUE(line_mode(console));

  Key_Reader keys(console);
  ::close(typing);  // the terminal goes: no more keys, and no failure
  EXPECT_EQ(keys.Try_Key(), std::nullopt);
  EXPECT_EQ(keys.Try_Key(), std::nullopt);
  ::close(console);
}

TEST(Console_Keys, InputThatIsNotATerminalGivesNoKeys) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], "q", 1), 1);
  const int null_device = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_device, 0);
  for (const int fd : {pipe_ends[0], null_device}) {
    SCOPED_TRACE(fd);
    Key_Reader keys(fd);
    EXPECT_EQ(keys.Try_Key(), std::nullopt);
  }
  char left = 0;  // the key is still in the pipe: nothing read it
  EXPECT_EQ(::read(pipe_ends[0], &left, 1), 1);
  EXPECT_EQ(left, 'q');
  for (const int fd : {pipe_ends[0], pipe_ends[1], null_device}) ::close(fd);
}

}  // namespace
}  // namespace tw
