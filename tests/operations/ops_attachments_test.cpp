/*
 * Tests attaching files to a ticket and hiding them again, on a real directory tree.
 * Attach_Fixture writes a source file and sends a request through the silo, after which the tests
 * compare the ticket's attachment records, the stored file, the history, the messages and the
 * notices. Some tests call the storing functions directly instead, with chosen system calls made
 * to fail. Attachment numbers follow the order of attaching, and reading the messages empties
 * them, so the order of steps within a test matters.
 */
#include "operations/ops_attachments.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "operations/ops_attachment_files.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"
#include "support/ops_silo.hpp"

namespace tw::operations {
namespace {

namespace fs = std::filesystem;
using file_system::Call_Kind;
using test::Ops_Silo;
using Lines = std::vector<std::string>;

// A silo with ticket T1 and a directory of source files beside it.
struct Attach_Fixture {
  Attach_Fixture() {
    silo.Add("T1");
    fs::create_directory(sources());
  }
  std::string sources() const { return silo.path("sources"); }
  std::string source(const std::string& name, const std::string& content) {
    const std::string p = sources() + "/" + name;
    misc::Write_Whole_File_Binary(p, content);
    return p;
  }
  // Builds the path without creating anything. An empty name gives the ticket's attachment
  // directory itself, with a trailing slash.
  std::string stored(const std::string& name) const {
    return silo.path("data/attachments/T1/" + name);
  }
  // With MOVE_FILE the source is gone after a successful run, so a test that needs it again has to
  // write it anew.
  void attach(const std::string& file, Operation op = Operation::COPY_FILE) {
    Operation_Request& r = silo.Request(op, "T1");
    r.Filename = file;
    r.Comment = To_MLS("a comment");
    silo.Run();
  }
  // Attachment numbers count from 1, so hide(2) marks ATTACHMENTS[1].
  void hide(int n) {
    silo.Request(Operation::REMOVE_FILE, "T1").File_Num = n;
    silo.Run();
  }
  Ops_Silo silo;
};

// A stored name is the number padded to four digits, two underscores and the cleaned last part of
// the path. For 1 and “/tmp/My Report (final).pdf” the directories go, spaces become underscores
// and the brackets vanish, which gives 0001__My_Report_final.pdf. A number with five digits is
// kept whole.
TEST(Ops_Attachments, Stored_Names_Stay_Inside_The_Attachment_Directory) {
  struct Case {
    int k;
    const char* source;
    const char* stored;
  } cases[] = {
      {1, "/tmp/My Report (final).pdf", "0001__My_Report_final.pdf"},
      {10, "notes.txt", "0010__notes.txt"},
      {12345, "a.b", "12345__a.b"},
      {2, "/tmp/\xC3\xA9\xC3\xA8", "0002__"},
      {3, "../../etc/passwd", "0003__passwd"},
      {4, "..", "0004__.."},
      {5, "dir/", "0005__"},
      {6, "a\\..\\b", "0006__a..b"},
  };
  // The number in front turns even “..” into an ordinary file name, 0004__.., instead of a
  // reference to the parent directory. A source with no usable characters, or one ending in a
  // slash, still gets a name of its own from the number, as in 0002__ and 0005__.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string name = Stored_Attachment_Name(c.k, c.source);
    EXPECT_EQ(name, c.stored);
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

TEST(Ops_Attachments, Copy_Stores_The_File_And_Records_It) {
  Attach_Fixture f;
  const std::string file = f.source("My Report (final).pdf", "report");
  f.attach(file);
  const Ticket t = f.silo.Get("T1");
  ASSERT_EQ(t.ATTACHMENTS.size(), 1u);
  // The record keeps the source's base name as it was, spaces and brackets included, next to the
  // cleaned name used on disk.
  EXPECT_EQ(t.ATTACHMENTS[0], (Attachment{"My Report (final).pdf", "0001__My_Report_final.pdf", 1,
                                          To_OLS("kim"), To_MLS("a comment"), false}));
  EXPECT_EQ(misc::Read_Whole_File(f.stored("0001__My_Report_final.pdf")), "report");
  EXPECT_TRUE(fs::exists(file));
  // The last field is the number of the attachment concerned. The padded number in the text
  // explains the two spaces.
  EXPECT_EQ(f.silo.History("T1"), Lines{"add_attachment|kim|Add attachment number  1|1"});
  EXPECT_EQ(f.silo.Messages(),
            Lines{"INFO|Added attachment number  1 “0001__My_Report_final.pdf”"});
  EXPECT_EQ(f.silo.Notices, Lines{"T1"});
  // Only the stored file is left in the directory: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.stored("")), fs::directory_iterator()), 1);
}

TEST(Ops_Attachments, Recorded_Names_Follow_The_Request_Flags) {
  Attach_Fixture f;
  Operation_Request& r = f.silo.Request(Operation::COPY_FILE, "T1");
  r.Filename = f.source("upload-7", "x");
  r.Use_Original_Filename = true;
  // The stored name is derived from this value and not from upload-7. Because Simple_Name_Only is
  // off, the record keeps the whole string, but the name on disk still uses just its last part, so
  // the directories given here don't affect where the file lands.
  r.Original_Filename = "C/docs/../Plan B.txt";
  r.Simple_Name_Only = false;
  f.silo.Run();
  const Attachment a = f.silo.Get("T1").ATTACHMENTS.at(0);
  EXPECT_EQ(a.ORIGINAL_FILENAME, "C/docs/../Plan B.txt");
  EXPECT_EQ(a.STORED_BASENAME, "0001__Plan_B.txt");
  EXPECT_TRUE(fs::exists(f.stored("0001__Plan_B.txt")));
}

TEST(Ops_Attachments, Move_Takes_The_File_Away) {
  Attach_Fixture f;
  const std::string file = f.source("log.txt", "log");
  f.attach(file, Operation::MOVE_FILE);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(misc::Read_Whole_File(f.stored("0001__log.txt")), "log");
  // The history line is the same as for a copy, so it doesn't tell how the file came in.
  EXPECT_EQ(f.silo.History("T1"), Lines{"add_attachment|kim|Add attachment number  1|1"});
}

TEST(Ops_Attachments, Move_Across_File_Systems_Copies_And_Removes) {
  Attach_Fixture f;
  struct stat shm {
  }, silo_dir{};
  // Different st_dev values mean different file systems. If both paths were on the same one, a
  // plain rename would do and the copying path would go untested, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(f.silo.root().c_str(), &silo_dir) != 0 ||
      shm.st_dev == silo_dir.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to move from";
  }
  testing::Temp_Dir unused;  // keeps names apart from other runs
  const std::string file = "/dev/shm/tw_move_" + fs::path(unused.path()).filename().string();
  misc::Write_Whole_File_Binary(file, "far away");
  f.attach(file, Operation::MOVE_FILE);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(misc::Read_Whole_File(f.stored("0001__" + fs::path(file).filename().string())),
            "far away");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.stored("")), fs::directory_iterator()), 1);
  EXPECT_EQ(f.silo.Get("T1").ATTACHMENTS.size(), 1u);
}

// Storing a file failed at each of its changing calls: the refusal names
// the file, the folder that could not be written and what to do, and
// neither the target nor a temporary file is left.
TEST(Ops_Attachments, Storing_Fails_Cleanly_At_Every_Step) {
  Attach_Fixture f;
  const std::string file = f.source("plan.txt", "the plan");
  ::chmod(file.c_str(), 0640);
  const std::string dir = f.silo.path("data/attachments");
  const std::string target = dir + "/0001__plan.txt";
  const std::string head =
      "The attachment “" + file + "” is not stored: its folder “" + dir + "” cannot be written: ";
  struct Case {
    Call_Kind kind;
    int error;
    std::string start;
    // Empty where start already reaches the end of the message; ends_with then holds for any text.
    std::string end;
  } cases[] = {
      {Call_Kind::CREATE_EXCLUSIVE, EACCES, "Permission denied; its owner can make it the group's",
       " (ERR741)"},
      {Call_Kind::WRITE, ENOSPC,
       "No space left on device; free some space on its disk and try again (ERR741)", ""},
      {Call_Kind::FSYNC, EIO, "Input/output error; check it and its disk", " (ERR741)"},
      {Call_Kind::RENAME, EROFS, "Read-only file system; its file system is mounted read-only",
       " (ERR741)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(file_system::Call_Kind_Texts[static_cast<int>(c.kind)]));
    std::string failure;
    {
      // The failures last as long as this object, so the inner block has to close before the
      // directory is read and before the final copy, which must succeed.
      test::Failing_File_System failing;
      failing.Fail(1, c.error, c.kind);
      try {
        Copy_Into_Place(file, target);
      } catch (const Change_Refused& e) {
        // If the copy wrongly succeeded, failure would stay empty and the starts_with check below
        // would report it.
        failure = e.what();
      }
    }
    EXPECT_TRUE(failure.starts_with(head + c.start)) << failure;
    EXPECT_TRUE(failure.ends_with(c.end)) << failure;
    // The target lies directly in this directory, so a count of 0 rules out both a partial target
    // and a temporary file. It also gives the next case a clean start.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
  }
  Copy_Into_Place(file, target);
  EXPECT_EQ(misc::Read_Whole_File(target), "the plan");
  // A file of the silo's own: a new file's mode, not the source's.
  EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), platform::New_File_Mode());
}

// A move between file systems copies and then removes the source; a source
// that cannot be removed leaves the copy in place and says why.
TEST(Ops_Attachments, Move_Keeps_The_Copy_When_The_Source_Cannot_Be_Removed) {
  Attach_Fixture f;
  const std::string file = f.source("far.txt", "far");
  const std::string target = f.silo.path("data/attachments/0001__far.txt");
  std::string reason;
  {
    // Both failures are needed at once. The rename gives EXDEV, which sends the move onto its
    // copying path, and removing the source afterwards gives EIO.
    test::Failing_File_System source_stays;
    source_stays.Fail(1, EIO, Call_Kind::UNLINK);
    test::Failing_File_System other_device;
    other_device.Fail(1, EXDEV, Call_Kind::RENAME);
    // False here means that the source could not be removed, not that storing failed: the target
    // is complete, and reason holds the system's text for EIO.
    EXPECT_FALSE(Move_Into_Place(file, target, reason));
  }
  EXPECT_EQ(reason, "Input/output error");
  EXPECT_EQ(misc::Read_Whole_File(file), "far");
  EXPECT_EQ(misc::Read_Whole_File(target), "far");
}

TEST(Ops_Attachments, Duplicates_Are_Refused_By_Size_And_Digest) {
  Attach_Fixture f;
  f.attach(f.source("one", "abc"));
  f.attach(f.source("two", "defg"));
  f.hide(2);
  // Drops the messages of the setup, so that each pass below sees just its own warning.
  f.silo.Messages();
  const auto before = f.silo.Snapshot();

  // Same content as the hidden attachment 2, under another name: refused.
  const std::string copy = f.source("again", "defg");
  for (Operation op : {Operation::COPY_FILE, Operation::MOVE_FILE}) {
    f.silo.Notices.clear();
    f.attach(copy, op);
    EXPECT_EQ(f.silo.Messages(),
              Lines{"WARN|Skipping file “" + copy +
                    "” for attachment because it is a duplicate of attachment number  2 (by "
                    "SHA256 and length) (WRN338)"});
    // A refused move has stored nothing, so it must not take the source away either.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(f.silo.Notices.empty());
  }
  EXPECT_EQ(f.silo.Snapshot(), before);

  // Same size, other content: attached, and numbered after the hidden one.
  f.attach(f.source("other", "xyz!"));
  EXPECT_EQ(f.silo.Get("T1").ATTACHMENTS.back().ATTACHMENT_NUM, 3);
}

TEST(Ops_Attachments, Sizes_Beyond_Two_Gibibytes_Are_Compared_In_Full) {
  Attach_Fixture f;
  auto sparse = [&](const std::string& p, long long size) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // This sets the length without writing any data, so on file systems with sparse files these
    // huge files take up hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  };
  fs::create_directory(f.stored(""));
  // 2^32 + 3 bytes: cut to 32 bits it would look as long as "abc".
  sparse(f.stored("0001__huge"), (1LL << 32) + 3);
  sparse(f.stored("0002__big"), (1LL << 31) + 5);
  // These records bypass the normal attaching, so each one must name a file created above. A
  // record without its file would bring an ERR337 message and break the check for no messages.
  Ticket t = f.silo.Get("T1");
  t.ATTACHMENTS.push_back({"huge", "0001__huge", 1, To_OLS("kim"), To_MLS(""), false});
  t.ATTACHMENTS.push_back({"big", "0002__big", 2, To_OLS("kim"), To_MLS(""), false});
  f.silo.Put(t);
  const std::string small = f.source("small", "abc");
  const std::string big = f.sources() + "/big";
  // One byte longer than the stored 2^31 + 5. Both sizes lie beyond 2^31 - 1, the largest signed
  // 32-bit value, so they have to be held in a wider type to be compared correctly.
  sparse(big, (1LL << 31) + 6);
  for (const std::string& file : {small, big}) {
    SCOPED_TRACE(file);
    Duplicate_Result result;
    const std::string out =
        test::Capture_Stdout([&] { result = Attachment_Is_Duplicate(f.silo.ctx, t, file); });
    EXPECT_FALSE(result.Is_Duplicate);
    EXPECT_EQ(out.find("Hash"), std::string::npos) << out;  // decided by size alone
    EXPECT_TRUE(f.silo.Messages().empty());                 // no ERR343
  }
}

TEST(Ops_Attachments, Lost_Or_Odd_Stored_Files_Are_Reported_And_Skipped) {
  Attach_Fixture f;
  f.attach(f.source("one", "abc"));
  f.attach(f.source("two", "defg"));
  fs::remove(f.stored("0001__one"));
  fs::remove(f.stored("0002__two"));
  // A directory under the stored file's name gives a path that exists without being an ordinary
  // file, which is reported differently from a missing one.
  fs::create_directory(f.stored("0002__two"));
  f.silo.Messages();
  // The content equals that of the lost attachment 1, but with no stored file to compare against
  // it doesn't count as a duplicate. Both problems are reported first and the attaching then goes
  // on, with number 3.
  f.attach(f.source("three", "abc"));
  EXPECT_EQ(f.silo.Messages(),
            (Lines{"ERR |Source for attachment “" + f.stored("0001__one") +
                       "” doesn't exist, this is a serious inconsistency problem! (ERR337)",
                   "ERR |Source for attachment “" + f.stored("0002__two") +
                       "” exists but isn't an ordinary file! (ERR336)",
                   "INFO|Added attachment number  3 “0003__three”"}));
}

TEST(Ops_Attachments, Refusals_Change_Nothing) {
  struct Case {
    const char* name;
    const char* user;
    Operation op;
    std::string file;  // relative to the sources directory; "" for none
    int file_num;
    Lines messages;
    // True where the refusal is thrown as Permission_Denied; messages are not compared for those
    // cases.
    bool denied;
  } cases[] = {
      {"missing source",
       "kim",
       Operation::COPY_FILE,
       "nothing",
       1,
       {"ERR |File “<src>/nothing” for attachment doesn't exist or isn't an ordinary file "
        "(ERR124)"},
       false},
      {"directory as source",
       "kim",
       Operation::MOVE_FILE,
       ".",
       1,
       {"ERR |File “<src>/.” for attachment doesn't exist or isn't an ordinary file (ERR124)"},
       false},
      {"attaching without a", "reader", Operation::COPY_FILE, "file", 1, {}, true},
      {"hiding without h", "reader", Operation::REMOVE_FILE, "", 1, {}, true},
      {"no such attachment",
       "kim",
       Operation::REMOVE_FILE,
       "",
       3,
       {"ERR |No such attachment for this ticket (ERR125)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attach_Fixture f;
    f.attach(f.source("first", "1"));
    f.attach(f.source("second", "22"));
    f.source("file", "new content");
    f.silo.Messages();
    f.silo.Notices.clear();
    // Taken after the two attachments and before the request under test, so any difference later
    // comes from that request.
    const auto before = f.silo.Snapshot();
    // The user changes only now, because reader lacks the right to attach the two files of the
    // setup.
    f.silo.User(c.user);
    Operation_Request& r = f.silo.Request(c.op, "T1");
    // For “.” this names the sources directory itself, which exists but is no ordinary file.
    if (!c.file.empty()) r.Filename = f.sources() + "/" + c.file;
    r.File_Num = c.file_num;
    bool denied = false;
    try {
      f.silo.Run();
    } catch (const Permission_Denied&) {
      denied = true;
    }
    EXPECT_EQ(denied, c.denied);
    Lines expected;
    // Taken by value, since the placeholder is replaced by the sources directory of this case's
    // own fixture.
    for (std::string m : c.messages) {
      const auto at = m.find("<src>");
      if (at != std::string::npos) m.replace(at, 5, f.sources());
      expected.push_back(m);
    }
    if (!c.denied) {
      EXPECT_EQ(f.silo.Messages(), expected);
    }
    EXPECT_EQ(f.silo.Snapshot(), before);
    EXPECT_TRUE(fs::exists(f.sources() + "/file"));
    EXPECT_TRUE(f.silo.Notices.empty());
  }
}

TEST(Ops_Attachments, Hiding_Keeps_The_Stored_File) {
  Attach_Fixture f;
  f.attach(f.source("one", "abc"));
  f.attach(f.source("two", "defg"));
  f.hide(2);
  // Hiding it a second time adds a warning but no further history line, so the history below has
  // three lines and not four.
  f.hide(2);
  const Ticket t = f.silo.Get("T1");
  EXPECT_TRUE(t.ATTACHMENTS[1].HIDDEN);
  EXPECT_FALSE(t.ATTACHMENTS[0].HIDDEN);
  EXPECT_EQ(t.ATTACHMENTS[1].STORED_BASENAME, "0002__two");
  EXPECT_TRUE(fs::exists(f.stored("0002__two")));
  EXPECT_EQ(f.silo.History("T1"), (Lines{"add_attachment|kim|Add attachment number  1|1",
                                         "add_attachment|kim|Add attachment number  2|2",
                                         "hide_attachment|kim|Hide attachment number  2|2"}));
  const Lines messages = f.silo.Messages();
  // Nothing has read the messages since the first attachment, so they hold the lines of all the
  // steps, and just the last belongs to the second hiding.
  EXPECT_EQ(messages.back(), "WARN|This attachment is already hidden.");
}

}  // namespace
}  // namespace tw::operations
