// The helper message: what a web server asks its helper process twdesk_imp
// to do (open a web browser or a file browser, pack a ZIP file, run the
// preview script), its one-byte reply, and the byte layout both ends share.
// Linked into both web servers and into the helper.
//
// Wire format (docs/formats.md, "Helper message"): one kind byte, then the
// ten texts in field order, each as two signed 32-bit little-endian integers
// (first index, always 1 when written; last index, the length in bytes) and
// the bytes. One message per TCP connection; for MAKE_ZIP and
// SQUISH_ATTACHMENT the helper then answers with one reply byte.
//
// No state; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/string_types.hpp"

namespace tw::rivazu_comms {

// The kind of a message; its position is its value on the wire.
enum class Rivazu_Command : std::uint8_t {
  DIE_NOW = 0,
  OPEN_FILE_BROWSER = 1,
  OPEN_WEB_BROWSER = 2,
  MAKE_ZIP = 3,
  SQUISH_ATTACHMENT = 4,
};
inline constexpr std::array<std::string_view, 5> Rivazu_Command_Images = {
    "DIE_NOW", "OPEN_FILE_BROWSER", "OPEN_WEB_BROWSER", "MAKE_ZIP", "SQUISH_ATTACHMENT"};

// The answer to MAKE_ZIP and SQUISH_ATTACHMENT. FAILED means the helper
// stopped the program it ran because it went past its time limit.
enum class Rivazu_Reply : std::uint8_t { OK = 0, FAILED = 1 };

// A caller sets Kind and the texts of its command and leaves the others
// empty; the senders fill Token with the helper's key. Every text is sent.
struct Rivazu_Message {
  Rivazu_Command Kind = Rivazu_Command::DIE_NOW;
  UBS Token;
  UBS Directory;             // OPEN_FILE_BROWSER: directory to show
  UBS URL;                   // OPEN_WEB_BROWSER: address to open
  UBS Zip_Work_Dir;          // MAKE_ZIP: directory in which zip runs
  UBS Zip_Source;            // MAKE_ZIP: directory to pack, relative to Zip_Work_Dir
  UBS Zip_Target;            // MAKE_ZIP: ZIP file to write
  UBS Squish_Source;         // SQUISH_ATTACHMENT: stored attachment file
  UBS Squish_Metadata_File;  // SQUISH_ATTACHMENT: receives the metadata part
  UBS Squish_Content_File;   // SQUISH_ATTACHMENT: receives the content part
  UBS Squish_Date_File;      // SQUISH_ATTACHMENT: receives the date part
  bool operator==(const Rivazu_Message&) const = default;
};

// The number of texts in a message, and the size of a message whose texts
// are all empty.
inline constexpr std::size_t Text_Count = 10;
inline constexpr std::size_t Empty_Message_Size = 1 + Text_Count * 8;
// The longest text a message may carry, in bytes, on both ends.
inline constexpr std::int64_t Max_Text_Length = 64 * 1024;

// How long the helper lets zip and tw_squish run before it kills them and
// replies FAILED, and how long a sender waits for the reply to each (longer,
// so that FAILED arrives before the sender gives up). A preview holds the
// silo reader lock while it waits, so its wait stays well under the 80 s
// after which writers give up; a ZIP holds no silo lock.
inline constexpr std::chrono::seconds Squish_Time_Limit{50};
inline constexpr std::chrono::seconds Squish_Reply_Wait{60};
inline constexpr std::chrono::seconds Zip_Time_Limit{10 * 60};
inline constexpr std::chrono::seconds Zip_Reply_Wait{11 * 60};

// The ten texts of a message in wire order.
std::array<const UBS*, Text_Count> Texts(const Rivazu_Message& message);
std::array<UBS*, Text_Count> Texts(Rivazu_Message& message);

// The message in the wire format. A text longer than Max_Text_Length raises
// Constraint_Error "Helper message text of <n> bytes is longer than 65536
// bytes (ERR803)".
std::string Encode(const Rivazu_Message& message);

// Reads exactly Size bytes into Buffer, or raises (end of data, time-out).
using Read_Exact = std::function<void(char* buffer, std::size_t size)>;

// Reads one message through Read, item by item. Raises Constraint_Error
// "Unknown helper message kind <k> (ERR800)" for a kind byte of 5 or more,
// before anything else is read, and "Helper message text of <n> bytes is
// longer than 65536 bytes (ERR801)" for a text over the limit, before its
// bytes are read; Read's failures pass through. A last index below the first
// gives an empty text; lengths are worked out in 64 bits.
Rivazu_Message Read_Message(const Read_Exact& read);

// Read_Message over the bytes of Data; bytes after the message are ignored.
// Data that ends early raises Constraint_Error "Helper message ends early
// (ERR802)".
Rivazu_Message Decode(std::string_view data);

// The reply of a reply byte; any value but 0 and 1 raises Constraint_Error
// "Helper reply byte <b> is neither 0 nor 1 (ERR804)".
Rivazu_Reply Reply_From_Byte(unsigned char byte);

}  // namespace tw::rivazu_comms
