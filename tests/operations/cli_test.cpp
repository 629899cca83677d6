/*
 * Checks how the words of a command line become an Operation_Request. Most tests hand words to
 * Parse_Words, which runs Parse on a fresh context and returns the request, the messages and the
 * message level. Option words come first, then the command word, then the arguments that the
 * operation takes in a fixed order. Bad input shows up in one of two ways: a stored message with
 * the operation set to HELP or NO_OP, or an exception that leaves Parse. The rest covers the table
 * of command words and the step from argv to words.
 */
#include "operations/cli.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.hpp"
#include "operations/operation_table.hpp"

namespace tw::cli {
namespace {

// Holds copies of what Parse left in the context, which itself ends with Parse_Words.
struct Parsed {
  Operation_Request request;
  MM_Vectors messages;
  Message_Level level;
};

Parsed Parse_Words(const UBS_Vectors& words, bool admin = false) {
  Client_Context_R ctx;
  ctx.Attach_New_Message_Handler();
  // At DEBUG no message is held back by the threshold. It also gives the tests a known starting
  // level: if WARNING comes back, a quiet option has changed it.
  ctx.Message_Handler->Set_Level(Message_Level::DEBUG);
  Parse(ctx, words, admin);
  return {ctx.Request, ctx.Message_Handler->Take_Messages(), ctx.Message_Handler->Level()};
}

// Messages are compared as a whole, level and text, so a change of wording or severity in the
// parser has to be made here too.
const Stored_Message k_err106{Message_Level::ERROR, "No recognised command given. (ERR106)"};
const Stored_Message k_err107{Message_Level::ERROR, "Couldn't determine required status (ERR107)"};
const Stored_Message k_err108{Message_Level::ERROR,
                              "Expected a file or entry number (depending on command) (ERR108)"};
const Stored_Message k_err109{Message_Level::ERROR,
                              "Too few arguments given for this operation (ERR109)"};
const Stored_Message k_err477{Message_Level::ERROR,
                              "Admin operation requested, but not via TWwarden (ERR477)"};
const Stored_Message k_left_over{Message_Level::WARNING, "Not using all arguments given."};

// The brackets keep empty words visible in a trace: “ss” followed by an empty word gives “[ss][]”.
std::string Joined(const UBS_Vectors& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

// Each case lists the messages in the order they are sent. Arguments are read first, then words
// left over are reported, and the admin refusal comes last, as “buildcache x” without admin rights
// shows.
TEST(Cli, Messages_Of_Bad_Command_Lines) {
  struct Case {
    UBS_Vectors words;
    bool admin;
    Operation op;
    MM_Vectors messages;
  };
  // An unknown command turns into HELP, a bad or missing argument into NO_OP. The status word “d”
  // is refused because deferred, done and duplicate all start with it. “merged” is a good status
  // word but needs the number of another ticket, so it fails for a missing word instead.
  // 2147483648 is one more than a signed 32-bit number can hold.
  const Case cases[] = {
      {{}, false, Operation::HELP, {k_err106}},
      {{"frobnicate"}, false, Operation::HELP, {k_err106}},
      {{"frobnicate", "x", "y"}, false, Operation::HELP, {k_err106, k_left_over}},
      {{"movefile"}, false, Operation::HELP, {k_err106}},
      {{"noop"}, false, Operation::HELP, {k_err106}},
      {{"no_op"}, false, Operation::HELP, {k_err106}},
      {{""}, false, Operation::HELP, {k_err106}},
      {{"--"}, false, Operation::HELP, {k_err106}},
      // Status words.
      {{"ss", "12", "d"}, false, Operation::NO_OP, {k_err107}},
      {{"ss", "12", ""}, false, Operation::NO_OP, {k_err107}},
      {{"ss", "12", "xyz", "extra"}, false, Operation::NO_OP, {k_err107, k_left_over}},
      {{"ss", "12", "merged"}, false, Operation::NO_OP, {k_err109}},
      {{"ss", "12"}, false, Operation::NO_OP, {k_err109}},
      // File and entry numbers.
      {{"rf", "12", "abc"}, false, Operation::NO_OP, {k_err108}},
      {{"rf", "12", "0"}, false, Operation::NO_OP, {k_err108}},
      {{"re", "12", "-3"}, false, Operation::NO_OP, {k_err108}},
      {{"rf", "12", ""}, false, Operation::NO_OP, {k_err108}},
      {{"rf", "12", "   "}, false, Operation::NO_OP, {k_err108}},
      {{"rf", "12", "2147483648"}, false, Operation::NO_OP, {k_err108}},
      {{"re", "12", "1.5"}, false, Operation::NO_OP, {k_err108}},
      {{"re", "12", "7x"}, false, Operation::NO_OP, {k_err108}},
      {{"re", "12", "+"}, false, Operation::NO_OP, {k_err108}},
      {{"rf", "12", "abc", "more"}, false, Operation::NO_OP, {k_err108, k_left_over}},
      // Missing words, one case per kind of taker.
      {{"dt"}, false, Operation::NO_OP, {k_err109}},
      {{"st", "12"}, false, Operation::NO_OP, {k_err109}},
      {{"su", "12"}, false, Operation::NO_OP, {k_err109}},
      {{"af", "12", "file.txt"}, false, Operation::NO_OP, {k_err109}},
      {{"nt", "Title"}, false, Operation::NO_OP, {k_err109}},
      {{"nt", "Title", "crule"}, false, Operation::NO_OP, {k_err109}},
      {{"it", "12", "Title", "crule"}, false, Operation::NO_OP, {k_err109}},
      {{"ap", "12", "k"}, false, Operation::NO_OP, {k_err109}},
      {{"cp", "12", "key", "old"}, false, Operation::NO_OP, {k_err109}},
      {{"ct"}, false, Operation::NO_OP, {k_err109}},
      {{"lt", "key"}, false, Operation::NO_OP, {k_err109}},
      {{"lkv", "key"}, false, Operation::NO_OP, {k_err109}},
      {{"da", "a", "b", "c"}, false, Operation::NO_OP, {k_err109}},
      {{"dc", "a", "b"}, false, Operation::NO_OP, {k_err109}},
      {{"acu", "bob"}, true, Operation::NO_OP, {k_err109}},
      {{"act", "key"}, true, Operation::NO_OP, {k_err109}},
      {{"acc", "crule"}, true, Operation::NO_OP, {k_err109}},
      {{"as"}, true, Operation::NO_OP, {k_err109}},
      // After a missing word the operation is NO_OP, so no admin refusal follows.
      {{"as"}, false, Operation::NO_OP, {k_err109}},
      // Left-over words.
      {{"dt", "12", "extra"}, false, Operation::SHOW_TICKET, {k_left_over}},
      {{"dt", "12", "quiet", "x", "y"}, false, Operation::SHOW_TICKET, {k_left_over}},
      {{"h", "me"}, false, Operation::HELP, {k_left_over}},
      // Administration operations.
      {{"as", "/srv/silo"}, false, Operation::NO_OP, {k_err477}},
      {{"ds"}, false, Operation::NO_OP, {k_err477}},
      {{"createsilo", "/x"}, false, Operation::NO_OP, {k_err477}},
      {{"dumptcachen"}, false, Operation::NO_OP, {k_err477}},
      {{"buildcache", "x"}, false, Operation::NO_OP, {k_left_over, k_err477}},
      {{"as", "/srv/silo"}, true, Operation::ADD_SILO, {}},
      {{"ds"}, true, Operation::SHOW_SILOS, {}},
      {{"acu", "bob", "12", "13"}, true, Operation::ACL_CHECK_USER_TICKETS, {}},
      // Correct lines send nothing.
      {{"showticket", "12"}, false, Operation::SHOW_TICKET, {}},
      {{"sendemail"}, false, Operation::SEND_EMAIL, {}},
      {{"lt", "", ""}, false, Operation::SELECT_TICKETS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.words) + (c.admin ? " admin" : ""));
    const Parsed p = Parse_Words(c.words, c.admin);
    EXPECT_EQ(p.request.Operation, c.op) << operations::Operation_Image(p.request.Operation);
    EXPECT_EQ(p.messages, c.messages);
    EXPECT_EQ(p.request.Via, Interface_Kind::CLI);
    // Stays false even for the cases parsed with admin set.
    EXPECT_FALSE(p.request.Admin_Allowed);
  }
}

// Two kinds of failure are thrown: option words with no command after them, and a value that is
// empty once converted. An empty word list is not among them, since it gives HELP and a message.
TEST(Cli, Failures_That_Leave_Parse) {
  struct Case {
    UBS_Vectors words;
    std::string what;
    bool too_few;  // Too_Few_Arguments, else Program_Error
  };
  // A ticket number loses its punctuation on conversion, so “--”, “!!” and “#” end up as empty as
  // a blank word does. The values of a list and the second ticket of a status change are held to
  // the same rule.
  const Case cases[] = {
      {{"quiet"}, "(ERR005)", true},
      {{"nocache", "Force-Dangerous", "QUIET"}, "(ERR005)", true},
      {{"dt", ""}, "Empty TNS type is not allowed (ERR096)", false},
      {{"ss", "--", "done"}, "Empty TNS type is not allowed (ERR096)", false},
      {{"ag", "12", "   "}, "Empty OLS type is not allowed (ERR097)", false},
      {{"nt", "Title", "", "summary"}, "Empty OLS type is not allowed (ERR097)", false},
      {{"acu", "bob", "12", "!!"}, "Empty TNS type is not allowed (ERR096)", false},
      {{"ss", "12", "dup", "#"}, "Empty TNS type is not allowed (ERR096)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.words));
    Client_Context_R ctx;
    ctx.Attach_New_Message_Handler();
    try {
      Parse(ctx, c.words, true);
      ADD_FAILURE() << "no exception";
    } catch (const Too_Few_Arguments& e) {
      EXPECT_TRUE(c.too_few);
      EXPECT_EQ(std::string(e.what()), c.what);
    } catch (const Program_Error& e) {
      EXPECT_FALSE(c.too_few);
      EXPECT_EQ(std::string(e.what()), c.what);
    }
    // The exception is the only report; no message is stored beside it.
    EXPECT_TRUE(ctx.Message_Handler->Take_Messages().empty());
  }
}

TEST(Cli, Options_Only_Before_The_Command_Word) {
  {
    Client_Context_R ctx;
    ctx.Attach_New_Message_Handler();
    // The option is applied as it is read, before the lack of a command is noticed, so the context
    // keeps it after the exception.
    EXPECT_THROW(Parse(ctx, {"quiet"}, false), Too_Few_Arguments);
    EXPECT_TRUE(ctx.Request.Quiet);
    EXPECT_EQ(ctx.Message_Handler->Level(), Message_Level::WARNING);
  }
  {
    const Parsed p =
        Parse_Words({"--Quiet", "No_Cache", "quiet", "forcedangerous", "Set-Status", "12", "done"});
    // Option words are matched like command words, without regard to letter case, dashes or
    // underscores. Giving “quiet” twice does no harm.
    EXPECT_TRUE(p.request.Quiet && p.request.No_Cache && p.request.Force_Dangerous);
    EXPECT_EQ(p.level, Message_Level::WARNING);
    EXPECT_EQ(p.request.Operation, Operation::SET_STATUS);
    EXPECT_EQ(p.request.Number.str(), "12");
    EXPECT_EQ(p.request.Status, Status::DONE);
  }
  {
    // After the command word the same words are plain arguments. This command takes just the
    // ticket number, so both are left over, share one warning and leave the level alone.
    const Parsed p = Parse_Words({"dt", "12", "quiet", "nocache"});
    EXPECT_FALSE(p.request.Quiet || p.request.No_Cache);
    EXPECT_EQ(p.level, Message_Level::DEBUG);
    EXPECT_EQ(p.messages, MM_Vectors{k_left_over});
  }
  {
    // The quiet threshold still lets warnings through.
    const Parsed p = Parse_Words({"quiet", "dt", "12", "x"});
    EXPECT_EQ(p.messages, MM_Vectors{k_left_over});
  }
}

TEST(Cli, Command_Word_Table) {
  EXPECT_EQ(Normalise_Command_Word("--Set-Status"), "setstatus");
  EXPECT_EQ(Normalise_Command_Word("S_S"), "ss");
  EXPECT_EQ(Normalise_Command_Word("_-_"), "");
  // Bytes above 127 are lowered as Latin-1: 0xC0 becomes 0xE0 and 0xDE becomes 0xFE. 0xD7 lies
  // between them but is the multiplication sign, which has no lower case. The blank stays, since
  // only dashes and underscores are dropped.
  EXPECT_EQ(Normalise_Command_Word("A\xC0\xDE\xD7 x"), "a\xE0\xFE\xD7 x");

  // Every long name and abbreviation names its own operation, whatever the
  // letter case and the '-' and '_' in it.
  std::set<std::string_view> seen;
  for (const operations::Operation_Row& row : operations::Operation_Table()) {
    const Operation op = row.Op;
    for (std::string_view name : {row.Long_Name, row.Abbreviation}) {
      // Operations without an abbreviation, or without any word at all, have empty names here.
      if (name.empty()) continue;
      SCOPED_TRACE(std::string(name));
      // The set is shared by long names and abbreviations, so a clash between the two kinds is
      // found as well.
      EXPECT_TRUE(seen.insert(name).second) << "named twice";
      EXPECT_EQ(Operation_From_Word(name), op);
      std::string shouted = "-";
      // Turns “ss” into “-S_S_”. The sum works only for the letters a to z, so a name in the table
      // with a digit or a dash would be garbled here.
      for (char c : name) shouted += std::string(1, static_cast<char>(c - 'a' + 'A')) + "_";
      EXPECT_EQ(Operation_From_Word(Normalise_Command_Word(shouted)), op);
    }
  }
  // 37 long names and 33 abbreviations. A new command word in the table needs a new total here,
  // and a case in the list below.
  EXPECT_EQ(seen.size(), 37u + 33u);

  struct Case {
    std::string_view word;
    Operation op;
  };
  // Written out by hand because the loop above compares the table only with itself and would not
  // notice two operations with swapped names. The last four have no abbreviation and stand under
  // their long names.
  const Case abbreviations[] = {
      {"as", Operation::ADD_SILO},
      {"rs", Operation::REMOVE_SILO},
      {"sas", Operation::SET_ACTIVE_SILO},
      {"acc", Operation::ACL_CHECK_CRULE},
      {"act", Operation::ACL_CHECK_TICKETS},
      {"acu", Operation::ACL_CHECK_USER_TICKETS},
      {"ds", Operation::SHOW_SILOS},
      {"nt", Operation::NEW_TICKET},
      {"it", Operation::IMPORT_TICKET},
      {"cl", Operation::CLONE_TICKET},
      {"st", Operation::SET_TITLE},
      {"su", Operation::SET_SUMMARY},
      {"ss", Operation::SET_STATUS},
      {"ag", Operation::ADD_TAG},
      {"rg", Operation::REMOVE_TAG},
      {"ae", Operation::ADD_ENTRY},
      {"af", Operation::COPY_FILE},
      {"rf", Operation::REMOVE_FILE},
      {"dt", Operation::SHOW_TICKET},
      {"re", Operation::REMOVE_ENTRY},
      {"ap", Operation::ADD_PROPERTY},
      {"cp", Operation::CHANGE_PROPERTY},
      {"rkv", Operation::REMOVE_PROPERTY_KV},
      {"rk", Operation::REMOVE_PROPERTY_K},
      {"lt", Operation::SELECT_TICKETS},
      {"ltn", Operation::LIST_TICKET_NUMBERS},
      {"ct", Operation::COUNT_TICKETS},
      {"lg", Operation::LIST_TAGS},
      {"lk", Operation::LIST_PROPERTIES_K},
      {"lkv", Operation::LIST_PROPERTIES_KV},
      {"da", Operation::SHOW_ACTIVITY},
      {"dc", Operation::SHOW_CALENDAR},
      {"h", Operation::HELP},
      {"createsilo", Operation::CREATE_SILO},
      {"dumptcachen", Operation::DUMP_T_CACHE_N},
      {"buildcache", Operation::BUILD_CACHE},
      {"sendemail", Operation::SEND_EMAIL},
  };
  for (const Case& c : abbreviations) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(Operation_From_Word(c.word), c.op);
  }
  // Words must match in full: neither a first letter such as “s” nor a name with one letter too
  // many finds an operation.
  for (std::string_view word : {"", "movefile", "noop", "s", "l", "createsilos"}) {
    SCOPED_TRACE(std::string(word));
    EXPECT_EQ(Operation_From_Word(word), Operation::NO_OP);
  }
}

// Each block feeds one or two command lines and checks which request field each word lands in and
// how it was converted on the way.
TEST(Cli, Argument_Words_Fill_The_Request) {
  {
    // A one-line text is trimmed and its inner blanks are reduced to one, while the summary keeps
    // its line break.
    const Parsed p = Parse_Words({"NT", " My  title ", "default", "Line 1\nLine 2"});
    EXPECT_EQ(p.request.Operation, Operation::NEW_TICKET);
    EXPECT_EQ(p.request.Title.str(), "My title");
    EXPECT_EQ(p.request.Crule.str(), "default");
    EXPECT_EQ(p.request.Summary.str(), "Line 1\nLine 2");
  }
  {
    // The ticket number is stored in capitals and without the dash.
    const Parsed p = Parse_Words({"it", "ab-12", "T", "c", "S"});
    EXPECT_EQ(p.request.Number.str(), "AB12");
    EXPECT_EQ(p.request.Title.str(), "T");
    EXPECT_EQ(p.request.Summary.str(), "S");
  }
  {
    // The ticket to copy goes into Other_Ticket and Number stays empty. The crule is filled in by
    // the parser, as the command line does not give one.
    const Parsed p = Parse_Words({"cl", "40"});
    EXPECT_EQ(p.request.Other_Ticket.str(), "40");
    EXPECT_EQ(p.request.Crule.str(), "clone");
    EXPECT_TRUE(p.request.Number.empty());
  }
  {
    // The file name is kept exactly as typed, blanks included. The comment loses its blanks at the
    // end but not those at the start.
    const Parsed p = Parse_Words({"af", "12", " a file.txt ", "  comment "});
    EXPECT_EQ(p.request.Filename, " a file.txt ");
    EXPECT_EQ(p.request.Comment.str(), "  comment ");
  }
  {
    const Parsed p = Parse_Words({"cp", "12", "Priority", "low", "high"});
    EXPECT_EQ(p.request.Operation, Operation::CHANGE_PROPERTY);
    EXPECT_EQ(p.request.Key.str(), "Priority");
    EXPECT_EQ(p.request.Old_Value.str(), "low");
    EXPECT_EQ(p.request.New_Value.str(), "high");
  }
  {
    const Parsed p = Parse_Words({"rkv", "12", "k", "v"});
    EXPECT_EQ(p.request.Operation, Operation::REMOVE_PROPERTY_KV);
    EXPECT_EQ(p.request.Key.str(), "k");
    EXPECT_EQ(p.request.Value.str(), "v");
    const Parsed q = Parse_Words({"rk", "12", "k"});
    EXPECT_EQ(q.request.Operation, Operation::REMOVE_PROPERTY_K);
    EXPECT_EQ(q.request.Key.str(), "k");
  }
  {
    // An empty search key is accepted, unlike an empty property key, ticket number or title.
    const Parsed p = Parse_Words({"ltn", "t=urgent", "-n"});
    EXPECT_EQ(p.request.Search_Key, "t=urgent");
    EXPECT_EQ(p.request.Sort_Order, "-n");
    const Parsed q = Parse_Words({"lkv", "", "Owner"});
    EXPECT_EQ(q.request.Search_Key, "");
    EXPECT_EQ(q.request.Key.str(), "Owner");
  }
  {
    // This command takes all the words that remain, so none is left over, and an empty one in the
    // middle keeps its place.
    const Parsed p = Parse_Words({"ct", "a", "", "b c"});
    EXPECT_EQ(p.request.Search_Keys, (UBS_Vectors{"a", "", "b c"}));
    EXPECT_TRUE(p.messages.empty());
  }
  {
    // Times are stored as typed and not worked out here. “da” takes a user before the search key;
    // “dc” has no user, so its third word is the search key.
    const Parsed p = Parse_Words({"da", "-1w", ".", "bob", "s=o"});
    EXPECT_EQ(p.request.From_Time, "-1w");
    EXPECT_EQ(p.request.To_Time, ".");
    EXPECT_EQ(p.request.Search_User, "bob");
    EXPECT_EQ(p.request.Search_Key, "s=o");
    const Parsed q = Parse_Words({"dc", "", "+2w", "t=x"});
    EXPECT_EQ(q.request.From_Time, "");
    EXPECT_EQ(q.request.To_Time, "+2w");
    EXPECT_EQ(q.request.Search_Key, "t=x");
  }
  {
    // These three need the admin flag, or the operation would be refused. The first two collect a
    // list of users, the last one takes a single user and a list of tickets.
    const Parsed p = Parse_Words({"acc", "bug", "ann", "bob"}, true);
    EXPECT_EQ(p.request.Crule.str(), "bug");
    EXPECT_EQ(p.request.User_Names, (UBS_Vectors{"ann", "bob"}));
    const Parsed q = Parse_Words({"act", "s=o", "ann"}, true);
    EXPECT_EQ(q.request.Search_Key, "s=o");
    EXPECT_EQ(q.request.User_Names, (UBS_Vectors{"ann"}));
    const Parsed r = Parse_Words({"acu", "ann", "12", "ab3"}, true);
    EXPECT_EQ(r.request.Search_User, "ann");
    // Stops the test if the list is short, since the next line reads its second element.
    ASSERT_EQ(r.request.Ticket_Numbers.size(), 2u);
    EXPECT_EQ(r.request.Ticket_Numbers[1].str(), "AB3");
  }
  {
    // Parse is called directly because Parse_Words starts from a fresh context. Here a search key
    // from earlier use must be cleared by a command that takes none.
    Client_Context_R ctx;
    ctx.Attach_New_Message_Handler();
    ctx.Request.Search_Key = "left from before";
    Parse(ctx, {"dumptcachen"}, true);
    EXPECT_EQ(ctx.Request.Operation, Operation::DUMP_T_CACHE_N);
    EXPECT_EQ(ctx.Request.Search_Key, "");
  }
}

TEST(Cli, Status_Words_And_Numbers) {
  struct Case {
    UBS_Vectors words;
    Status status;
    std::string other;
  };
  // A status can be shortened as long as it stays unambiguous: “de” and “DU” are enough where “d”
  // alone is not. “closed” and “abandoned” are full words for CANCELLED and GAVEUP. Merged and
  // duplicate take one more word, the other ticket, which the remaining cases leave empty.
  const Case statuses[] = {
      {{"ss", "12", "closed"}, Status::CANCELLED, ""},
      {{"ss", "12", "N"}, Status::NNEW, ""},
      {{"ss", "12", "open"}, Status::OPEN, ""},
      {{"ss", "12", "Wait"}, Status::WAITING, ""},
      {{"ss", "12", "de"}, Status::DEFERRED, ""},
      {{"ss", "12", "Do-ne"}, Status::DONE, ""},
      {{"ss", "12", "abandoned"}, Status::GAVEUP, ""},
      {{"ss", "12", "merged", "40"}, Status::MERGED, "40"},
      {{"ss", "12", "DU", "4a"}, Status::DUPLICATE, "4A"},
  };
  for (const Case& c : statuses) {
    SCOPED_TRACE(Joined(c.words));
    const Parsed p = Parse_Words(c.words);
    EXPECT_EQ(p.request.Operation, Operation::SET_STATUS);
    EXPECT_EQ(p.request.Status, c.status);
    EXPECT_EQ(p.request.Other_Ticket.str(), c.other);
    EXPECT_TRUE(p.messages.empty());
  }

  const Parsed f = Parse_Words({"rf", "12", "7"});
  EXPECT_EQ(f.request.Operation, Operation::REMOVE_FILE);
  EXPECT_EQ(f.request.File_Num, 7);
  // The largest signed 32-bit number still passes, and blanks around it are ignored.
  const Parsed e = Parse_Words({"re", "12", " 2147483647 "});
  EXPECT_EQ(e.request.Operation, Operation::REMOVE_ENTRY);
  EXPECT_EQ(e.request.Entry_Num, 2147483647);
  // A plus sign is allowed in front of digits, though not on its own.
  const Parsed plus = Parse_Words({"re", "12", "+3"});
  EXPECT_EQ(plus.request.Entry_Num, 3);
}

TEST(Cli, Command_Line_To_Words) {
  // The program name is dropped, while the empty argument is kept as a word of its own because it
  // can stand for an empty search key.
  const char* argv[] = {"tidewell", "nt", "a title", "", "x"};
  EXPECT_EQ(Command_Line_To_Words(5, argv), (UBS_Vectors{"nt", "a title", "", "x"}));
  EXPECT_TRUE(Command_Line_To_Words(1, argv).empty());
}

}  // namespace
}  // namespace tw::cli
