/*
 * Exercises the contexts that carry request, silo, lock and message state. Contexts can share one
 * message handler through a shared pointer, and a context's destructor releases its silo lock
 * through the function stored in the lock handle, provided a silo is set. The lock tests replace
 * that function with a hook that writes to static fields, which the fixture resets before each
 * test. The last part compares the context sizes with hand-kept field lists at compile time, then
 * checks what Copy_For_Worker takes over and what it leaves out.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/errors.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw {
namespace {

// Records what the release function of a lock handle saw.
struct Hook_Log {
  // Static because the handle is given a plain function, which has nowhere to carry state of its
  // own; a test can also read the values after the context is gone.
  static inline int calls = 0;
  static inline bool saw_r_lock = false;
  static inline bool fail = false;
  static void hook(Context_Base_R& ctx) {
    ++calls;
    // Noted during the call, since in the destruction tests the context can't be asked afterwards.
    saw_r_lock = ctx.R_Lock_Held;
    if (fail) throw Lock_Error("lock file gone");
  }
};

class Lock_Handle_Test : public ::testing::Test {
 protected:
  // The fields are static and outlive a test, so leftovers from one would spoil the counts of the
  // next.
  void SetUp() override {
    Hook_Log::calls = 0;
    Hook_Log::saw_r_lock = false;
    Hook_Log::fail = false;
  }
  static Silo_Lock_Handle handle() { return Silo_Lock_Handle(&Hook_Log::hook); }
};

TEST(Context, Client_Context_Defaults_And_User_ID) {
  Client_Context_R ctx;
  EXPECT_FALSE(ctx.Message_Handler);
  EXPECT_FALSE(ctx.Silo_Set);
  EXPECT_TRUE(ctx.Silo_Root.empty());
  EXPECT_FALSE(ctx.Config_Loaded || ctx.State_Loaded || ctx.User_Info_Loaded);
  EXPECT_FALSE(ctx.R_Lock_Held || ctx.X_Lock_Held || ctx.Outer_Lock_Held);
  EXPECT_TRUE(ctx.Lock_ID.empty());
  EXPECT_EQ(ctx.User_Info, User_Data{});

  // Without a user the ID still reads as a text, so Has_User_ID is the way to tell whether one was
  // set.
  EXPECT_EQ(ctx.User_ID().str(), "unknown");
  EXPECT_FALSE(ctx.Has_User_ID());
  ctx.Set_User_ID(To_OLS("anna"));
  EXPECT_EQ(ctx.User_ID().str(), "anna");
  EXPECT_TRUE(ctx.Has_User_ID());
  EXPECT_EQ(ctx.Request.User_ID.str(), "anna");

  EXPECT_EQ(ctx.CSRF_Token(), "");
  EXPECT_FALSE(ctx.Has_CSRF_Token());
  ctx.Set_CSRF_Token("tok123");
  EXPECT_EQ(ctx.CSRF_Token(), "tok123");
  EXPECT_TRUE(ctx.Has_CSRF_Token());
}

// On a plain base context, asking whether there is a user is allowed and answers false, while
// reading or setting the ID raises a Program_Error.
TEST(Context, Base_Context_Has_No_User) {
  Context_Base_R base;
  Context_Base_R& ctx = base;
  EXPECT_FALSE(ctx.Has_User_ID());
  try {
    ctx.User_ID();
    FAIL();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "No user ID for base context (ERR489)");
  }
  try {
    ctx.Set_User_ID(To_OLS("anna"));
    FAIL();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Can't set user ID on base context (ERR488)");
  }
}

TEST(Context, Messages_With_And_Without_Handler) {
  Client_Context_R ctx;
  ctx.Message(Message_Level::ERROR, "lost");  // no handler: dropped, no failure
  ctx.Attach_New_Message_Handler();
  ASSERT_TRUE(ctx.Message_Handler);
  ctx.Message_Handler->Set_Level(Message_Level::INFORMATION);
  ctx.Message(Message_Level::WARNING, "kept");
  ctx.Message(Message_Level::DEBUG, "below threshold");
  auto messages = ctx.Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (Stored_Message{Message_Level::WARNING, "kept"}));
}

TEST(Context, Shared_Handler_Lives_Until_Last_Holder) {
  // A weak pointer tells whether the handler still exists without keeping it alive itself.
  std::weak_ptr<Message_R> watch;
  auto second = std::make_unique<Client_Context_R>();
  {
    Client_Context_R first;
    first.Attach_New_Message_Handler();
    watch = first.Message_Handler;
    second->Attach_Message_Handler_From(first);
    first.Message(Message_Level::WARNING, "from first");
  }
  ASSERT_FALSE(watch.expired());
  second->Message(Message_Level::WARNING, "from second");
  // Both contexts wrote to the one handler, so the message from first is still here after first is
  // gone.
  EXPECT_EQ(second->Message_Handler->Take_Messages().size(), 2u);
  second.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Context, Attaching_New_Handler_Drops_The_Old_One) {
  Client_Context_R ctx;
  ctx.Attach_New_Message_Handler();
  std::weak_ptr<Message_R> old = ctx.Message_Handler;
  ctx.Message(Message_Level::WARNING, "old");
  ctx.Attach_New_Message_Handler();
  EXPECT_TRUE(old.expired());
  EXPECT_TRUE(ctx.Message_Handler->Take_Messages().empty());
}

TEST(Context, Sharing_From_Context_Without_Handler_Fails) {
  Client_Context_R empty, ctx;
  ctx.Attach_New_Message_Handler();
  try {
    ctx.Attach_Message_Handler_From(empty);
    FAIL();
  } catch (const Constraint_Error& e) {
    EXPECT_STREQ(e.what(), "Can't share the message handler of a context that has none (ERR600)");
  }
  // The failed call has already let go of the handler ctx had, so a caller that catches the error
  // must attach a new one before messages are kept again.
  EXPECT_FALSE(ctx.Message_Handler);
  ctx.Attach_New_Message_Handler();
  ctx.Attach_Message_Handler_From(ctx);  // sharing with itself keeps the handler
  EXPECT_TRUE(ctx.Message_Handler);
}

TEST(Context, Copy_Silo_Info_Copies_Only_The_Silo) {
  Client_Context_R from, ctx;
  from.Silo_Set = true;
  from.Silo_Root = "/s/one";
  from.Program_Name = "twdesk";
  from.Config_Loaded = true;
  ctx.Copy_Silo_Info(from);
  EXPECT_TRUE(ctx.Silo_Set);
  EXPECT_EQ(ctx.Silo_Root, "/s/one");
  EXPECT_TRUE(ctx.Program_Name.empty());
  EXPECT_FALSE(ctx.Config_Loaded);

  // Copying from a context without a silo clears the target's silo rather than leaving the old one
  // in place.
  Client_Context_R no_silo;
  ctx.Copy_Silo_Info(no_silo);
  EXPECT_FALSE(ctx.Silo_Set);
  EXPECT_TRUE(ctx.Silo_Root.empty());
}

TEST_F(Lock_Handle_Test, Destruction_Releases_Lock_Only_With_A_Silo) {
  {
    Client_Context_R ctx;
    ctx.Silo_Lock = handle();
    // A handle and a held lock are not enough: with Silo_Set false the destructor does not call
    // the hook.
    ctx.R_Lock_Held = true;
  }
  EXPECT_EQ(Hook_Log::calls, 0);
  {
    Client_Context_R ctx;
    ctx.Silo_Lock = handle();
    ctx.Silo_Set = true;
    ctx.Silo_Root = "/s/one";
    ctx.R_Lock_Held = true;
  }
  EXPECT_EQ(Hook_Log::calls, 1);
  EXPECT_TRUE(Hook_Log::saw_r_lock);
}

TEST_F(Lock_Handle_Test, Failure_While_Finalizing_Goes_To_Standard_Error) {
  Hook_Log::fail = true;
  std::weak_ptr<Message_R> watch;
  testing::internal::CaptureStderr();
  {
    Context_Base_R ctx;
    ctx.Silo_Lock = handle();
    ctx.Silo_Set = true;
    ctx.Attach_New_Message_Handler();
    watch = ctx.Message_Handler;
  }
  std::string err = testing::internal::GetCapturedStderr();
  // rfind with start 0 can match at the beginning only, so this checks the prefix; the text of the
  // thrown error comes somewhere after it.
  EXPECT_EQ(err.rfind("Exception while finalizing context (ERR365): ", 0), 0u) << err;
  EXPECT_NE(err.find("lock file gone"), std::string::npos) << err;
  EXPECT_EQ(Hook_Log::calls, 1);
}

TEST_F(Lock_Handle_Test, Moving_Passes_The_Duty_To_Release) {
  Client_Context_R ctx;
  ctx.Silo_Set = true;
  ctx.Silo_Lock = handle();
  // The move leaves ctx with an empty handle, so neither its Release nor its destructor calls the
  // hook.
  Silo_Lock_Handle taken = std::move(ctx.Silo_Lock);
  EXPECT_FALSE(ctx.Silo_Lock);
  ctx.Silo_Lock.Release(ctx);  // empty: nothing happens
  EXPECT_EQ(Hook_Log::calls, 0);
  ASSERT_TRUE(taken);
  taken.Release(ctx);
  taken.Release(ctx);  // the handle stays usable
  EXPECT_EQ(Hook_Log::calls, 2);
}

// The fields of the contexts in declaration order, for the size check of
// Copy_For_Worker below (the vtable pointer first).
struct Base_Fields {
  void* vtable;
  Message_Handler handler;
  bool r_lock, x_lock, outer_lock;
  Silo_Lock_Handle lock;
  User_Data user_info;
  bool user_info_loaded, silo_set;
  UBS silo_root;
  Silo_Config config;
  std::int64_t tickets_issued, previous_number;
  bool config_loaded, state_loaded;
  UBS program_name, lock_id;
  Search_Cache_Handle search_cache;
};
// Inherits as the client context does, so that the compiler places the added fields after the base
// part in the same way.
struct Client_Fields : Base_Fields {
  Operation_Request request;
  Operation_Response response;
  Pending_History_Vectors pending_history;
};

// A field added to a context changes its size and fails this check: decide
// whether a worker needs it, copy it in Copy_For_Worker (or say there why
// not), add it to the test below and to the field lists above. (A small
// field that fits into existing padding escapes the size check; the test
// below names every field.)
static_assert(sizeof(Base_Fields) == sizeof(Context_Base_R));
static_assert(sizeof(Client_Fields) == sizeof(Client_Context_R));

TEST(Context, Copy_For_Worker_Copies_What_A_Worker_Reads_And_No_Lock) {
  Client_Context_R from;
  // The fields set here get values other than their defaults, so one that is lost in the copy, or
  // copied by mistake, shows up below.
  from.Attach_New_Message_Handler();
  from.R_Lock_Held = from.X_Lock_Held = from.Outer_Lock_Held = true;
  from.Silo_Lock = Silo_Lock_Handle(&Hook_Log::hook);
  from.User_Info = {"/s/one", {"/s/one", "/s/two"}};
  from.User_Info_Loaded = true;
  from.Silo_Set = true;
  from.Silo_Root = "/s/one";
  from.Config.cache_calc_modulus = 23;
  from.Config.acl.Debug = true;
  from.Tickets_Issued = 41;
  from.Previous_Ticket_Number = 40;
  from.Config_Loaded = from.State_Loaded = true;
  from.Program_Name = "TWCLI";
  from.Lock_ID = "TWCLI __ anna __ host __ 7 __ ABC";
  from.Search_Cache = std::make_shared<search_cache::Cache_T>();
  from.Set_User_ID(To_OLS("anna"));
  from.Request.Search_Key = "g=hot";
  from.Request.Skip_Cache_Check = true;
  from.Response.Invalid_Count = 3;
  from.Pending_History.push_back({To_TNS("A1"), Change_Type::TAG_CHANGE, To_OLS("anna"), {}, 0});

  Client_Context_R to;
  Copy_For_Worker(to, from);
  // This compares pointers: the worker writes to the same handler, not to a copy of it.
  EXPECT_EQ(to.Message_Handler, from.Message_Handler);
  EXPECT_EQ(to.User_Info, from.User_Info);
  EXPECT_TRUE(to.User_Info_Loaded);
  EXPECT_TRUE(to.Silo_Set);
  EXPECT_EQ(to.Silo_Root, "/s/one");
  EXPECT_EQ(to.Config, from.Config);
  EXPECT_EQ(to.Tickets_Issued, 41);
  EXPECT_EQ(to.Previous_Ticket_Number, 40);
  EXPECT_TRUE(to.Config_Loaded && to.State_Loaded);
  EXPECT_EQ(to.Program_Name, "TWCLI");
  EXPECT_EQ(to.Search_Cache, from.Search_Cache);
  EXPECT_EQ(to.User_ID().str(), "anna");
  EXPECT_EQ(to.Request.Search_Key, "g=hot");
  EXPECT_TRUE(to.Request.Skip_Cache_Check);
  // Left out: the worker holds no lock and starts its own response.
  EXPECT_FALSE(to.R_Lock_Held || to.X_Lock_Held || to.Outer_Lock_Held);
  // Silo_Set is copied, so with a handle as well the worker's destructor would release a lock that
  // belongs to the other context.
  EXPECT_FALSE(to.Silo_Lock);
  EXPECT_EQ(to.Lock_ID, "");
  EXPECT_EQ(to.Response.Invalid_Count, 0);
  EXPECT_TRUE(to.Pending_History.empty());
  from.Silo_Set = false;  // nothing to release through the test's hook
}

}  // namespace
}  // namespace tw
