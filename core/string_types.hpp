// The text types that the whole system passes around, their conversions,
// comparisons and the containers built on them.
//
//   UBS  any bytes (std::string).
//   TNS  ticket-number text: only 0-9 and A-Z, exact byte order.
//   OLS  one-line text: printable ASCII without back-quote, single blanks,
//        compared and ordered with letter case ignored.
//   MLS  multi-line text: any bytes, never cleaned.
//
// A TNS, OLS or MLS made without a value holds the empty text; the only way
// to make a non-empty TNS or OLS is To_TNS / To_OLS, which clean the text and
// refuse an empty result with Program_Error. Joining texts with + always gives
// a plain UBS. Texts are bytes: a character is a byte.
#pragma once

#include <compare>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

using UBS = std::string;

class TNS;
class OLS;
class MLS;

TNS To_TNS(std::string_view s);
TNS To_TNS(const OLS& s);
OLS To_OLS(std::string_view s);
OLS To_OLS(const TNS& s);
MLS To_MLS(std::string_view s);
// Target := To_OLS(S) (the empty text when S has no character that To_OLS
// keeps) and Target := To_MLS(S), keeping Target's storage where they can
// (for readers that fill the same records over and over).
void Assign_OLS(OLS& target, std::string_view s);
void Assign_MLS(MLS& target, std::string_view s);
// Whether S holds a character that To_OLS keeps, so that To_OLS(S) is not
// empty (and does not raise ERR097).
bool OLS_Keeps_Any(std::string_view s);
// Target := S, unchecked: S must be the text of an OLS (as the search cache's
// packed records hold them).
void Assign_Clean_OLS(OLS& target, std::string_view s);
// For OLS texts read back from where they were stored: Target := S byte for
// byte when S could be the text of an OLS (the characters To_OLS keeps and
// single blanks, a blank at either end included, or the empty text): To_OLS
// trims before it turns tabs into blanks, so an OLS may begin or end with a
// blank, which To_OLS of its text would drop. Any other S as Assign_OLS
// gives it.
void Assign_Stored_OLS(OLS& target, std::string_view s);

// Ticket-number text.
class TNS {
 public:
  TNS() = default;
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  friend bool operator==(const TNS&, const TNS&) = default;
  friend std::strong_ordering operator<=>(const TNS& a, const TNS& b) {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  friend TNS To_TNS(std::string_view s);
  explicit TNS(std::string s) : text_(std::move(s)) {}
  std::string text_;
};

// One-line text, compared without regard to letter case.
class OLS {
 public:
  OLS() = default;
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  friend bool operator==(const OLS& a, const OLS& b);
  friend std::weak_ordering operator<=>(const OLS& a, const OLS& b);

 private:
  friend OLS To_OLS(std::string_view s);
  friend OLS To_OLS(const TNS& s);
  friend void Assign_OLS(OLS& target, std::string_view s);
  friend void Assign_Clean_OLS(OLS& target, std::string_view s);
  friend void Assign_Stored_OLS(OLS& target, std::string_view s);
  explicit OLS(std::string s) : text_(std::move(s)) {}
  std::string text_;
};

// Multi-line text: never cleaned or refused.
class MLS {
 public:
  MLS() = default;
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  friend bool operator==(const MLS&, const MLS&) = default;
  friend std::strong_ordering operator<=>(const MLS& a, const MLS& b) {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  friend MLS To_MLS(std::string_view s);
  friend void Assign_MLS(MLS& target, std::string_view s);
  explicit MLS(std::string s) : text_(std::move(s)) {}
  std::string text_;
};

inline const UBS& To_UBS(const TNS& s) { return s.str(); }
inline const UBS& To_UBS(const OLS& s) { return s.str(); }
inline const UBS& To_UBS(const MLS& s) { return s.str(); }
inline const std::string& To_String(const TNS& s) { return s.str(); }
inline const std::string& To_String(const OLS& s) { return s.str(); }
inline const std::string& To_String(const MLS& s) { return s.str(); }

// Joining: any mix of the text types, std::string, C strings and characters
// gives a plain UBS.
template <typename T>
concept Typed_Text = std::same_as<T, TNS> || std::same_as<T, OLS> || std::same_as<T, MLS>;

template <Typed_Text A, Typed_Text B>
UBS operator+(const A& a, const B& b) {
  return a.str() + b.str();
}
template <Typed_Text A>
UBS operator+(const A& a, std::string_view b) {
  UBS r = a.str();
  r.append(b);
  return r;
}
template <Typed_Text B>
UBS operator+(std::string_view a, const B& b) {
  UBS r(a);
  r += b.str();
  return r;
}
template <Typed_Text A>
UBS operator+(const A& a, const std::string& b) {
  return a.str() + b;
}
template <Typed_Text B>
UBS operator+(const std::string& a, const B& b) {
  return a + b.str();
}
template <Typed_Text A>
UBS operator+(const A& a, const char* b) {
  return a.str() + b;
}
template <Typed_Text B>
UBS operator+(const char* a, const B& b) {
  return a + b.str();
}
template <Typed_Text A>
UBS operator+(const A& a, char b) {
  return a.str() + b;
}
template <Typed_Text B>
UBS operator+(char a, const B& b) {
  return a + b.str();
}

// Containers. Vectors keep insertion order; sets and maps use the element
// type's order, so OLS_Sets and OLS maps ignore letter case.
using UBS_Vectors = std::vector<UBS>;
using UBS_Sets = std::set<UBS>;
using OLS_Vectors = std::vector<OLS>;
using OLS_Sets = std::set<OLS>;
using OLS_OLS_Vectors_Maps = std::map<OLS, OLS_Vectors>;
using TNS_Sets = std::set<TNS>;
using TNS_Vectors = std::vector<TNS>;
using TNS_Vectors_Vectors = std::vector<TNS_Vectors>;
using TNS_UBS_Maps = std::map<TNS, UBS>;

// Inserts Key with Value; a key already there (under the map's comparison)
// raises Constraint_Error "<Container>.Insert: key already in map".
void Insert(OLS_OLS_Vectors_Maps& map, const OLS& key, const OLS_Vectors& value);
void Insert(TNS_UBS_Maps& map, const TNS& key, const UBS& value);

// True when Vector holds an element equal to Item (OLS: letter case ignored).
bool Contains(const OLS_Vectors& vector, const OLS& item);
bool Contains(const UBS_Vectors& vector, const UBS& item);
bool Contains(const TNS_Vectors& vector, const TNS& item);

}  // namespace tw
