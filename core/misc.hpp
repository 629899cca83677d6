// Whole-file reading, writing and appending, directory creation, the text of
// a caught failure, and byte-wise text utilities. Texts are bytes; a blank is
// the space character 0x20 only; case maps are the Latin-1 maps applied byte
// by byte. No state, no locks: callers hold the silo lock around silo files.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_append.hpp"
#include "core/string_types.hpp"

namespace tw::misc {

// The whole contents of the file Name.
// - Name missing or not an ordinary file: Name_Error, whatever the flags.
// - Size above 2147483647 bytes: Range_Error.
// - Open or read fails: Program_Error "Read_Whole_File got exception <info>
//   (ERR273)", or the empty text when Empty_On_Failure.
// - Strip_Line_End drops one final line feed and a carriage return before it.
UBS Read_Whole_File(const std::string& name, bool strip_line_end = false,
                    bool empty_on_failure = false);

// As Read_Whole_File, for the file Name of the silo whose folder is Root,
// opened as open_below::Open_Read opens it: a symbolic link in the file's
// place or in place of a folder below Root, or anything there that is not
// an ordinary file or folder, is refused with Use_Error
// open_below::Refusal_Text (ERR616), whatever the flags, and nothing of it
// is read.
UBS Read_Silo_File(const std::string& root, const std::string& name, bool strip_line_end = false,
                   bool empty_on_failure = false);

// Read_Silo_File's contents of a file that may hold at most Most bytes: a
// larger one is refused before any of it is read, with Range_Error "The
// <What> “<Name>” holds <n> bytes, more than the <Most> it may: it was not
// read (ERR627)".
UBS Read_Silo_File_At_Most(const std::string& root, const std::string& name, std::uint64_t most,
                           std::string_view what);

// Whether the atomic writer flushes the new content to disk before the
// rename. Only a file whose content matters to no process after the
// machine stops (a signal among running processes) is written without.
enum class Flush { TO_DISK, NONE };

// Replaces the file Name with Contents and one line feed. The new content is
// written to a hidden temporary file beside Name, flushed to disk (unless
// Flush is NONE: a running process reads the new content all the same, and
// after a crash of the machine the file may hold either content, or none)
// and renamed over Name, so Name always holds either its old or its new
// content. Any failure removes the temporary file and raises Program_Error
// "Write_Whole_File got exception <info> (ERR271)".
void Write_Whole_File(const std::string& name, std::string_view contents,
                      Flush flush = Flush::TO_DISK);

// Write_Whole_File's replacement without its line feed and its failure's
// wrapping: Data and Tail to a temporary file beside Name (flushed unless
// Flush says otherwise), renamed over Name. Throws Use_Error naming the call
// that failed ("rename <name>: <reason>"), the temporary file removed.
void Replace_File(const std::string& name, std::string_view data, std::string_view tail = {},
                  Flush flush = Flush::TO_DISK);

// Writes Data and Tail to a new hidden temporary file in Name's directory
// (".<base>.tmp-<pid>-<n>", never ending in ".json"), flushed to disk unless
// Flush says otherwise, and returns its path. Its mode is a new file's (0666
// less the umask) or, when Name is an ordinary file, Name's permissions, so
// a replacement reads as the file it replaces did. The caller renames it into
// place or removes it. On failure nothing is left behind and Use_Error is
// raised.
std::string Write_Temporary_Beside(const std::string& name, std::string_view data,
                                   std::string_view tail = {}, Flush flush = Flush::TO_DISK);
// The same for content given as pieces, written one after the other.
std::string Write_Temporary_Beside(const std::string& name,
                                   const std::vector<std::string_view>& pieces,
                                   Flush flush = Flush::TO_DISK);

// Like Write_Whole_File but writes exactly Data, nothing added. On failure
// prints "Exception in Write_Whole_File_Binary" on standard output and raises
// the failure again.
void Write_Whole_File_Binary(const std::string& name, std::string_view data);

// Appends Line and one line feed to Name, creating it when missing, as
// line_append::Append_Lines does: bytes after Name's last line feed (an
// append cut short) stay as a line of their own, or are cut off first when
// Judge says so; a Name with more than one name (a hard-link copy) is
// written anew, so that its other names keep their bytes. The caller must
// be the only one appending to Name (the silo lock). When the write fails
// part way, the bytes written are cut off again, so that Name never ends in
// part of a line. A symbolic link in Name's place, or anything there that
// is not an ordinary file, is refused with line_append::Refused (a
// Use_Error, open_below::Refusal_Text, ERR616) and nothing is written; any
// other failure raises Program_Error "Append_To_File got exception <info>
// (ERR272)".
void Append_To_File(const std::string& name, std::string_view line,
                    const line_append::Tail_Judge& judge = {});

// Creates Path and its missing parents. A parent that exists but is not a
// directory raises Program_Error "Expected “<Parent>” to be a directory, but
// it isn't (ERR073)". Every failing level prints
// "Exception in Make_Directory_With_Parents, Path=<Path>" on standard output,
// innermost first, before the failure passes on.
void Make_Directory_With_Parents(const std::string& path);

// The full information text of a caught failure: "<KIND>: <message>" and a
// line end (a Damaged_File's message alone, which is for people).
UBS Exception_Text(const std::exception& e);
// The same for the exception being handled (inside a catch block).
UBS Exception_Text(const std::exception_ptr& e);

std::string Trim_Left(std::string_view s);
std::string Trim_Right(std::string_view s);
std::string Trim(std::string_view s);
std::string To_Lower(std::string_view s);
std::string To_Upper(std::string_view s);
// S filled to Width with Fill, on the left when Left; never cut. Width below 1
// raises Range_Error.
std::string Pad(std::string_view s, int width, bool left, char fill);
// Keeps A-Z a-z 0-9 - . _, turns a blank into '_', drops every other byte.
std::string Sanitise_Filename(std::string_view s);
std::string Keep_Characters(std::string_view s, std::string_view set);
std::string Remove_Characters(std::string_view s, std::string_view set);

}  // namespace tw::misc
