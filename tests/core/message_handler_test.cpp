/*
 * Checks how a message handler filters, prints, stores or hands over messages. A message first
 * meets the threshold, which comes from TW_MESSAGELEVEL or from Set_Level. What passes goes to the
 * keeping callback if there is one, and otherwise to standard output, to the store or to both, as
 * the mode and the console-only setting decide. Take_Messages empties the store, and Error_Sent
 * remembers an error even if the threshold dropped it. Captured output is compared byte for byte,
 * also for batches and for many threads at once.
 */
#include "core/message_handler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/capture_output.hpp"

namespace tw {
namespace {

// The line printed above and below a response or an error; the blank before its line feed counts
// in the comparisons.
const std::string k_bar = " =!= =!= =!= \n";

// Sets or clears TW_MESSAGELEVEL for one test and restores it afterwards.
class Scoped_Level_Variable {
 public:
  // A null value runs the test with the variable unset, which is not the same case as an empty
  // value.
  explicit Scoped_Level_Variable(const char* value) {
    // The old value is copied into a string at once, because a later setenv or unsetenv may
    // invalidate the pointer that getenv gave.
    if (const char* old = std::getenv("TW_MESSAGELEVEL")) saved_ = old;
    if (value) {
      ::setenv("TW_MESSAGELEVEL", value, 1);
    } else {
      ::unsetenv("TW_MESSAGELEVEL");
    }
  }
  ~Scoped_Level_Variable() {
    if (saved_) {
      ::setenv("TW_MESSAGELEVEL", saved_->c_str(), 1);
    } else {
      ::unsetenv("TW_MESSAGELEVEL");
    }
  }

 private:
  // Holds nothing if the variable did not exist before; the destructor then removes it instead of
  // setting it to an empty text.
  std::optional<std::string> saved_;
};

// Responses and errors stand between two bars with an empty line before and after, even when the
// text is empty. The other levels put a label before the first line of the text only, and an empty
// text of theirs prints a bare line feed without the label.
TEST(Message_Handler, Console_Layout_Per_Level) {
  struct Case {
    Message_Level level;
    std::string text, printed;
  } cases[] = {
      {Message_Level::RESPONSE, "done", "\n" + k_bar + "done\n" + k_bar + "\n"},
      {Message_Level::ERROR, "bad", "\n" + k_bar + "bad\n" + k_bar + "\n"},
      {Message_Level::ERROR, "", "\n" + k_bar + "\n" + k_bar + "\n"},
      {Message_Level::WARNING, "careful", "WARN careful\n"},
      {Message_Level::INFORMATION, "note", "INFO note\n"},
      {Message_Level::VERBOSE, "more", "VRB  more\n"},
      {Message_Level::DEBUG, "trace", "DEBG trace\n"},
      {Message_Level::WARNING, "", "\n"},
      {Message_Level::VERBOSE, "two\nlines", "VRB  two\nlines\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Message_R handler;
    // DEBUG lets every level of the table through, whatever TW_MESSAGELEVEL says.
    handler.Set_Level(Message_Level::DEBUG);
    EXPECT_EQ(test::Capture_Stdout(
                  [&] { handler.Handler_Message(c.level, c.text, Message_Mode::CONSOLE_ONLY); }),
              c.printed);
  }
}

// Without the console-only setting, NONE stores, CONSOLE_ONLY prints and FULL does both. With it
// the mode no longer matters: even NONE prints “WARN w” and nothing is stored.
TEST(Message_Handler, Modes_Decide_Printing_And_Storing) {
  struct Case {
    bool console_only;
    Message_Mode mode;
    bool printed, stored;
  } cases[] = {
      {false, Message_Mode::NONE, false, true},
      {false, Message_Mode::CONSOLE_ONLY, true, false},
      {false, Message_Mode::FULL, true, true},
      {true, Message_Mode::NONE, true, false},
      {true, Message_Mode::CONSOLE_ONLY, true, false},
      {true, Message_Mode::FULL, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.console_only) + " " + std::to_string(static_cast<int>(c.mode)));
    Message_R handler;
    handler.Set_Level(Message_Level::DEBUG);
    if (c.console_only) handler.Set_Console_Only();
    EXPECT_EQ(handler.Console_Only(), c.console_only);
    std::string out =
        test::Capture_Stdout([&] { handler.Handler_Message(Message_Level::WARNING, "w", c.mode); });
    EXPECT_EQ(out, c.printed ? "WARN w\n" : "");
    MM_Vectors expected;
    if (c.stored) expected.push_back({Message_Level::WARNING, "w"});
    EXPECT_EQ(handler.Take_Messages(), expected);
  }
}

TEST(Message_Handler, Threshold_Drops_Less_Important_Messages) {
  // The default threshold can be seen only while the variable is unset.
  Scoped_Level_Variable unset(nullptr);
  Message_R handler;
  EXPECT_EQ(handler.Level(), Message_Level::VERBOSE);
  std::string out = test::Capture_Stdout([&] {
    handler.Handler_Message(Message_Level::DEBUG, "d", Message_Mode::FULL);
    handler.Handler_Message(Message_Level::VERBOSE, "v", Message_Mode::NONE);
  });
  EXPECT_EQ(out, "");
  // The debug message was dropped although its mode was FULL, as the threshold comes before the
  // mode. The verbose one equals the threshold and passes, and NONE stores it unprinted.
  EXPECT_EQ(handler.Take_Messages(), (MM_Vectors{{Message_Level::VERBOSE, "v"}}));

  handler.Set_Level(Message_Level::RESPONSE);
  // The levels numbered 1 to 5 are all less important than RESPONSE, so this threshold drops each
  // of them, errors included.
  for (int level = 1; level <= 5; ++level) {
    handler.Handler_Message(static_cast<Message_Level>(level), "x");
  }
  handler.Handler_Message(Message_Level::RESPONSE, "r");
  EXPECT_EQ(handler.Take_Messages(), (MM_Vectors{{Message_Level::RESPONSE, "r"}}));
}

// A keeping handler applies its threshold, then hands each message over with
// its mode, printing and storing nothing, also when it is console-only.
TEST(Message_Handler, Keeping_Handler_Hands_Messages_Over_With_Their_Mode) {
  Message_R handler;
  handler.Set_Level(Message_Level::VERBOSE);
  handler.Set_Console_Only();
  std::vector<std::string> kept;
  handler.Keep_Messages([&](Message_Level level, std::string_view text, Message_Mode mode) {
    kept.push_back(std::to_string(static_cast<int>(level)) + std::string(text) +
                   std::to_string(static_cast<int>(mode)));
  });
  const std::string out = test::Capture_Stdout([&] {
    handler.Handler_Message(Message_Level::ERROR, "e", Message_Mode::FULL);
    handler.Handler_Message(Message_Level::DEBUG, "d", Message_Mode::NONE);
    handler.Handler_Message(Message_Level::VERBOSE, "v", Message_Mode::CONSOLE_ONLY);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(handler.Take_Messages().empty());
  // Each entry is level, text and mode: “1e2” is ERROR (1), “e” and FULL (2), and “4v1” is VERBOSE
  // (4), “v” and CONSOLE_ONLY (1). The debug message lies beyond the threshold and never reaches
  // the callback.
  EXPECT_EQ(kept, (std::vector<std::string>{"1e2", "4v1"}));
}

// A batch of messages gives exactly what one message after the other gives:
// the same printed lines, stored and kept messages and error flag, for every
// kind of handler, mode and threshold.
TEST(Message_Handler, Batch_Does_What_One_Message_After_The_Other_Does) {
  enum class Kind { STORING, CONSOLE, KEEPING };
  const std::vector<std::string_view> texts = {"first", "", "third\nline"};
  for (const Kind kind : {Kind::STORING, Kind::CONSOLE, Kind::KEEPING}) {
    for (const Message_Mode mode :
         {Message_Mode::NONE, Message_Mode::CONSOLE_ONLY, Message_Mode::FULL}) {
      // Each pair is a threshold and the level of the batch. The first three pass, one with and
      // two without... bars aside, while DEBUG is dropped by VERBOSE; the last pair drops errors,
      // where the error flag must be set all the same.
      for (const auto& levels : std::vector<std::pair<Message_Level, Message_Level>>{
               {Message_Level::VERBOSE, Message_Level::RESPONSE},
               {Message_Level::VERBOSE, Message_Level::ERROR},
               {Message_Level::VERBOSE, Message_Level::INFORMATION},
               {Message_Level::VERBOSE, Message_Level::DEBUG},
               {Message_Level::RESPONSE, Message_Level::ERROR}}) {
        const Message_Level threshold = levels.first, level = levels.second;
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " +
                     std::to_string(static_cast<int>(mode)) + " " +
                     std::to_string(static_cast<int>(threshold)) + " " +
                     std::to_string(static_cast<int>(level)));
        struct Outcome {
          std::string printed;
          MM_Vectors stored;
          std::vector<std::string> kept;
          bool error = false;
        };
        // Sends the same sequence to a fresh handler, as one batch or message by message, and
        // gathers everything it leads to. The outcome is declared before the handler because the
        // keeping callback refers to it and must not outlive it.
        const auto run = [&](bool batch) {
          Outcome o;
          Message_R handler;
          handler.Set_Level(threshold);
          if (kind == Kind::CONSOLE) handler.Set_Console_Only();
          if (kind == Kind::KEEPING) {
            handler.Keep_Messages([&o](Message_Level l, std::string_view t, Message_Mode m) {
              o.kept.push_back(std::to_string(static_cast<int>(l)) + std::string(t) +
                               std::to_string(static_cast<int>(m)));
            });
          }
          o.printed = test::Capture_Stdout([&] {
            // The messages around the batch show that it keeps its place: its lines may neither
            // overtake an earlier message nor come out after a later one.
            handler.Handler_Message(Message_Level::WARNING, "before", Message_Mode::FULL);
            if (batch) {
              handler.Handler_Messages(level, texts, mode);
            } else {
              for (const std::string_view t : texts) handler.Handler_Message(level, t, mode);
            }
            handler.Handler_Message(Message_Level::WARNING, "after", Message_Mode::FULL);
          });
          o.stored = handler.Take_Messages();
          o.error = handler.Error_Sent();
          return o;
        };
        const Outcome one_by_one = run(false), batch = run(true);
        EXPECT_EQ(batch.printed, one_by_one.printed);
        EXPECT_EQ(batch.stored, one_by_one.stored);
        EXPECT_EQ(batch.kept, one_by_one.kept);
        EXPECT_EQ(batch.error, one_by_one.error);
      }
    }
  }
}

// A batch whose lines fill many of the pieces it is printed in, with one
// text longer than a piece among them, prints every line once and in order,
// as one message after the other does, and stores what it prints.
TEST(Message_Handler, Batch_Of_Many_Pieces_Prints_Every_Line_Once) {
  std::vector<std::string> owned;
  for (int i = 0; i < 3000; ++i) owned.push_back("progress line " + std::to_string(i) + " so far");
  // With label and line feed the other lines take at most 31 bytes each, about 92 KB together;
  // this text alone is longer than all of them.
  owned[1700] = std::string(100000, 'x');
  // The views point into the strings of owned, so it must be filled and changed before this line
  // and left alone afterwards.
  const std::vector<std::string_view> texts(owned.begin(), owned.end());
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "storing");
    const auto run = [&](bool batch, MM_Vectors& stored) {
      Message_R handler;
      if (console) handler.Set_Console_Only();
      const std::string printed = test::Capture_Stdout([&] {
        if (batch) {
          handler.Handler_Messages(Message_Level::INFORMATION, texts, Message_Mode::FULL);
        } else {
          for (const std::string_view t : texts) {
            handler.Handler_Message(Message_Level::INFORMATION, t, Message_Mode::FULL);
          }
        }
      });
      stored = handler.Take_Messages();
      return printed;
    };
    MM_Vectors batch_stored, single_stored;
    const std::string batch = run(true, batch_stored);
    EXPECT_EQ(batch, run(false, single_stored));
    EXPECT_EQ(batch_stored, single_stored);
    // The comparisons above would also pass if both ways lost the same messages, so the number
    // stored and the last printed line are checked on their own.
    EXPECT_EQ(batch_stored.size(), console ? 0U : texts.size());
    EXPECT_NE(batch.find("INFO progress line 2999 so far\n"), std::string::npos);
  }
}

TEST(Message_Handler, Take_Messages_Hands_Out_In_Order_And_Empties) {
  Message_R handler;
  handler.Set_Level(Message_Level::DEBUG);
  handler.Handler_Message(Message_Level::ERROR, "first");
  // An empty text is a message like the others and keeps its place in the store.
  handler.Handler_Message(Message_Level::INFORMATION, "");
  handler.Handler_Message(Message_Level::RESPONSE, "third");
  EXPECT_EQ(handler.Take_Messages(), (MM_Vectors{{Message_Level::ERROR, "first"},
                                                 {Message_Level::INFORMATION, ""},
                                                 {Message_Level::RESPONSE, "third"}}));
  EXPECT_TRUE(handler.Take_Messages().empty());
}

// The flag follows what was sent and not what was shown: an error dropped by a RESPONSE threshold
// still sets it, while a response, a warning or a lower level does not.
TEST(Message_Handler, Error_Sent_Only_By_An_Error_Message) {
  struct Case {
    const char* name;
    Message_Level threshold;
    std::vector<Message_Level> sent;
    bool error_sent;
  } cases[] = {
      {"nothing", Message_Level::DEBUG, {}, false},
      {"everything else",
       Message_Level::DEBUG,
       {Message_Level::RESPONSE, Message_Level::WARNING, Message_Level::INFORMATION,
        Message_Level::VERBOSE, Message_Level::DEBUG},
       false},
      {"an error", Message_Level::DEBUG, {Message_Level::WARNING, Message_Level::ERROR}, true},
      {"an error the threshold drops", Message_Level::RESPONSE, {Message_Level::ERROR}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message_R handler;
    handler.Set_Level(c.threshold);
    test::Capture_Stdout([&] {
      for (Message_Level level : c.sent) handler.Handler_Message(level, "m", Message_Mode::FULL);
    });
    (void)handler.Take_Messages();
    EXPECT_EQ(handler.Error_Sent(), c.error_sent);
  }
}

// Blanks around the name and the case of its letters do not matter. A tab is not a blank, so
// “\tdebug” is as unknown as “loud” or “DEBUG2”, and like the empty value it gives VERBOSE.
TEST(Message_Handler, Threshold_From_Environment) {
  struct Case {
    const char* value;
    Message_Level level;
  } cases[] = {
      {" debug ", Message_Level::DEBUG},     {"Warning", Message_Level::WARNING},
      {"RESPONSE", Message_Level::RESPONSE}, {"", Message_Level::VERBOSE},
      {"loud", Message_Level::VERBOSE},      {"\tdebug", Message_Level::VERBOSE},
      {"DEBUG2", Message_Level::VERBOSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Scoped_Level_Variable var(c.value);
    std::string out, err;
    // The handler is built inside both captures, so that a complaint about the value on either
    // stream would be seen.
    err = test::Capture_Stderr([&] {
      out = test::Capture_Stdout([&] {
        Message_R handler;
        EXPECT_EQ(handler.Level(), c.level);
      });
    });
    EXPECT_EQ(out + err, "");  // an unknown value is ignored silently
  }
  Scoped_Level_Variable var("debug");
  Message_R handler;
  // The default VERBOSE would drop a debug message, so storing it shows that the level from the
  // environment is also applied and not only reported.
  handler.Handler_Message(Message_Level::DEBUG, "d");
  EXPECT_EQ(handler.Take_Messages().size(), 1u);
}

TEST(Message_Handler, Level_From_Name) {
  EXPECT_EQ(Level_From_Name("  information "), Message_Level::INFORMATION);
  EXPECT_EQ(Level_From_Name("error"), Message_Level::ERROR);
  EXPECT_EQ(Level_From_Name("ERR"), std::nullopt);
  EXPECT_EQ(Level_From_Name(""), std::nullopt);
  // Labels are indexed by the number of the level and filled up to four characters; with the blank
  // that follows, “VRB ” puts two blanks before the text.
  EXPECT_EQ(Level_Labels[0], "    ");
  EXPECT_EQ(Level_Labels[4], "VRB ");
}

TEST(Message_Handler, Printed_Messages_Reach_The_Descriptor_At_Once) {
  Message_R handler;
  handler.Set_Level(Message_Level::DEBUG);
  handler.Set_Console_Only();
  // The size is taken inside the capture, right after the message. Text still waiting in a buffer
  // of the process would not count, so the nine bytes of “INFO now” and its line feed must have
  // been written already.
  off_t size_after_message = -1;
  test::Capture_Stdout([&] {
    handler.Handler_Message(Message_Level::INFORMATION, "now");
    struct stat st;
    ::fstat(1, &st);  // no flush of our own before looking
    size_after_message = st.st_size;
  });
  EXPECT_EQ(size_after_message, static_cast<off_t>(std::string("INFO now\n").size()));
}

TEST(Message_Handler, Messages_Of_Many_Threads_Never_Mix) {
  Message_R storing;
  Message_R console;
  storing.Set_Level(Message_Level::DEBUG);
  console.Set_Level(Message_Level::DEBUG);
  console.Set_Console_Only();
  const int threads = 8, each = 200;
  std::string out = test::Capture_Stdout([&] {
    // The threads join when this vector is destroyed at the end of the lambda, so all output is
    // written before the capture ends and the store is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < each; ++i) {
          std::string text = std::to_string(t) + ":" + std::to_string(i);
          storing.Handler_Message(Message_Level::INFORMATION, text);
          // An error prints five lines, which makes it the kind of message that another thread
          // could split if it were not written as a whole.
          console.Handler_Message(Message_Level::ERROR, text);
        }
      });
    }
  });
  MM_Vectors stored = storing.Take_Messages();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(threads * each));
  // The number that the next stored message of each thread must carry. Messages of different
  // threads may alternate freely, but those of one thread keep their order.
  std::vector<int> next(threads, 0);
  for (const auto& m : stored) {
    int t = std::stoi(m.G.substr(0, m.G.find(':')));
    EXPECT_EQ(m.G, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
  // Every message printed as its own five-line block.
  std::size_t pos = 0;
  int blocks = 0;
  // Each round takes one block off the output: a line feed and a bar, the text up to its line
  // feed, then a bar and a line feed. The first mismatch ends the test, since pos is no longer at
  // the start of a block after it.
  while (pos < out.size()) {
    ASSERT_EQ(out.compare(pos, 1 + k_bar.size(), "\n" + k_bar), 0) << out.substr(pos, 80);
    pos += 1 + k_bar.size();
    std::size_t end = out.find('\n', pos);
    // Without this stop, npos + 1 would wrap to 0 and the scan would begin again.
    ASSERT_NE(end, std::string::npos);
    pos = end + 1;
    ASSERT_EQ(out.compare(pos, k_bar.size() + 1, k_bar + "\n"), 0) << out.substr(pos, 80);
    pos += k_bar.size() + 1;
    ++blocks;
  }
  EXPECT_EQ(blocks, threads * each);
}

}  // namespace
}  // namespace tw
