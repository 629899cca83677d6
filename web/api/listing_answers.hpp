// The listing answers (GET /api/list/F/S) and their token (GET
// /api/slt/F/S), and the selected token that the calendar and activity
// answers share. The selection runs through the dispatcher; with the search
// cache running (the web servers keep it for their whole life) the rows come
// from the cache's records in memory and no ticket file is read.
//
// The list answer's rows are written straight into the answer's text
// (Streamed_Answer), one row at a time, and each row of the response is
// released once written. Many rows are written only as the answer is sent,
// a part at a time, so a listing of 100,000 tickets exists about once in
// memory, as rows, never as a JSON document or the whole text.
//
// A user who may list a ticket but not read it gets its row without the
// summary, entries and attachments (empty text and arrays; the counts stay)
// and without the "what" of its first and last history items, which may
// quote the summary.
//
// Run on the request's thread; no state.
#pragma once

#include "core/context.hpp"
#include "core/operation_model.hpp"
#include "core/string_types.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw::web_api {

// Appends Row's part of a selected token: the ticket number, ":", H_COUNT in
// decimal and ":". A token is ":" followed by the parts of its rows in order
// (":" alone for no rows); readers only compare tokens.
void Extend_Token(UBS& token, const TNS& number, std::int32_t h_count);
void Extend_Token(UBS& token, const Select_And_Sort& row);

// Appends the object of one row of the list answer at Level: "t",
// "h_first", "h_last", the counts and "validation"; without Readable, the
// row of a ticket the user may list but not read. A row that keeps its
// record's bytes (Select_And_Sort::PACKED) is written from them, exactly as
// the whole row it stands for. What such a row writes of its bytes alone
// (all but its tags, properties and validation) may be kept with the bytes
// for the rows of later answers: with Keep, when nothing is kept with them
// yet and the texts kept by the process stay within a few MiB. A row finds
// the texts kept for its level and readability whether or not it keeps.
void Write_Listing_Row(UBS& out, int level, const Select_And_Sort& row, bool readable,
                       bool keep = false);
// Appends, as Write_Listing_Row does, the row that the search cache record
// whose bytes are Record makes, with Validation, when the configuration's
// srules change no ticket (srules::Changes_Tickets) and the record has no
// entries or attachments; written straight from the bytes. False, and
// nothing appended, for a record with entries or attachments.
bool Write_Record_Row(UBS& out, int level, const Shared_Bytes& record, const UBS_Sets& validation,
                      bool readable);
// The bytes that the texts kept by listing rows take now (for tests).
std::size_t Kept_Row_Bytes();

// Segments: "api", "list", F, S. Selects by search key F in sort order S and
// sets "result" "list", "selected" (one row object per row: "t", "h_first",
// "h_last", "e_count", "a_count", "h_count", "validation"),
// "selected_token", "invalid_count", "ticket_relation_data" and, from the
// configuration (loaded when the selection did not), the three colour arrays
// exactly as configured. Failures pass on with the members set so far.
void List_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer);

// Segments: "api", "slt", F, S. The same selection, without the search
// cache's stamp check (Skip_Cache_Check) and keeping of the rows only their
// token parts (Token_Only); sets "result" "slt" and "selected_token" only.
void List_Token_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer);

}  // namespace tw::web_api
