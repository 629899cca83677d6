// Small texts of the search cache's messages, shared by its source files.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_formats.hpp"

namespace tw::search_cache {

// " <n>": a count or bucket number as the cache's messages put it, after
// one blank. Built by appending: GCC 12 warns falsely (-Wrestrict) about
// " " + text in optimised builds.
inline std::string image(long long n) {
  std::string text = " ";
  text += std::to_string(n);
  return text;
}

// The time a scan has taken so far, as its progress messages write it (two
// significant digits). Thousands of texts are made within milliseconds: the
// clock is read once every k_reads calls (a call takes far less than a
// microsecond), and the text is made anew only once the time has grown by a
// thousandth since it was last taken, far below what the two digits show.
class Seconds_So_Far {
 public:
  explicit Seconds_So_Far(std::chrono::steady_clock::time_point start) : start_(start) {}

  std::string_view operator()() {
    if (calls_++ % k_reads != 0) return text_;
    const auto taken = std::chrono::steady_clock::now() - start_;
    if (text_.empty() || taken - at_ > at_ / 1000) {
      at_ = taken;
      text_ = number_formats::Duration_Image(taken, 2);
    }
    return text_;
  }

 private:
  static constexpr unsigned k_reads = 16;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration at_{};
  std::string text_;
  unsigned calls_ = 0;
};

// The texts of messages made one after the other into one buffer, to be
// sent together (Message_R::Handler_Messages): thousands of texts without a
// string of their own each.
class Text_Batch {
 public:
  // The buffer that the next text is appended to; Close ends that text.
  std::string& Open() { return joined_; }
  void Close() { ends_.push_back(joined_.size()); }
  void Add(std::string_view text) {
    joined_ += text;
    Close();
  }
  bool Empty() const { return ends_.empty(); }
  std::size_t Size() const { return ends_.size(); }
  // Room for Texts more texts of Bytes in all.
  void Reserve(std::size_t texts, std::size_t bytes) {
    ends_.reserve(ends_.size() + texts);
    joined_.reserve(joined_.size() + bytes);
  }
  // The texts in order, as views into the batch.
  std::vector<std::string_view> Views() const {
    std::vector<std::string_view> views;
    views.reserve(ends_.size());
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      views.push_back(std::string_view(joined_).substr(start, end - start));
      start = end;
    }
    return views;
  }
  void Clear() {
    joined_.clear();
    ends_.clear();
  }

 private:
  std::string joined_;
  std::vector<std::size_t> ends_;
};

}  // namespace tw::search_cache
