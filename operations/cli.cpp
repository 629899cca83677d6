#include "operations/cli.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/errors.hpp"
#include "core/message_handler.hpp"
#include "core/misc.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view k_too_few_arguments =
    "Too few arguments given for this operation (ERR109)";

// The words of one Parse call and the position of the next unread word. Every
// taker checks that enough words are left before it takes any.
class Word_Reader {
 public:
  explicit Word_Reader(const UBS_Vectors& words) : words_(words) {}

  bool Has_More() const { return position_ < words_.size(); }
  std::size_t Left() const { return words_.size() - position_; }
  const UBS& Peek() const { return words_[position_]; }
  void Skip() { ++position_; }

  void Require(std::size_t count, const char* code) const {
    if (Left() < count) throw Too_Few_Arguments(code);
  }
  UBS Next_Word() {
    Require(1, "(ERR005)");
    return words_[position_++];
  }
  UBS Take_Text() {
    Require(1, "(ERR006)");
    return words_[position_++];
  }
  OLS Take_OLS() {
    Require(1, "(ERR007)");
    return To_OLS(words_[position_++]);
  }
  void Take_Two_OLS(OLS& first, OLS& second) {
    Require(2, "(ERR008)");
    first = To_OLS(words_[position_++]);
    second = To_OLS(words_[position_++]);
  }
  MLS Take_MLS() {
    Require(1, "(ERR093)");
    return To_MLS(words_[position_++]);
  }
  TNS Take_TNS() {
    Require(1, "(ERR095)");
    return To_TNS(words_[position_++]);
  }
  void Take_Rest(UBS_Vectors& into) {
    Require(1, "(ERR276)");
    while (Has_More()) into.push_back(words_[position_++]);
  }
  void Take_Rest_TNS(TNS_Vectors& into) {
    Require(1, "(ERR484)");
    while (Has_More()) into.push_back(To_TNS(words_[position_++]));
  }

 private:
  const UBS_Vectors& words_;
  std::size_t position_ = 0;
};

bool Is_Admin(Operation op) {
  return static_cast<int>(op) <= static_cast<int>(Operation::SHOW_SILOS);
}

// A whole number of at least 1 that fits in 32 bits, blanks around ignored.
std::optional<std::int32_t> Positive_Number(std::string_view text) {
  const UBS trimmed = misc::Trim(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 1) return std::nullopt;
  return value;
}

// Takes the argument words of Ctx.Request.Operation; the status and number
// words are returned through Status_Word and Number_Word for the later steps.
void Take_Arguments(Word_Reader& in, Operation_Request& r, UBS& status_word, UBS& number_word) {
  switch (r.Operation) {
    case Operation::CREATE_SILO:
    case Operation::ADD_SILO:
    case Operation::REMOVE_SILO:
    case Operation::SET_ACTIVE_SILO:
      r.Silo_Dir = in.Take_Text();
      break;
    case Operation::DUMP_T_CACHE_N:
      r.Search_Key.clear();
      break;
    case Operation::ACL_CHECK_CRULE:
      r.Crule = in.Take_OLS();
      in.Take_Rest(r.User_Names);
      break;
    case Operation::ACL_CHECK_TICKETS:
      r.Search_Key = in.Take_Text();
      in.Take_Rest(r.User_Names);
      break;
    case Operation::ACL_CHECK_USER_TICKETS:
      r.Search_User = in.Take_Text();
      in.Take_Rest_TNS(r.Ticket_Numbers);
      break;
    case Operation::NEW_TICKET:
      in.Take_Two_OLS(r.Title, r.Crule);
      r.Summary = in.Take_MLS();
      break;
    case Operation::IMPORT_TICKET:
      r.Number = in.Take_TNS();
      in.Take_Two_OLS(r.Title, r.Crule);
      r.Summary = in.Take_MLS();
      break;
    case Operation::CLONE_TICKET:
      r.Other_Ticket = in.Take_TNS();
      r.Crule = To_OLS("clone");
      break;
    case Operation::SET_TITLE:
      r.Number = in.Take_TNS();
      r.Title = in.Take_OLS();
      break;
    case Operation::SET_SUMMARY:
      r.Number = in.Take_TNS();
      r.Summary = in.Take_MLS();
      break;
    case Operation::SET_STATUS:
      r.Number = in.Take_TNS();
      status_word = in.Take_Text();
      break;
    case Operation::ADD_TAG:
    case Operation::REMOVE_TAG:
      r.Number = in.Take_TNS();
      r.Tag = in.Take_OLS();
      break;
    case Operation::ADD_ENTRY:
      r.Number = in.Take_TNS();
      r.Comment = in.Take_MLS();
      break;
    case Operation::COPY_FILE:
      r.Number = in.Take_TNS();
      r.Filename = in.Take_Text();
      r.Comment = in.Take_MLS();
      break;
    case Operation::REMOVE_FILE:
    case Operation::REMOVE_ENTRY:
      r.Number = in.Take_TNS();
      number_word = in.Take_Text();
      break;
    case Operation::SHOW_TICKET:
      r.Number = in.Take_TNS();
      break;
    case Operation::ADD_PROPERTY:
    case Operation::REMOVE_PROPERTY_KV:
      r.Number = in.Take_TNS();
      in.Take_Two_OLS(r.Key, r.Value);
      break;
    case Operation::CHANGE_PROPERTY:
      r.Number = in.Take_TNS();
      in.Require(3, "(ERR148)");
      r.Key = in.Take_OLS();
      r.Old_Value = in.Take_OLS();
      r.New_Value = in.Take_OLS();
      break;
    case Operation::REMOVE_PROPERTY_K:
      r.Number = in.Take_TNS();
      r.Key = in.Take_OLS();
      break;
    case Operation::SELECT_TICKETS:
    case Operation::LIST_TICKET_NUMBERS:
      r.Search_Key = in.Take_Text();
      r.Sort_Order = in.Take_Text();
      break;
    case Operation::COUNT_TICKETS:
      in.Take_Rest(r.Search_Keys);
      break;
    case Operation::LIST_TAGS:
    case Operation::LIST_PROPERTIES_K:
      r.Search_Key = in.Take_Text();
      break;
    case Operation::LIST_PROPERTIES_KV:
      r.Search_Key = in.Take_Text();
      r.Key = in.Take_OLS();
      break;
    case Operation::SHOW_ACTIVITY:
      r.From_Time = in.Take_Text();
      r.To_Time = in.Take_Text();
      r.Search_User = in.Take_Text();
      r.Search_Key = in.Take_Text();
      break;
    case Operation::SHOW_CALENDAR:
      r.From_Time = in.Take_Text();
      r.To_Time = in.Take_Text();
      r.Search_Key = in.Take_Text();
      break;
    case Operation::BUILD_CACHE:
    case Operation::SHOW_SILOS:
    case Operation::MOVE_FILE:
    case Operation::SEND_EMAIL:
    case Operation::HELP:
    case Operation::NO_OP:
      break;
  }
}

}  // namespace

UBS_Vectors Command_Line_To_Words(int argc, const char* const* argv) {
  UBS_Vectors words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

UBS Normalise_Command_Word(std::string_view text) {
  return misc::Remove_Characters(misc::To_Lower(text), "-_");
}

Operation Operation_From_Word(std::string_view word) {
  if (word.empty()) return Operation::NO_OP;
  for (int i = 0; i < Operation_Count; ++i) {
    if (Long_Names[i] == word || Abbreviations[i] == word) return static_cast<Operation>(i);
  }
  return Operation::NO_OP;
}

void Parse(Client_Context_R& ctx, const UBS_Vectors& words, bool admin_allowed) {
  Operation_Request& r = ctx.Request;
  Word_Reader in(words);

  while (in.Has_More()) {
    const UBS option = Normalise_Command_Word(in.Peek());
    if (option == "quiet") {
      r.Quiet = true;
      if (ctx.Message_Handler) ctx.Message_Handler->Set_Level(Message_Level::WARNING);
    } else if (option == "nocache") {
      r.No_Cache = true;
    } else if (option == "forcedangerous") {
      r.Force_Dangerous = true;
    } else {
      break;
    }
    in.Skip();
  }

  r.Via = Interface_Kind::CLI;
  r.Operation = Operation::NO_OP;

  if (words.empty()) {
    ctx.Message(Message_Level::ERROR, "No recognised command given. (ERR106)");
    r.Operation = Operation::HELP;
  } else {
    r.Operation = Operation_From_Word(Normalise_Command_Word(in.Next_Word()));
    if (r.Operation == Operation::NO_OP) {
      ctx.Message(Message_Level::ERROR, "No recognised command given. (ERR106)");
      r.Operation = Operation::HELP;
    }
  }

  try {
    UBS status_word;
    UBS number_word;
    Take_Arguments(in, r, status_word, number_word);

    if (r.Operation == Operation::SET_STATUS) {
      if (auto status = Status_From_Abbreviation(Normalise_Command_Word(status_word))) {
        r.Status = *status;
      } else {
        ctx.Message(Message_Level::ERROR, "Couldn't determine required status (ERR107)");
        r.Operation = Operation::NO_OP;
      }
    }

    if (r.Operation == Operation::REMOVE_FILE || r.Operation == Operation::REMOVE_ENTRY) {
      if (auto number = Positive_Number(number_word)) {
        (r.Operation == Operation::REMOVE_FILE ? r.File_Num : r.Entry_Num) = *number;
      } else {
        ctx.Message(Message_Level::ERROR,
                    "Expected a file or entry number (depending on command) (ERR108)");
        r.Operation = Operation::NO_OP;
      }
    }

    if (r.Operation == Operation::SET_STATUS &&
        (r.Status == Status::MERGED || r.Status == Status::DUPLICATE)) {
      r.Other_Ticket = in.Take_TNS();
    }

    if (in.Has_More()) ctx.Message(Message_Level::WARNING, "Not using all arguments given.");
  } catch (const Too_Few_Arguments&) {
    ctx.Message(Message_Level::ERROR, k_too_few_arguments);
    r.Operation = Operation::NO_OP;
  }

  if (Is_Admin(r.Operation) && !admin_allowed) {
    ctx.Message(Message_Level::ERROR, "Admin operation requested, but not via TWwarden (ERR477)");
    r.Operation = Operation::NO_OP;
  }
}

}  // namespace tw::cli
