// An API answer written as it is built: each member goes into the answer's
// text the moment it is set, in the layout of api_json, so a large member
// (the rows of a listing) is written once, straight into the buffer that
// becomes the response body. Members keep the order in which they were set;
// setting "result" again replaces its value in place (the listing failure
// path turns "list" into "error" after other members were written).
//
// A member is set whole or not at all: when the writer of a member raises,
// the text is cut back to where the member began, so an answer that goes on
// after a failure holds exactly the members set before it.
//
// One answer belongs to one request on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw::web_api {

class Streamed_Answer {
 public:
  // Sets "result": the first time a member at the end like any other, then
  // in place. No other member may be named "result".
  void Set_Result(std::string_view result);
  bool Has_Result() const { return result_at_ != 0; }

  void Set(std::string_view key, const JSON_Value& value);
  void Set_String(std::string_view key, std::string_view value);
  void Set_Integer(std::string_view key, std::int64_t value);

  // Every member of Object (a JSON object), in its order, as if each were
  // set here.
  void Set_Members(const JSON_Value& object);

  // Sets Key to the value that Write (called as Write(Text, Level)) appends
  // to Text at nesting Level. When Write raises, the member is taken out
  // again and the failure passes on.
  template <typename Write>
  void Set_Written(std::string_view key, Write&& write) {
    const std::size_t mark = text_.size();
    try {
      this->key(key);
      write(text_, 1);
    } catch (...) {
      text_.resize(mark);
      throw;
    }
  }

  // Makes room for Bytes more of text, so that a large member written next
  // grows the text without copying it (and without holding two copies for
  // the while) when Bytes is enough.
  void Reserve(std::size_t bytes) { text_.reserve(text_.size() + bytes); }

  // The answer's text, closed; nothing may be set afterwards.
  UBS Finish();

 private:
  // Starts member Key (separator, line end, indentation, quoted key, ": ").
  void key(std::string_view key);

  UBS text_ = "{";
  std::size_t result_at_ = 0;  // where the value of "result" begins, 0 when not set
  std::size_t result_length_ = 0;
};

}  // namespace tw::web_api
