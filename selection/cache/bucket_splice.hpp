// Rewriting a search cache bucket file without decoding it: the records of
// the old file are found by their boundaries only (Record_Reader::Skip_Record)
// and kept byte for byte, except those that fresh records replace; fresh
// records of numbers the file lacks are merged in at their place. The result
// is in ascending byte order of the ticket numbers, as the writeback writes
// every bucket, so for a file that the writeback wrote it equals decoding the
// file, replacing the records and encoding them all again.
//
// Pure functions on bytes in memory: no files, no state, no locks; any thread.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "core/string_types.hpp"

namespace tw::search_cache {

// One record of a bucket file: its ticket number (a view into the file's
// data) and where its bytes are in the data.
struct Record_Span {
  std::string_view Number;
  std::size_t Offset = 0;
  std::size_t Size = 0;
};

// The records of a bucket file, ascending by number, one per number (the
// last in the file when a number occurs twice); In_File_Order tells whether
// that is also their order in the file. Decode_Failure is the failure text
// (Exception_Text of the reader's Constraint_Error) of the record at which
// reading stopped, empty when every byte was read: the records before a bad
// one are kept, the bad one and all after it are dropped, as a full decode
// does.
struct Bucket_Index {
  std::vector<Record_Span> Records;
  bool In_File_Order = true;
  UBS Decode_Failure;
};

// Indexes Data; the numbers are views into Data. Never throws but for lack
// of memory.
Bucket_Index Index_Bucket(std::string_view data);

// The new bucket bytes for Data, indexed by Index, as pieces to be written
// one after the other: every record of Index whose number is not a key of
// Fresh, unchanged, and every value of Fresh (a complete encoded record of
// the key's number), all ascending by number; neighbouring old records form
// one piece. The pieces are views into Data and Fresh.
std::vector<std::string_view> Splice_Pieces(std::string_view data, const Bucket_Index& index,
                                            const std::map<TNS, UBS>& fresh);

// Index_Bucket and Splice_Pieces in one: Data becomes the new bytes; returns
// the index's failure text.
UBS Splice_Bucket(UBS& data, const std::map<TNS, UBS>& fresh);

}  // namespace tw::search_cache
