/*
 * Checks the file meta/cachepending, where Record_Pending_Change appends a ticket's number as a
 * line before the ticket is changed. Read_Pending gives the numbers as a set, and Remove_Pending
 * takes numbers out and deletes the file once none is left. Notes are written only under the
 * exclusive lock, which the fixture marks as held.
 */
#include "selection/cache/pending_changes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "support/failing_file_system.hpp"
#include "support/temp_silo.hpp"

namespace tw::search_cache {
namespace {

class Pending_Changes : public ::testing::Test {
 protected:
  Pending_Changes() { silo.ctx.X_Lock_Held = true; }
  void note(const std::string& number) { Record_Pending_Change(silo.ctx, To_TNS(number)); }
  std::string content() const {
    return silo.Exists("meta/cachepending") ? silo.Read("meta/cachepending") : "<none>";
  }
  TNS_Sets listed() const {
    File_Stamp stamp;
    return Read_Pending(silo.Path("meta/cachepending"), stamp);
  }

  test::Temp_Silo silo;
};

TEST_F(Pending_Changes, NotesAreLinesReadOnceEachAndRemovedByNumber) {
  EXPECT_TRUE(listed().empty());
  note("0001");
  note("0002");
  note("0001");
  EXPECT_EQ(content(), "0001\n0002\n0001\n");
  // A line cut short by a killed process is ended before the next note.
  silo.Put("meta/cachepending", content() + "00");
  note("0003");
  EXPECT_EQ(content(), "0001\n0002\n0001\n00\n0003\n");
  silo.Put("meta/cachepending", content() + "\nnot a number\n\n");
  // The cut line "00" now counts as a number of its own, repeated numbers merge, and blank lines
  // and "not a number" are passed over.
  EXPECT_EQ(listed(), (TNS_Sets{To_TNS("00"), To_TNS("0001"), To_TNS("0002"), To_TNS("0003")}));

  const std::string path = silo.Path("meta/cachepending");
  // Removing "0001" takes out both of its lines, and the lines that are no numbers go as well.
  EXPECT_TRUE(Remove_Pending(path, {To_TNS("0001"), To_TNS("00")}).Exists);
  EXPECT_EQ(content(), "0002\n0003\n");
  EXPECT_FALSE(Remove_Pending(path, {To_TNS("0002"), To_TNS("0003")}).Exists);
  EXPECT_EQ(content(), "<none>");
  EXPECT_FALSE(Remove_Pending(path, {To_TNS("0002")}).Exists);
}

TEST_F(Pending_Changes, NoNoteWithoutTheExclusiveLock) {
  silo.ctx.X_Lock_Held = false;
  silo.ctx.R_Lock_Held = true;
  note("0001");
  EXPECT_EQ(content(), "<none>");
}

// The note comes before the change: when it cannot be written whole, the
// change is refused and the file keeps what it had.
TEST_F(Pending_Changes, ANoteThatCannotBeWrittenRefusesTheChange) {
  note("0001");
  // A failed FSYNC comes after the line was written, so the unchanged content checked below shows
  // that the new line was taken back.
  for (const auto kind : {file_system::Call_Kind::OPEN_APPEND, file_system::Call_Kind::WRITE,
                          file_system::Call_Kind::FSYNC}) {
    SCOPED_TRACE(file_system::Call_Kind_Texts[static_cast<int>(kind)]);
    test::Failing_File_System failing(silo.Root());
    failing.Fail(1, ENOSPC, kind);
    try {
      note("0002");
      ADD_FAILURE() << "no failure";
    } catch (const Use_Error& e) {
      // rfind from position 0 can match only at the start, so this checks how the message begins.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot note the change of ticket “0002” in “" +
                                                silo.Path("meta/cachepending") +
                                                "”, so the ticket is left unchanged: ",
                                            0),
                0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("No space left on device (ERR972)"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(content(), "0001\n");
  }
}

}  // namespace
}  // namespace tw::search_cache
