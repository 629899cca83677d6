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
// One array of many elements (Set_Array) may be left to be written while
// the answer is sent: the answer then finishes into Answer_Parts, which hand
// the same text out a part at a time, so the whole text of a large listing
// never exists at once.
//
// One answer belongs to one request on one thread; its Answer_Parts to the
// thread that sends them. The elements of a long streamed array are written
// on other threads while the parts before them are sent, at most two
// batches of Ahead_Parts parts (a megabyte each) ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/json_writer.hpp"
#include "core/string_types.hpp"
#include "core/thread_pool.hpp"
#include "web/api/answer_stream.hpp"

namespace tw::web_api {

// Writes element N (each once, in no particular order, several on different
// threads at once) of a streamed array: its value's text appended to Out at
// nesting Level. Must not raise but for lack of memory.
using Element_Writer = std::function<void(UBS& out, std::size_t n, int level)>;

// The text of a finished answer with a streamed array, part by part.
class Answer_Parts {
 public:
  Answer_Parts(const Answer_Parts&) = delete;
  Answer_Parts& operator=(const Answer_Parts&) = delete;
  // A streamed array's elements kept much: the freed memory is given back
  // (heap_release::Freed_Much).
  ~Answer_Parts();

  // Arrays of fewer elements than this are written when set.
  static constexpr std::size_t Streamed_From = 64;
  // A part is about this long (the last element may take it past it).
  static constexpr std::size_t Part_Size = 64 * 1024;

  // The next part of the text, valid until the next call; empty once the
  // whole text has been handed out (never empty before). The first part of
  // the elements is written here; the others in batches of Ahead_Parts
  // parts, Parts_Per_Thread on each of several pool threads (as many
  // elements a part as the first part held, about), each batch started when
  // the one before it is handed out: a long listing is written at the speed
  // of several processors while its parts are sent, and an answer that its
  // client takes slowly holds no more than two batches. An answer of no
  // more than Short_Parts parts is written whole before its first part is
  // handed out, Short_Parts_Per_Thread parts on each thread: handing it
  // over in batches, and spreading it wider, saves its client little and
  // costs a busy server more. A failure of the element writer passes on
  // where its batch would be handed out.
  std::string_view Next();

  static constexpr std::size_t Ahead_Parts = 16;
  static constexpr std::size_t Parts_Per_Thread = 2;
  static constexpr std::size_t Short_Parts = 2 * Ahead_Parts;
  static constexpr std::size_t Short_Parts_Per_Thread = 16;

 private:
  friend class Streamed_Answer;
  Answer_Parts(UBS head, UBS tail, std::size_t count, Element_Writer element);
  // Writes the first part of the elements into ready_ and starts the first
  // batch.
  void write_first();
  // Starts writing the next batch of parts, from next_ on.
  void start_batch();
  // Waits for the batch started last and moves its parts into ready_.
  void take_batch();

  enum class Stage { HEAD, ELEMENTS, TAIL, DONE };
  Stage stage_ = Stage::HEAD;
  UBS head_;
  UBS tail_;
  std::size_t count_;
  std::size_t next_ = 0;      // the first element not written yet
  std::size_t per_part_ = 0;  // elements a part after the first
  Element_Writer element_;    // empty when nothing is streamed
  UBS part_;
  std::deque<UBS> ready_;  // parts written ahead, in order
  // The batch being written: its parts by thread, their failures, and the
  // element after its last.
  std::vector<std::vector<UBS>> batch_parts_;
  std::vector<std::exception_ptr> batch_failures_;
  std::size_t batch_end_ = 0;
  thread_pool::Started batch_;
};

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

  // Sets Key to an array of Count elements written by Element. With fewer
  // than Answer_Parts::Streamed_From elements, or when an array was already
  // left for later, they are written now (a failure as for Set_Written);
  // otherwise Element runs only as the answer is sent (Finish_In_Parts), and
  // must keep what it needs until then.
  void Set_Array(std::string_view key, std::size_t count, Element_Writer element);

  // Makes room for Bytes more of text, so that a large member written next
  // grows the text without copying it (and without holding two copies for
  // the while) when Bytes is enough.
  void Reserve(std::size_t bytes) { text_.reserve(text_.size() + bytes); }

  // Whether an array was left to be written as the answer is sent.
  bool Is_Streamed() const { return static_cast<bool>(later_); }

  // The answer's text, closed; nothing may be set afterwards. Only when
  // nothing is streamed (Program_Error otherwise).
  UBS Finish();
  // The same text in parts, streamed or not; nothing may be set afterwards.
  std::shared_ptr<Answer_Parts> Finish_In_Parts();

 private:
  // Starts member Key (separator, line end, indentation, quoted key, ": ").
  void key(std::string_view key);

  UBS text_ = "{";
  std::size_t result_at_ = 0;  // where the value of "result" begins, 0 when not set
  std::size_t result_length_ = 0;
  std::size_t later_at_ = 0;  // where the streamed array's value goes
  std::size_t later_count_ = 0;
  Element_Writer later_;
};

}  // namespace tw::web_api
