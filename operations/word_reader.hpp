// The words of one command line while it is parsed, and the takers that the
// operations' argument readers use: each takes the words an argument needs,
// converted to the type of the request field that receives it, after
// checking that enough words are left (else Too_Few_Arguments with the
// taker's own code, before any word is taken). The position only moves
// forward. Used by one Parse call on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/errors.hpp"
#include "core/string_types.hpp"

namespace tw::cli {

class Word_Reader {
 public:
  explicit Word_Reader(const UBS_Vectors& words) : words_(words) {}

  bool Has_More() const { return position_ < words_.size(); }
  std::size_t Left() const { return words_.size() - position_; }
  const UBS& Peek() const { return words_[position_]; }
  void Skip() { ++position_; }

  // Throws Too_Few_Arguments(Code) when fewer than Count words are left.
  void Require(std::size_t count, const char* code) const {
    if (Left() < count) throw Too_Few_Arguments(code);
  }
  // One word each, unchanged: the command word "(ERR005)", a text "(ERR006)".
  UBS Next_Word() {
    Require(1, "(ERR005)");
    return words_[position_++];
  }
  UBS Take_Text() {
    Require(1, "(ERR006)");
    return words_[position_++];
  }
  // One word through To_OLS "(ERR007)"; two words into two fields "(ERR008)".
  OLS Take_OLS() {
    Require(1, "(ERR007)");
    return To_OLS(words_[position_++]);
  }
  void Take_Two_OLS(OLS& first, OLS& second) {
    Require(2, "(ERR008)");
    first = To_OLS(words_[position_++]);
    second = To_OLS(words_[position_++]);
  }
  // One word through To_MLS "(ERR093)" or To_TNS "(ERR095)".
  MLS Take_MLS() {
    Require(1, "(ERR093)");
    return To_MLS(words_[position_++]);
  }
  TNS Take_TNS() {
    Require(1, "(ERR095)");
    return To_TNS(words_[position_++]);
  }
  // Every word left, at least one, appended in order: unchanged "(ERR276)",
  // or each through To_TNS "(ERR484)".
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

// Words that an argument reader takes as text and the parser converts once
// every argument word is taken, each with its own refusal:
// - Status_Word: a status abbreviation into Status ("Couldn't determine
//   required status (ERR107)"); for Merged and Duplicate one more word, the
//   other ticket, is then taken into Other_Ticket;
// - Number_Word: a whole number of at least 1 into *Number_Field ("Expected
//   a file or entry number (depending on command) (ERR108)").
struct Later_Words {
  std::optional<UBS> Status_Word;
  std::optional<UBS> Number_Word;
  std::int32_t* Number_Field = nullptr;
};

}  // namespace tw::cli
