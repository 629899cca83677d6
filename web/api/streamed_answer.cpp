/*
 * Writes an API answer's JSON text member by member and hands it out whole or in parts.
 * Streamed_Answer appends to one text; an array left for later adds only its key and a position,
 * where Finish_In_Parts splits the text into head and tail. Answer_Parts then yields head,
 * elements and tail through repeated Next calls, while pool threads write batches of elements
 * ahead. The sending thread reads a batch's parts only after waiting for it.
 */
#include "web/api/streamed_answer.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/json_writer.hpp"
#include "core/work_slices.hpp"
#include "web/api/api_json.hpp"
#include "web/server/heap_release.hpp"

namespace tw::web_api {

Answer_Parts::Answer_Parts(UBS head, UBS tail, std::size_t count, Element_Writer element)
    : head_(std::move(head)), tail_(std::move(tail)), count_(count), element_(std::move(element)) {}

Answer_Parts::~Answer_Parts() {
  // Pool threads write into this object and call element_, so they must be done before either
  // goes. element_ is dropped before Freed_Much so that the memory it kept counts as freed.
  batch_.Wait();
  element_ = nullptr;
  if (count_ != 0) heap_release::Freed_Much();
}

std::string_view Answer_Parts::Next() {
  switch (stage_) {
    case Stage::HEAD:
      // Without an element writer the tail is empty too, so the second call already returns the
      // end mark.
      stage_ = element_ ? Stage::ELEMENTS : Stage::TAIL;
      return head_;
    case Stage::ELEMENTS:
      UBS().swap(head_);
      if (next_ == 0) {
        write_first();
      } else if (ready_.empty()) {
        // Must precede start_batch, which overwrites the vectors that the finished batch filled.
        take_batch();
        if (next_ < count_) start_batch();
      }
      part_ = std::move(ready_.front());
      ready_.pop_front();
      // next_ reaches count_ when the last batch is started, not when it is taken, so the batch is
      // asked about as well.
      if (ready_.empty() && next_ == count_ && !batch_.Running()) {
        stage_ = Stage::TAIL;
        element_ = nullptr;  // what it kept goes now
      }
      return part_;
    case Stage::TAIL:
      stage_ = Stage::DONE;
      UBS().swap(part_);
      return tail_;
    case Stage::DONE:
      break;
  }
  return {};
}

void Answer_Parts::write_first() {
  using answer_stream::Array_Writer;
  UBS part;
  part.reserve(2 * Part_Size);
  Array_Writer array(part, 1);
  while (next_ < count_ && part.size() < Part_Size) {
    array.Next();
    element_(part, next_++, array.Inner());
  }
  // Sizes later parts by the first: 100 elements in 81920 bytes give 100 * 65536 / 81920 = 80 a
  // part. A single element of 200000 bytes gives 0, raised to 1 so that parts advance.
  per_part_ = std::max<std::size_t>(1, next_ * Part_Size / part.size());
  if (next_ == count_) array.Close();
  ready_.push_back(std::move(part));
  if (next_ == count_) return;
  start_batch();
  if (next_ == count_ && count_ <= Short_Parts * per_part_) take_batch();
}

void Answer_Parts::start_batch() {
  using answer_stream::Array_Writer;
  const std::size_t first = next_;
  // Rounded up: with 1000 elements, 100 of them written and 80 a part, the 900 left make 12 parts,
  // the last holding elements 980 to 999.
  const std::size_t parts_left = (count_ - first + per_part_ - 1) / per_part_;
  const bool short_answer = count_ <= Short_Parts * per_part_;
  const std::size_t parts = short_answer ? parts_left : std::min(parts_left, Ahead_Parts);
  const std::size_t threads =
      work_slices::Slice_Count(parts, short_answer ? Short_Parts_Per_Thread : Parts_Per_Thread);
  batch_parts_.assign(threads, {});
  batch_failures_.assign(threads, nullptr);
  batch_end_ = std::min(count_, first + parts * per_part_);
  next_ = batch_end_;
  batch_ = thread_pool::Started(threads, [this, first, parts, threads](std::size_t thread) {
    try {
      const std::size_t end = work_slices::Slice_Begin(parts, threads, thread + 1);
      for (std::size_t p = work_slices::Slice_Begin(parts, threads, thread); p < end; ++p) {
        UBS& part = batch_parts_[thread].emplace_back();
        part.reserve(Part_Size + Part_Size / 2);
        Array_Writer array(part, 1, Array_Writer::Continued{});
        const std::size_t last = std::min(count_, first + (p + 1) * per_part_);
        for (std::size_t n = first + p * per_part_; n < last; ++n) {
          array.Next();
          element_(part, n, array.Inner());
        }
      }
    } catch (...) {
      // Kept for take_batch, which raises it on the sending thread.
      batch_failures_[thread] = std::current_exception();
    }
  });
}

void Answer_Parts::take_batch() {
  batch_.Wait();
  for (const std::exception_ptr& failure : batch_failures_) {
    if (failure) std::rethrow_exception(failure);
  }
  // Each thread wrote one contiguous run of parts, so going through the threads in order restores
  // the order of the elements.
  for (std::vector<UBS>& some : batch_parts_) {
    for (UBS& part : some) ready_.push_back(std::move(part));
  }
  // Only the part with the last element gets the array's closing bracket.
  if (batch_end_ == count_) {
    using answer_stream::Array_Writer;
    Array_Writer(ready_.back(), 1, Array_Writer::Continued{}).Close();
  }
}

void Streamed_Answer::key(std::string_view key) {
  if (text_.size() > 1) text_ += ',';
  text_ += "\n  ";
  json_writer::Append_UTF8_String(text_, key);
  text_ += ": ";
}

void Streamed_Answer::Set_Result(std::string_view result) {
  UBS value;
  json_writer::Append_UTF8_String(value, result);
  if (Has_Result()) {
    text_.replace(result_at_, result_length_, value);
    // Turning "list" into "error" lengthens the text by one, so the position of a streamed array
    // behind it moves by one too.
    if (later_ && later_at_ > result_at_) later_at_ = later_at_ + value.size() - result_length_;
  } else {
    key("result");
    result_at_ = text_.size();
    text_ += value;
  }
  result_length_ = value.size();
}

void Streamed_Answer::Set(std::string_view key, const JSON_Value& value) {
  Set_Written(key, [&](UBS& text, int level) { api_json::Append_Value(text, value, level); });
}

void Streamed_Answer::Set_String(std::string_view key, std::string_view value) {
  this->key(key);
  json_writer::Append_UTF8_String(text_, value);
}

void Streamed_Answer::Set_Integer(std::string_view key, std::int64_t value) {
  this->key(key);
  text_ += std::to_string(value);
}

void Streamed_Answer::Set_Members(const JSON_Value& object) {
  for (const auto& [name, value] : object.items()) Set(name, value);
}

void Streamed_Answer::Set_Array(std::string_view key, std::size_t count, Element_Writer element) {
  if (count < Answer_Parts::Streamed_From || later_) {
    Set_Written(key, [&](UBS& text, int level) {
      answer_stream::Array_Writer array(text, level);
      for (std::size_t n = 0; n < count; ++n) {
        array.Next();
        element(text, n, array.Inner());
      }
      array.Close();
    });
    return;
  }
  // Only the key is written now; members set afterwards land behind later_at_ and become the tail.
  this->key(key);
  later_at_ = text_.size();
  later_count_ = count;
  later_ = std::move(element);
}

UBS Streamed_Answer::Finish() {
  if (later_) throw Program_Error("A streamed answer finished whole (ERR860)");
  text_ += "\n}";
  return std::move(text_);
}

std::shared_ptr<Answer_Parts> Streamed_Answer::Finish_In_Parts() {
  text_ += "\n}";
  if (!later_) return std::shared_ptr<Answer_Parts>(new Answer_Parts(std::move(text_), {}, 0, {}));
  // Holds at least the closing brace, so Next does not return an empty tail, the end mark, too
  // early.
  UBS tail = text_.substr(later_at_);
  text_.resize(later_at_);
  return std::shared_ptr<Answer_Parts>(
      new Answer_Parts(std::move(text_), std::move(tail), later_count_, std::move(later_)));
}

}  // namespace tw::web_api
