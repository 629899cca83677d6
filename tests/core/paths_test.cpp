/*
 * Fixes the file layout of a silo as plain strings. Join is tested first, with its rules for
 * slashes, extensions and bad names, and then the helpers that return the meta, data, ticket and
 * log paths.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw {
namespace {

using namespace paths;

TEST(Paths, Join_Rule) {
  // A slash is added only after a non-empty dir that lacks one, so "a//" keeps both of its own. A
  // dot appears only with a non-empty ext.
  struct Case {
    std::string dir, name, ext, out;
  } cases[] = {
      {"/home/alice", ".tidewell", "", "/home/alice/.tidewell"},
      {"/home/alice/", ".tidewell", "", "/home/alice/.tidewell"},
      {"", "x", "json", "x.json"},
      {"/", "x", "", "/x"},
      {"rel/dir", "a b", "txt", "rel/dir/a b.txt"},
      {"a//", "b", "", "a//b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Join(c.dir, c.name, c.ext), c.out);
  }
  for (std::string bad : {"", "a/b", "/"}) {
    SCOPED_TRACE(bad);
    try {
      Join("/d", bad);
      // Reached only when Join accepts the bad name, which must count as a failure.
      ADD_FAILURE();
    } catch (const Name_Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid simple name \xE2\x80\x9C" + bad + "\xE2\x80\x9D for a path (ERR613)");
    }
  }
}

TEST(Paths, Silo_Layout) {
  // Given in lower case, yet the expected file names carry ABC12.
  TNS n = To_TNS("abc12");
  // Meta_File appends .json while Meta_Path takes the name as it is. Tickets and history get .json
  // too, but an attachments path has no extension.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Meta_Dir("/srv/silo"), "/srv/silo/meta"},
      {Meta_File("/srv/silo", "config"), "/srv/silo/meta/config.json"},
      {Meta_File("/srv/silo/", "state"), "/srv/silo/meta/state.json"},
      {Meta_Path("/srv/silo", "readonly"), "/srv/silo/meta/readonly"},
      {Meta_Path("/srv/silo", "extra.css"), "/srv/silo/meta/extra.css"},
      {Data_Dir("s"), "s/data"},
      {Data_Kind_Dir("s", Data_Kind::HISTORY_DATA), "s/data/history"},
      {Ticket_File("R", Data_Kind::TICKETS_DATA, n), "R/data/tickets/ABC12.json"},
      {Ticket_File("R", Data_Kind::HISTORY_DATA, n), "R/data/history/ABC12.json"},
      {Ticket_File("R", Data_Kind::ATTACHMENTS_DATA, n), "R/data/attachments/ABC12"},
      {Log_Dir("/srv/silo"), "/srv/silo/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_THROW(Meta_File("/s", "a/b"), Name_Error);
}

}  // namespace
}  // namespace tw
