#include "selection/cache/bucket_splice.hpp"

#include <algorithm>
#include <exception>

#include "core/misc.hpp"
#include "selection/cache/cache_records.hpp"

namespace tw::search_cache {

namespace {

bool number_less(const Record_Span& a, const Record_Span& b) { return a.Number < b.Number; }

// Sorts Records by number, keeping file order among equal numbers, then keeps
// only the last of each number (a later record of a file replaces an earlier
// one when the file is decoded and merged).
void sort_and_drop_repeats(std::vector<Record_Span>& records) {
  std::stable_sort(records.begin(), records.end(), number_less);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i + 1 < records.size() && records[i + 1].Number == records[i].Number) continue;
    records[kept++] = records[i];
  }
  records.resize(kept);
}

// One part of the new bytes: a run of old bytes, or a fresh record.
struct Piece {
  std::size_t From = 0;  // offset in the old data (when Fresh is null)
  std::size_t Size = 0;
  const UBS* Fresh = nullptr;
  std::size_t To = 0;  // offset in the new data
};

// The new bytes as pieces in order; neighbouring old records form one piece.
std::vector<Piece> plan(const Bucket_Index& index, const std::map<TNS, UBS>& fresh) {
  std::vector<Piece> pieces;
  const auto add_old = [&](const Record_Span& r) {
    if (!pieces.empty() && pieces.back().Fresh == nullptr &&
        pieces.back().From + pieces.back().Size == r.Offset) {
      pieces.back().Size += r.Size;
    } else {
      pieces.push_back({r.Offset, r.Size, nullptr, 0});
    }
  };
  const auto add_fresh = [&](const UBS& bytes) { pieces.push_back({0, bytes.size(), &bytes, 0}); };
  auto next = fresh.begin();
  for (const auto& r : index.Records) {
    for (; next != fresh.end() && std::string_view(next->first.str()) < r.Number; ++next) {
      add_fresh(next->second);
    }
    if (next != fresh.end() && std::string_view(next->first.str()) == r.Number) {
      add_fresh(next->second);
      ++next;
    } else {
      add_old(r);
    }
  }
  for (; next != fresh.end(); ++next) add_fresh(next->second);
  std::size_t to = 0;
  for (auto& p : pieces) {
    p.To = to;
    to += p.Size;
  }
  return pieces;
}

}  // namespace

Bucket_Index Index_Bucket(std::string_view data) {
  Bucket_Index index;
  Record_Reader reader(data);
  while (!reader.At_End()) {
    const std::size_t start = reader.Position();
    std::string_view number;
    try {
      number = reader.Skip_Record();
    } catch (const std::exception& e) {
      index.Decode_Failure = misc::Exception_Text(e);
      break;
    }
    if (!index.Records.empty() && !(index.Records.back().Number < number)) {
      index.In_File_Order = false;
    }
    index.Records.push_back({number, start, reader.Position() - start});
  }
  if (!index.In_File_Order) sort_and_drop_repeats(index.Records);
  return index;
}

std::vector<std::string_view> Splice_Pieces(std::string_view data, const Bucket_Index& index,
                                            const std::map<TNS, UBS>& fresh) {
  std::vector<std::string_view> views;
  for (const Piece& p : plan(index, fresh)) {
    views.push_back(p.Fresh != nullptr ? std::string_view(*p.Fresh) : data.substr(p.From, p.Size));
  }
  return views;
}

UBS Splice_Bucket(UBS& data, const std::map<TNS, UBS>& fresh) {
  Bucket_Index index = Index_Bucket(data);
  UBS out;
  for (const std::string_view piece : Splice_Pieces(data, index, fresh)) out += piece;
  data.swap(out);
  return std::move(index.Decode_Failure);
}

}  // namespace tw::search_cache
