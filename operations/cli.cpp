/*
 * Builds an operation request in stages: option words, the command word, then the argument words,
 * which the reader from the command's table row takes from the same Word_Reader. The reader hands
 * status and number words back in Later_Words, so that Parse converts them and reports bad ones
 * itself. Most mistakes are reported as messages and change the operation to HELP or NO_OP. The
 * admin check comes last and judges the operation that is left by then.
 */
#include "operations/cli.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/errors.hpp"
#include "core/message_handler.hpp"
#include "core/misc.hpp"
#include "operations/operation_table.hpp"
#include "operations/word_reader.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view k_too_few_arguments =
    "Too few arguments given for this operation (ERR109)";

// A whole number of at least 1 that fits in 32 bits, blanks around ignored.
std::optional<std::int32_t> Positive_Number(std::string_view text) {
  // Kept in a named variable because the view below points into it.
  const UBS trimmed = misc::Trim(text);
  std::string_view digits = trimmed;
  // from_chars accepts no leading '+', so one is removed here: " +12 " gives 12. "12a" fails
  // because parsing stops before the end, "0" is below 1, and 2147483648 is out of range.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 1) return std::nullopt;
  return value;
}

// A normalised word that sets a flag of the request before the command word.
bool is_option_word(std::string_view normal) {
  return normal == "quiet" || normal == "nocache" || normal == "forcedangerous";
}

}  // namespace

UBS_Vectors Command_Line_To_Words(int argc, const char* const* argv) {
  UBS_Vectors words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

UBS Normalise_Command_Word(std::string_view text) {
  // "Force-Dangerous" and "force_dangerous" both become "forcedangerous".
  return misc::Remove_Characters(misc::To_Lower(text), "-_");
}

Operation Operation_From_Word(std::string_view word) {
  // A word made only of '-' and '_' normalises to nothing, and must not match a table row that has
  // an empty name.
  if (word.empty()) return Operation::NO_OP;
  for (const operations::Operation_Row& row : operations::Operation_Table()) {
    if (row.Long_Name == word || row.Abbreviation == word) return row.Op;
  }
  return Operation::NO_OP;
}

Operation Command_Word_Operation(const UBS_Vectors& words) {
  for (const UBS& word : words) {
    const UBS normal = Normalise_Command_Word(word);
    if (!is_option_word(normal)) return Operation_From_Word(normal);
  }
  return Operation::NO_OP;
}

void Parse(Client_Context_R& ctx, const UBS_Vectors& words, bool admin_allowed) {
  Operation_Request& r = ctx.Request;
  Word_Reader in(words);

  while (in.Has_More()) {
    // Only peeked at, so that the first word that is no option stays in place for Next_Word below.
    const UBS option = Normalise_Command_Word(in.Peek());
    if (!is_option_word(option)) break;
    if (option == "quiet") {
      r.Quiet = true;
      if (ctx.Message_Handler) ctx.Message_Handler->Set_Level(Message_Level::WARNING);
    } else if (option == "nocache") {
      r.No_Cache = true;
    } else {
      r.Force_Dangerous = true;
    }
    in.Skip();
  }

  r.Via = Interface_Kind::CLI;
  r.Operation = Operation::NO_OP;

  // Tests the words and not the reader: with option words alone, Next_Word runs out and throws
  // outside the try block below, so the caller gets the exception.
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
    const operations::Operation_Row& row = operations::Row_Of(r.Operation);
    Later_Words later;
    // An operation without a reader takes no words; those that follow it draw the warning below.
    if (row.Read_Arguments != nullptr) row.Read_Arguments(in, r, later);

    bool status_found = false;
    if (later.Status_Word) {
      if (auto status = Status_From_Abbreviation(Normalise_Command_Word(*later.Status_Word))) {
        r.Status = *status;
        status_found = true;
      } else {
        ctx.Message(Message_Level::ERROR, "Couldn't determine required status (ERR107)");
        r.Operation = Operation::NO_OP;
      }
    }

    // Checked even after a bad status word, so one command line can report both mistakes.
    if (later.Number_Word) {
      if (auto number = Positive_Number(*later.Number_Word)) {
        *later.Number_Field = *number;
      } else {
        ctx.Message(Message_Level::ERROR,
                    "Expected a file or entry number (depending on command) (ERR108)");
        r.Operation = Operation::NO_OP;
      }
    }

    // The other ticket's number can be taken only once the status is known. The flag keeps a value
    // already in r.Status from claiming a word when this command gave no status.
    if (status_found && (r.Status == Status::MERGED || r.Status == Status::DUPLICATE)) {
      r.Other_Ticket = in.Take_TNS();
    }

    if (in.Has_More()) ctx.Message(Message_Level::WARNING, "Not using all arguments given.");
  } catch (const Too_Few_Arguments&) {
    ctx.Message(Message_Level::ERROR, k_too_few_arguments);
    r.Operation = Operation::NO_OP;
  }

  // The row is looked up again because the operation may have become NO_OP since.
  if (operations::Row_Of(r.Operation).Admin && !admin_allowed) {
    ctx.Message(Message_Level::ERROR, "Admin operation requested, but not via TWwarden (ERR477)");
    r.Operation = Operation::NO_OP;
  }
}

}  // namespace tw::cli
