/*
 * Checks the helpers for whole files, directories and texts, the former on real files in a
 * directory of the test's own. A file is replaced by writing a hidden temporary file and renaming
 * it over the target, so the tests look at the names left in the directory as well as at the
 * content. Failures come from permissions, a size limit, something in the way or a file system
 * that fails a chosen call. The code at the end of the exception's text tells reading, replacing
 * and appending apart.
 */
#include "core/misc.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "core/errors.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"

namespace tw::misc {
namespace {

namespace fs = std::filesystem;

// A fresh temporary directory per test.
class Misc_Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_misc_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a directory of the same name, as process ids are used
    // again; the test must start with an empty one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A test may have taken away the right to write into the directory, and without it the files
    // inside could not be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write_Raw(const std::string& name, const std::string& bytes) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  static std::string Raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // A directory is listed in no particular order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// Checks the two ends of the text only, so the path and the system's error in between are left
// open.
void Expect_Coded(const std::exception& e, const std::string& prefix, const std::string& code) {
  std::string what = e.what();
  EXPECT_TRUE(what.starts_with(prefix)) << what;
  EXPECT_TRUE(what.ends_with(" (" + code + ")")) << what;
}

// At most one line end goes, and CR LF counts as one: “a\n\n” keeps its first line feed, and a CR
// without a line feed stays. The last case gives its length because a literal alone would end at
// the zero byte.
TEST_F(Misc_Files, Read_Whole_File_Strips_One_Line_End) {
  struct Case {
    std::string bytes;
    bool strip;
    std::string out;
  } cases[] = {
      {"x\r\n", true, "x"},
      {"x\r\n", false, "x\r\n"},
      {"\r", true, "\r"},
      {"a\n\n", true, "a\n"},
      {"\n", true, ""},
      {"\r\n", true, ""},
      {"abc", true, "abc"},
      {"a\rb\n", true, "a\rb"},
      {std::string("\0\n", 2), true, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string path = Write_Raw("f", c.bytes);
    EXPECT_EQ(Read_Whole_File(path, c.strip), c.out);
  }
}

TEST_F(Misc_Files, Read_Whole_File_Of_Empty_File_Whatever_The_Flags) {
  std::string path = Write_Raw("empty", "");
  for (bool strip : {false, true}) {
    for (bool empty_on_failure : {false, true}) {
      EXPECT_EQ(Read_Whole_File(path, strip, empty_on_failure), "");
    }
  }
}

// Asking for an empty result on failure does not cover a missing file or a directory: both throw
// Name_Error with either flag.
TEST_F(Misc_Files, Read_Whole_File_Fails_For_Missing_Files_And_Directories_Whatever_The_Flags) {
  for (bool empty_on_failure : {false, true}) {
    SCOPED_TRACE(empty_on_failure);
    EXPECT_THROW(Read_Whole_File(Path("missing"), false, empty_on_failure), Name_Error);
    EXPECT_THROW(Read_Whole_File(dir_.string(), true, empty_on_failure), Name_Error);
  }
}

TEST_F(Misc_Files, Read_Whole_File_Open_Failure_Is_ERR273_Or_Empty) {
  // An ordinary file that cannot be opened for reading: without read
  // permission, or (for root) a write-only kernel attribute.
  std::string path = Write_Raw("locked", "secret");
  fs::permissions(path, fs::perms::none);
  if (::geteuid() == 0) {
    path = "/sys/bus/pci/rescan";
    struct stat st;
    // The file serves only if it is a regular one without a read bit for owner, group or others;
    // otherwise there is nothing to test as root.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0444) != 0) {
      GTEST_SKIP() << "no file that root cannot read";
    }
  }
  try {
    Read_Whole_File(path);
    FAIL();
  } catch (const Program_Error& e) {
    Expect_Coded(e, "Read_Whole_File got exception USE_ERROR: open ", "ERR273");
  }
  // The third argument turns this failure to open an existing file into an empty text.
  EXPECT_EQ(Read_Whole_File(path, true, true), "");
}

TEST_F(Misc_Files, Write_Whole_File_Replaces_Content_And_Adds_Line_End) {
  std::string path = Path("t.json");
  Write_Whole_File(path, "");
  EXPECT_EQ(Raw(path), "\n");
  // A long text followed by a short one shows that nothing of the longer content stays behind.
  Write_Whole_File(path, std::string(5000, 'l'));
  EXPECT_EQ(Raw(path), std::string(5000, 'l') + "\n");
  Write_Whole_File(path, "short");
  EXPECT_EQ(Raw(path), "short\n");
  EXPECT_EQ(Read_Whole_File(path, true), "short");
  EXPECT_EQ(Names(), std::vector<std::string>{"t.json"});
}

// Records the names created in a directory while Body runs.
std::vector<std::string> Created_Names(const fs::path& dir, const std::function<void()>& body) {
  // The descriptor does not block, so the loop below ends with a failed read once the queue is
  // empty instead of waiting for more events.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {"inotify unavailable"};
  ::inotify_add_watch(fd, dir.c_str(), IN_CREATE);
  body();
  std::vector<std::string> names;
  // The kernel puts inotify_event records into this buffer, so it needs their alignment.
  alignas(inotify_event) char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len > 0) names.emplace_back(ev->name);
      // Records differ in length: the header is followed by len bytes that hold the name and its
      // zero padding, so the step to the next one adds both.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(fd);
  return names;
}

TEST_F(Misc_Files, Write_Whole_File_Goes_Through_A_Hidden_Temporary_File) {
  Write_Raw("T12.json", "old");
  // Two writes must show exactly two creations, both of temporary files. The renames over T12.json
  // are moves to inotify and not creations, while a target opened anew would not show up as
  // hidden.
  auto created = Created_Names(dir_, [&] {
    Write_Whole_File(Path("T12.json"), "new");
    Write_Whole_File_Binary(Path("T12.json"), "newer");
  });
  ASSERT_EQ(created.size(), 2u);
  for (const auto& name : created) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name[0], '.');
    EXPECT_FALSE(name.ends_with(".json"));
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"T12.json"});
  EXPECT_EQ(Raw(Path("T12.json")), "newer");
}

TEST_F(Misc_Files, Temporary_Files_Left_By_A_Killed_Process_Are_Skipped) {
  // A process killed mid-write leaves its temporary file; a later process
  // with the same process id must neither fail on it nor remove it.
  auto created = Created_Names(dir_, [&] { Write_Whole_File(Path("T3.json"), "first"); });
  ASSERT_EQ(created.size(), 1u);
  // The temporary name ends in a dash and a running number. If the first write used number 5,
  // files with the numbers 6 to 25 are put in the way, and the second write has to step over all
  // of them.
  std::string stem = created[0].substr(0, created[0].rfind('-') + 1);
  long next = std::stol(created[0].substr(stem.size())) + 1;
  std::vector<std::string> stale;
  for (long i = next; i < next + 20; ++i) stale.push_back(Write_Raw(stem + std::to_string(i), "x"));
  Write_Whole_File(Path("T3.json"), "second");
  EXPECT_EQ(Raw(Path("T3.json")), "second\n");
  for (const auto& path : stale) EXPECT_EQ(Raw(path), "x");
  // Twenty stale files and T3.json itself.
  EXPECT_EQ(Names().size(), 21u);
}

TEST_F(Misc_Files, Failed_Write_Keeps_Old_Content_And_Leaves_No_Temporary_File) {
  std::string path = Write_Raw("T1.json", "old content\n");
  // The file system refuses to grow a file beyond 16 bytes: the new content
  // cannot be written in full.
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Growing a file past the limit raises SIGXFSZ, which ends the process by default; while it is
  // ignored, the write fails with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, because a process without privileges may raise that one again
  // but not the hard limit.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The text is kept and checked later, when the limit is back to its old value.
  std::string failure;
  try {
    Write_Whole_File(path, std::string(1000, 'n'));
  } catch (const Program_Error& e) {
    failure = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(failure.starts_with("Write_Whole_File got exception USE_ERROR: ")) << failure;
  EXPECT_TRUE(failure.ends_with(" (ERR271)")) << failure;
  EXPECT_EQ(Raw(path), "old content\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"T1.json"});
}

TEST_F(Misc_Files, Failed_Rename_Leaves_No_Temporary_File) {
  // A file cannot be renamed over a directory, so the temporary file is written in full and only
  // the last step fails.
  fs::create_directory(Path("taken"));
  Write_Raw("taken/inside", "x");
  try {
    Write_Whole_File(Path("taken"), "new");
    FAIL();
  } catch (const Program_Error& e) {
    Expect_Coded(e, "Write_Whole_File got exception USE_ERROR: rename ", "ERR271");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
  EXPECT_EQ(Raw(Path("taken/inside")), "x");
}

TEST_F(Misc_Files, Unwritable_Directory_Keeps_Old_Content) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  std::string path = Write_Raw("T2.json", "old\n");
  // Without the right to write, no temporary file can be created in the directory; reading and
  // entering it stay possible.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(Write_Whole_File(path, "new"), Program_Error);
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(Raw(path), "old\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"T2.json"});
}

TEST_F(Misc_Files, Write_Whole_File_Binary_Writes_Exact_Bytes_Or_Reports) {
  // The length is given because the zero byte would otherwise end the text after “a”.
  std::string data("a\0b\n\xFF", 5);
  Write_Whole_File_Binary(Path("bin"), data);
  EXPECT_EQ(Raw(Path("bin")), data);
  Write_Whole_File_Binary(Path("bin"), "");
  EXPECT_EQ(Raw(Path("bin")), "");
  // Unlike Write_Whole_File, which wraps a failure in a Program_Error with a code, the binary
  // writer prints one line and lets the Use_Error through.
  std::string out = test::Capture_Stdout(
      [&] { EXPECT_THROW(Write_Whole_File_Binary(Path("no/such/dir/bin"), data), Use_Error); });
  EXPECT_EQ(out, "Exception in Write_Whole_File_Binary\n");
}

TEST_F(Misc_Files, Append_To_File_Creates_And_Appends) {
  std::string path = Path("history.json");
  Append_To_File(path, "{\"a\":1}");
  // An empty text still adds its line feed, hence the empty line between the two records.
  Append_To_File(path, "");
  Append_To_File(path, "{\"b\":2}");
  EXPECT_EQ(Raw(path), "{\"a\":1}\n\n{\"b\":2}\n");
  try {
    Append_To_File(dir_.string(), "x");
    FAIL();
  } catch (const Program_Error& e) {
    Expect_Coded(e, "Append_To_File got exception USE_ERROR: ", "ERR272");
  }
}

// Every changing call of a replacement failed in turn: the old content
// stays, no temporary file is left, and the text names the call and the
// system's error.
TEST_F(Misc_Files, Write_Whole_File_Failing_At_Each_Call_Keeps_Old_Content) {
  const std::string path = Write_Raw("T3.json", "old\n");
  std::vector<test::Failing_File_System::Call> calls;
  {
    // A run without a failure records the calls, which gives the loop below its number of rounds
    // and the name of the call to expect in each.
    test::Failing_File_System counting(dir_.string());
    Write_Whole_File(path, "new");
    calls = counting.Calls();
  }
  std::vector<std::string> kinds;
  for (const auto& c : calls)
    kinds.emplace_back(file_system::Call_Kind_Texts[static_cast<int>(c.Kind)]);
  // The order matters: fsync comes before rename, so the new bytes are on disk before the name
  // leads to them.
  ASSERT_EQ(kinds, (std::vector<std::string>{"create", "write", "write", "fsync", "rename"}));
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    SCOPED_TRACE(k);
    Write_Raw("T3.json", "old\n");
    // A write fails for lack of space and the other calls with an I/O error; the text of that same
    // error must end the message.
    const int error = calls[k - 1].Kind == file_system::Call_Kind::WRITE ? ENOSPC : EIO;
    std::string failure;
    {
      test::Failing_File_System failing(dir_.string());
      failing.Fail(static_cast<int>(k), error);
      try {
        Write_Whole_File(path, "new");
      } catch (const Program_Error& e) {
        failure = e.what();
      }
    }
    EXPECT_TRUE(
        failure.starts_with("Write_Whole_File got exception USE_ERROR: " + kinds[k - 1] + " "))
        << failure;
    EXPECT_TRUE(failure.ends_with(std::string(": ") + std::strerror(error) + "\n (ERR271)"))
        << failure;
    EXPECT_EQ(Raw(path), "old\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"T3.json"});
  }
}

// Without the flush the writer makes the same calls but the flush, with the
// same content and the same texts on failure.
TEST_F(Misc_Files, Write_Whole_File_Without_Flush_Skips_Only_The_Flush) {
  const std::string path = Write_Raw("stamp", "old\n");
  std::vector<std::string> kinds;
  {
    test::Failing_File_System counting(dir_.string());
    Write_Whole_File(path, "new", Flush::NONE);
    for (const auto& c : counting.Calls()) {
      kinds.emplace_back(file_system::Call_Kind_Texts[static_cast<int>(c.Kind)]);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"create", "write", "write", "rename"}));
  EXPECT_EQ(Raw(path), "new\n");
  test::Failing_File_System failing(dir_.string());
  // Without the fsync, the rename is the fourth changing call and no longer the fifth.
  failing.Fail(4, EIO);
  try {
    Write_Whole_File(path, "newer", Flush::NONE);
    FAIL();
  } catch (const Program_Error& e) {
    Expect_Coded(e, "Write_Whole_File got exception USE_ERROR: rename ", "ERR271");
  }
  EXPECT_EQ(Raw(path), "new\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"stamp"});
}

// A disk that fills up in the middle of an append must not leave part of a
// line, which the next line would continue.
TEST_F(Misc_Files, Append_To_File_Failing_Part_Way_Leaves_Whole_Lines) {
  const std::string path = Path("history.json");
  Append_To_File(path, "{\"a\":1}");
  {
    test::Failing_File_System failing(dir_.string());
    failing.Fail(1, ENOSPC, file_system::Call_Kind::WRITE);
    try {
      Append_To_File(path, "{\"b\":2}");
      FAIL();
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), ("Append_To_File got exception USE_ERROR: write " + path +
                              ": No space left on device\n (ERR272)")
                                 .c_str());
    }
  }
  EXPECT_EQ(Raw(path), "{\"a\":1}\n");
  Append_To_File(path, "{\"c\":3}");
  EXPECT_EQ(Raw(path), "{\"a\":1}\n{\"c\":3}\n");
}

TEST_F(Misc_Files, Make_Directory_With_Parents_Creates_Every_Level) {
  Make_Directory_With_Parents(Path("a/b/c"));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  Make_Directory_With_Parents(Path("a/b/c"));  // already there
  // Doubled and trailing slashes do not count as levels of their own.
  Make_Directory_With_Parents(Path("a/x//y/"));
  EXPECT_TRUE(fs::is_directory(Path("a/x/y")));
  Write_Raw("file", "f");
  Make_Directory_With_Parents(Path("file"));  // exists, of another kind: nothing done
  EXPECT_TRUE(fs::is_regular_file(Path("file")));
}

TEST_F(Misc_Files, Make_Directory_With_Parents_Reports_A_File_In_The_Way) {
  Write_Raw("a", "not a directory");
  std::string out = test::Capture_Stdout([&] {
    try {
      Make_Directory_With_Parents(Path("a/b/c"));
      FAIL();
    } catch (const Program_Error& e) {
      EXPECT_EQ(std::string(e.what()), "Expected \xE2\x80\x9C" + Path("a") +
                                           "\xE2\x80\x9D to be a directory, but it isn't (ERR073)");
    }
  });
  // The call works upwards through the parents: a/b/c needs a/b, which needs a, and a is a file.
  // The exception then passes back through both levels, and each prints its own path, the inner
  // one first.
  EXPECT_EQ(out, "Exception in Make_Directory_With_Parents, Path=" + Path("a/b") +
                     "\nException in Make_Directory_With_Parents, Path=" + Path("a/b/c") + "\n");
  EXPECT_FALSE(fs::exists(Path("a/b")));
}

TEST_F(Misc_Files, Make_Directory_With_Parents_Has_No_Parent_Of_Root) {
  // These paths have no parent to go up to, and the call throws although each of them is an
  // existing directory. One line is printed, as no other level was entered.
  for (const char* path : {"/", ".", ".."}) {
    SCOPED_TRACE(path);
    std::string out =
        test::Capture_Stdout([&] { EXPECT_THROW(Make_Directory_With_Parents(path), Use_Error); });
    EXPECT_EQ(out, std::string("Exception in Make_Directory_With_Parents, Path=") + path + "\n");
  }
}

TEST(Misc, Exception_Text_Names_Kind_And_Message) {
  EXPECT_EQ(Exception_Text(Program_Error("Bad (ERR001)")), "PROGRAM_ERROR: Bad (ERR001)\n");
  EXPECT_EQ(Exception_Text(Range_Error("r")), "RANGE_ERROR: r\n");
  EXPECT_EQ(Exception_Text(Invalid_Date_Error("d")), "TIME_ERROR: d\n");
  EXPECT_EQ(Exception_Text(std::bad_alloc()), "STORAGE_ERROR: std::bad_alloc\n");
  // A standard exception without a name of its own here falls back to EXCEPTION.
  EXPECT_EQ(Exception_Text(std::runtime_error("plain")), "EXCEPTION: plain\n");
  try {
    throw Name_Error("n");
  } catch (...) {
    EXPECT_EQ(Exception_Text(std::current_exception()), "NAME_ERROR: n\n");
  }
  // Something thrown that is no exception object has no message to show, so the kind stands alone,
  // without a colon.
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(Exception_Text(std::current_exception()), "UNKNOWN_EXCEPTION\n");
  }
}

// Only the blank itself is removed; a tab stays, and so do blanks inside the text.
TEST(Misc, Trim_Removes_Blanks_Only) {
  struct Case {
    std::string in, left, right, both;
  } cases[] = {
      {"   ", "", "", ""}, {" a b ", "a b ", " a b", "a b"}, {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
      {"", "", "", ""},    {"  x", "x", "  x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Trim_Left(c.in), c.left);
    EXPECT_EQ(Trim_Right(c.in), c.right);
    EXPECT_EQ(Trim(c.in), c.both);
  }
}

TEST(Misc, Case_Maps_Are_Latin1_Byte_Maps) {
  // The characters @, [, ` and { are the direct neighbours of A to Z and a to z, so a range that
  // is one too wide would show here.
  EXPECT_EQ(To_Lower("AbZ09@[`"), "abz09@[`");
  EXPECT_EQ(To_Upper("abz09@[`{"), "ABZ09@[`{");
  // 0xC0..0xD6 and 0xD8..0xDE map down by 0x20; 0xD7 and 0xDF stay.
  EXPECT_EQ(To_Lower("\xC0\xD6\xD7\xD8\xDE\xDF"), "\xE0\xF6\xD7\xF8\xFE\xDF");
  // 0xE0..0xF6 and 0xF8..0xFE map up by 0x20; 0xF7, 0xFF and 0xDF stay.
  EXPECT_EQ(To_Upper("\xE0\xF6\xF7\xF8\xFE\xFF\xDF"), "\xC0\xD6\xF7\xD8\xDE\xFF\xDF");
  // A UTF-8 text is changed byte by byte: é (C3 A9) lower-cases to E3 A9.
  EXPECT_EQ(To_Lower("\xC3\xA9"), "\xE3\xA9");
}

// The third argument chooses the side: true fills on the left, false on the right. A text longer
// than the width comes back whole, and a width of 0 is refused.
TEST(Misc, Pad_Fills_But_Never_Cuts) {
  EXPECT_EQ(Pad("7", 3, true, '0'), "007");
  EXPECT_EQ(Pad("1234", 3, true, '0'), "1234");
  EXPECT_EQ(Pad("ab", 4, false, '.'), "ab..");
  EXPECT_EQ(Pad("", 2, true, ' '), "  ");
  EXPECT_THROW(Pad("x", 0, true, '0'), Range_Error);
}

TEST(Misc, Character_Filters) {
  // A blank becomes an underscore, while parentheses, slashes, tabs and bytes beyond ASCII are
  // dropped and dots stay. The result can be empty, as the third case shows.
  EXPECT_EQ(Sanitise_Filename("my file (1).txt"), "my_file_1.txt");
  EXPECT_EQ(Sanitise_Filename("../etc/pass\xC3\xA9wd"), "..etcpasswd");
  EXPECT_EQ(Sanitise_Filename("\t/"), "");
  EXPECT_EQ(Keep_Characters("a1b2-3", "0123456789"), "123");
  // Both filters compare exact characters, so a small letter in the set does not touch its
  // capital.
  EXPECT_EQ(Remove_Characters("aAbB", "ab"), "AB");
  EXPECT_EQ(Keep_Characters("aAbB", ""), "");
}

}  // namespace
}  // namespace tw::misc
