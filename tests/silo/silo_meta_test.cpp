/*
 * Tests how a context gets its silo configuration. Read leaves a context that is already loaded
 * alone; otherwise one without a lock is served from the cache when that holds the same silo, and
 * failing that reads the files under meta with a reader lock of its own and refreshes the cache. A
 * context that already holds a lock goes to the files and keeps its lock. The cache is shared
 * between contexts, so tests empty it where a stale entry could hide a file read. The last test
 * covers creation rule lookup, which needs no silo.
 */
#include "silo/silo_meta.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "silo/lock/inner_lock_states.hpp"
#include "support/capture_output.hpp"
#include "support/temp_silo.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using silo_meta::Read;

// The extra text is placed right after the last member, so a non-empty one must start with its own
// comma. The prefix goes in unescaped.
std::string config_text(const std::string& prefix, const std::string& extra = "") {
  return R"({"ticket_numbering": "NUMERIC", "ticket_number_prefix": ")" + prefix +
         R"(", "starting_ticket_number": 1, "minimum_ticket_width": 4,
  "ticket_number_modulus": 0, "ticket_number_increment": 0, "ticket_number_multiplier": 0,
  "ticket_pattern": "AANANA", "ticket_bit_length": 22)" +
         extra + "}";
}

// A temporary silo with a valid config.json (prefix "A"), contexts on it and
// an empty metadata cache before and after each test.
class Silo_Meta : public ::testing::Test {
 protected:
  void SetUp() override {
    silo_meta::Invalidate_Meta_Cache();
    silo.Put("meta/config.json", config_text("A"));
  }
  void TearDown() override { silo_meta::Invalidate_Meta_Cache(); }

  // Tests ask for a new context for each read they want to observe, since Read leaves a loaded one
  // alone. An empty root means the fixture's own silo.
  std::unique_ptr<Client_Context_R> context(const std::string& root = "") {
    auto ctx = std::make_unique<Client_Context_R>();
    ctx->Silo_Set = true;
    ctx->Silo_Root = root.empty() ? silo.Root() : root;
    ctx->Attach_New_Message_Handler();
    return ctx;
  }
  // No file counts as no lock. Otherwise the file is parsed and compared with a default state, so
  // an entry that Read failed to remove shows up, while a file that merely stays behind is
  // accepted.
  bool Lock_State_Empty() const {
    if (!silo.Exists("meta/lock_state")) return true;
    std::istringstream in(silo.Read("meta/lock_state"));
    inner_lock_states::Inner_Lock_State state;
    inner_lock_states::Read_Lock_State_File(in, state);
    return state == inner_lock_states::Inner_Lock_State{};
  }

  testing::Env_Guard user_{"USER", "metareader"};
  test::Temp_Silo silo;
};

TEST_F(Silo_Meta, Reads_The_Files_Under_A_Reader_Lock_Of_Its_Own) {
  auto ctx = context();
  std::string out = test::Capture_Stdout([&] { Read(*ctx); });
  EXPECT_TRUE(ctx->Config_Loaded);
  EXPECT_EQ(ctx->Config.ticket_number_prefix, "A");
  EXPECT_FALSE(ctx->R_Lock_Held);
  EXPECT_TRUE(Lock_State_Empty());
  EXPECT_NE(out.find("INFO Loaded silo configuration"), std::string::npos) << out;
  EXPECT_TRUE(ctx->Message_Handler->Take_Messages().empty());  // console only
}

TEST_F(Silo_Meta, Without_A_Silo_Nothing_Happens) {
  Client_Context_R ctx;
  try {
    Read(ctx);
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Current silo isn't set (ERR186)");
  }
  EXPECT_FALSE(ctx.Config_Loaded);
}

TEST_F(Silo_Meta, Second_Read_Of_A_Context_Does_Nothing) {
  auto ctx = context();
  Read(*ctx);
  silo.Put("meta/config.json", config_text("B"));
  // The file now says "B" and the cache is empty, so the "A" below can only be what the context
  // already held.
  silo_meta::Invalidate_Meta_Cache();
  Read(*ctx);
  EXPECT_EQ(ctx->Config.ticket_number_prefix, "A");
}

TEST_F(Silo_Meta, Valid_Cache_Serves_Without_Files_Until_Invalidated) {
  Read(*context());
  fs::remove(silo.Path("meta/config.json"));
  fs::remove(silo.Path("meta/lock_state"));  // so that any lock taken shows
  auto served = context();
  std::string out = test::Capture_Stdout([&] { Read(*served); });
  EXPECT_TRUE(served->Config_Loaded);
  EXPECT_EQ(served->Config.ticket_number_prefix, "A");
  EXPECT_TRUE(out.empty()) << out;  // nothing was read
  EXPECT_FALSE(silo.Exists("meta/lock_state"));

  silo_meta::Invalidate_Meta_Cache();
  auto after = context();
  // The file is missing and the cache can't stand in. The reader lock taken for the attempt must
  // be given back although the read threw.
  EXPECT_THROW(Read(*after), Name_Error);
  EXPECT_FALSE(after->Config_Loaded);
  EXPECT_FALSE(after->R_Lock_Held);
  EXPECT_TRUE(Lock_State_Empty());
  silo.Put("meta/config.json", "{ broken");
  // The same context can try again, because a failed read leaves Config_Loaded false. The
  // different exception type shows that the file was really opened this time.
  EXPECT_THROW(Read(*after), JSON_Parse_Error);
  EXPECT_FALSE(after->Config_Loaded);
}

TEST_F(Silo_Meta, Cache_Serves_Only_Contexts_Of_Its_Silo) {
  test::Temp_Silo other;
  other.Put("meta/config.json", config_text("OTHER"));
  Read(*context());
  auto ctx = context(other.Root());
  Read(*ctx);
  EXPECT_EQ(ctx->Config.ticket_number_prefix, "OTHER");
  // The cache now belongs to the other silo; this silo's contexts read files.
  silo.Put("meta/config.json", config_text("B"));
  // Had the cache kept an entry for each silo, the old "A" would be served here instead of "B".
  auto again = context();
  Read(*again);
  EXPECT_EQ(again->Config.ticket_number_prefix, "B");
}

TEST_F(Silo_Meta, Lock_Holder_Reads_Files_And_Refreshes_The_Cache) {
  Read(*context());
  silo.Put("meta/config.json", config_text("B"));
  // The prefix differs in each round, "R" then "X", so a value left over from before can't satisfy
  // the checks.
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    silo.Put("meta/config.json", config_text(exclusive ? "X" : "R"));
    auto holder = context();
    (exclusive ? holder->X_Lock_Held : holder->R_Lock_Held) = true;
    Read(*holder);
    EXPECT_EQ(holder->Config.ticket_number_prefix, exclusive ? "X" : "R");
    EXPECT_TRUE(exclusive ? holder->X_Lock_Held : holder->R_Lock_Held);  // the lock stays
    // This context has no lock, so it takes the cached copy: the holder's read must have replaced
    // the old entry.
    auto served = context();
    Read(*served);
    EXPECT_EQ(served->Config.ticket_number_prefix, exclusive ? "X" : "R");
    holder->R_Lock_Held = holder->X_Lock_Held = false;
  }
  // A failure keeps the caller's lock and leaves the cache as it was.
  silo.Put("meta/config.json", "[]");
  auto holder = context();
  holder->R_Lock_Held = true;
  EXPECT_ANY_THROW(Read(*holder));
  EXPECT_TRUE(holder->R_Lock_Held);
  holder->R_Lock_Held = false;
  // The file is still "[]" and would make a file read throw; "X" is what the last good round left
  // in the cache.
  auto served = context();
  Read(*served);
  EXPECT_EQ(served->Config.ticket_number_prefix, "X");
}

TEST_F(Silo_Meta, Server_Configuration) {
  struct Case {
    const char* file;     // nullptr: no serverconfig.json
    const char* failure;  // a part of what(), or nullptr
    bool use_headers = false;
    // These defaults are what a row expects when its key is absent: 104857600 is 100 * 1024 * 1024
    // and 15728640 is 15 * 1024 * 1024.
    int max_upload = 104857600;
    int max_squish = 15728640;
    int max_streamed = 256;
    int max_arriving = 1024;
  } cases[] = {
      {nullptr, nullptr},
      {"{}", nullptr},
      {R"({"use_request_headers": true})", nullptr},
      {R"({"use_request_headers": true, "authn_request_headers": []})", nullptr, true},
      {R"({"use_request_headers": false})", nullptr},
      {R"({"max_upload_size": 1, "max_squish_attachments_cache": 2147483647, "x": 1})", nullptr,
       false, 1, 2147483647},
      {R"({"max_upload_size": 0})", "0"},
      {R"({"max_upload_size": -3})", "-3"},
      {R"({"max_squish_attachments_cache": 2147483648})", "2147483648"},
      {R"({"max_streamed_answers_mib": 64})", nullptr, false, 104857600, 15728640, 64},
      {R"({"max_streamed_answers_mib": 0})", "0"},
      {R"({"max_arriving_bodies_mib": 8})", nullptr, false, 104857600, 15728640, 256, 8},
      {R"({"max_arriving_bodies_mib": -1})", "-1"},
      {R"({"ex_auth_tokens": [1]})", "JSON_To_UBS_Vector has exception (ERR353), "},
      {R"({"authn_request_headers": [true]})", "(ERR353)"},
      {R"({"use_request_headers": "yes"})", "boolean"},
      {"{", "<data>"},
  };
  // Some rows probe the ends of the allowed range: 1 and 2147483647, the largest 32-bit int, are
  // accepted, while 0 and 2147483648 are refused with the value in the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // A round that succeeds fills the cache, and the next would then be served from it without its
    // file being looked at.
    silo_meta::Invalidate_Meta_Cache();
    if (c.file) {
      silo.Put("meta/serverconfig.json", c.file);
    } else {
      fs::remove(silo.Path("meta/serverconfig.json"));
    }
    auto ctx = context();
    // This row has no failure text, so it has to be caught here, before the success checks. The
    // row after it in the table passes with an empty authn_request_headers list: the key must be
    // present, but its list may be empty.
    if (std::string(c.file ? c.file : "") == R"({"use_request_headers": true})") {
      try {
        Read(*ctx);
        ADD_FAILURE();
      } catch (const Program_Error& e) {
        EXPECT_EQ(e.what(),
                  "use_request_headers is set to true, but authn_request_headers isn't set "
                  "(ERR443); in the server configuration file “" +
                      silo.Path("meta/serverconfig.json") + "”");
      }
      EXPECT_FALSE(ctx->Config_Loaded);
      continue;
    }
    if (c.failure) {
      try {
        Read(*ctx);
        ADD_FAILURE();
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
      }
      EXPECT_FALSE(ctx->Config_Loaded);
      EXPECT_TRUE(Lock_State_Empty());
      continue;
    }
    Read(*ctx);
    EXPECT_EQ(ctx->Config.use_request_headers, c.use_headers);
    EXPECT_EQ(ctx->Config.max_upload_size, c.max_upload);
    EXPECT_EQ(ctx->Config.max_squish_attachments_cache, c.max_squish);
    EXPECT_EQ(ctx->Config.max_streamed_answers_mib, c.max_streamed);
    EXPECT_EQ(ctx->Config.max_arriving_bodies_mib, c.max_arriving);
  }
  // A link that leads nowhere is there, and unreadable: the read fails.
  silo_meta::Invalidate_Meta_Cache();
  fs::remove(silo.Path("meta/serverconfig.json"));
  // No entry at all means defaults, as in the first row; an entry that can't be opened must not be
  // mistaken for that.
  fs::create_symlink(silo.Path("meta/nowhere"), silo.Path("meta/serverconfig.json"));
  EXPECT_THROW(Read(*context()), Name_Error);
  fs::remove(silo.Path("meta/serverconfig.json"));

  silo_meta::Invalidate_Meta_Cache();
  // The spaces in " tok " must survive: tokens are kept as written, not trimmed.
  silo.Put("meta/serverconfig.json",
           R"({"ex_auth_tokens": [" tok "], "use_request_headers": true,
               "authn_request_headers": ["a", "b"]})");
  auto ctx = context();
  Read(*ctx);
  EXPECT_EQ(ctx->Config.ex_auth_tokens, (UBS_Vectors{" tok "}));
  EXPECT_EQ(ctx->Config.authn_request_headers, (UBS_Vectors{"a", "b"}));
}

TEST_F(Silo_Meta, Read_Only_Marker_Of_Any_Kind_Is_Honoured) {
  const std::string marker = silo.Path("meta/readonly");
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"file", [&] { silo.Put("meta/readonly", ""); }},
      {"directory", [&] { fs::create_directory(marker); }},
      {"dangling link", [&] { fs::create_symlink(silo.Path("meta/nowhere"), marker); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    silo_meta::Invalidate_Meta_Cache();
    fs::remove_all(marker);
    c.make();
    auto ctx = context();
    Read(*ctx);
    EXPECT_TRUE(ctx->Config.Read_Only);
    EXPECT_EQ(ctx->Message_Handler->Take_Messages(),
              (MM_Vectors{{Message_Level::INFORMATION, "This silo is read-only. (WRN293)"}}));
    auto served = context();  // from the cache, flag included
    Read(*served);
    EXPECT_TRUE(served->Config.Read_Only);
  }
  fs::remove_all(marker);
  silo_meta::Invalidate_Meta_Cache();
  auto ctx = context();
  Read(*ctx);
  EXPECT_FALSE(ctx->Config.Read_Only);
}

TEST_F(Silo_Meta, Ticket_Access_Selectors_Are_Parsed_And_Cached) {
  silo.Put("meta/config.json",
           config_text("A", R"(, "acl_ticket": [{"selector": "t:printer", "decision": "l"},
                                                {"selector": "p=owner:=${userid}",
                                                 "decision": "lr"}])"));
  auto ctx = context();
  Read(*ctx);
  auto served = context();
  Read(*served);
  // The first context parsed the selectors from the file, the second got them from the cache, so
  // the parsed form has to be copied along with the text.
  for (Client_Context_R* c : {ctx.get(), served.get()}) {
    ASSERT_EQ(c->Config.acl.Ticket_Stanzas.size(), 2u);
    for (const ACL_TICKET& stanza : c->Config.acl.Ticket_Stanzas) {
      EXPECT_TRUE(stanza.Selector_Parsed);
      EXPECT_FALSE(stanza.Parsed_Selector.Spec.empty());
    }
  }
}

TEST_F(Silo_Meta, Bad_Ticket_Access_Selector_Fails_With_ERR361) {
  silo.Put("meta/config.json",
           config_text("A", R"(, "acl_ticket": [{"selector": "q:what", "decision": "l"}])"));
  auto ctx = context();
  try {
    Read(*ctx);
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Silo_Meta.Read has exception while parsing search selector (ERR361), "))
        << e.what();
  }
  EXPECT_FALSE(ctx->Config_Loaded);
  EXPECT_TRUE(Lock_State_Empty());
  auto next = context();  // nothing was cached
  EXPECT_THROW(Read(*next), Program_Error);
}

TEST_F(Silo_Meta, Update_And_Fetch_Follow_The_Loaded_Flag) {
  auto ctx = context();
  ctx->Config.ticket_number_prefix = "not loaded";
  silo_meta::Update_Meta_Cache(*ctx);
  auto probe = context();
  // The prefix was changed but Config_Loaded is unset, so the update above had to be ignored and
  // the cache is still empty.
  EXPECT_FALSE(silo_meta::Fetch_Meta_Cache(*probe));
  EXPECT_FALSE(probe->Config_Loaded);
  ctx->Config_Loaded = true;
  silo_meta::Update_Meta_Cache(*ctx);
  ctx->Config.ticket_number_prefix = "changed after";  // the cache holds a copy
  EXPECT_TRUE(silo_meta::Fetch_Meta_Cache(*probe));
  EXPECT_TRUE(probe->Config_Loaded);
  EXPECT_EQ(probe->Config.ticket_number_prefix, "not loaded");
}

TEST(Silo_Meta_Crules, Find_Crule_By_Name) {
  Silo_Config config = Default_Silo_Config();
  Creation_Rule rule;
  for (const char* name : {"norule", "NORULE", "NoRule"}) {
    SCOPED_TRACE(name);
    // Clearing the result keeps a match from an earlier round from standing in for a lookup that
    // wrote nothing.
    rule = {};
    ASSERT_TRUE(silo_meta::Find_Crule(config, To_OLS(name), rule));
    EXPECT_EQ(rule, config.crules[0]);
    EXPECT_EQ(rule.DESCRIPTION.str(), "Empty rule");
  }
  rule.DESCRIPTION = To_OLS("untouched");
  EXPECT_FALSE(silo_meta::Find_Crule(config, To_OLS("bug"), rule));
  EXPECT_EQ(rule.DESCRIPTION.str(), "untouched");

  config.crules.push_back({To_OLS("Bug"), To_OLS("first"), {}, {}, {}});
  config.crules.push_back({To_OLS("bug"), To_OLS("second"), {}, {}, {}});
  // Names compare without regard to case, so "BUG" matches both new rules; the one listed first
  // wins.
  ASSERT_TRUE(silo_meta::Find_Crule(config, To_OLS("BUG"), rule));
  EXPECT_EQ(rule.DESCRIPTION.str(), "first");
  config.crules.clear();
  // "norule" has no special standing: it is found above because the default list contains it, and
  // is gone once the list is cleared.
  EXPECT_FALSE(silo_meta::Find_Crule(config, To_OLS("norule"), rule));
}

}  // namespace
}  // namespace tw
