/*
 * Converts helper messages to and from bytes: one byte for the kind, then ten texts, each as a
 * first and last index in 32 bits followed by its characters. Encode and Read_Message both walk
 * the fields through Texts, so its order is the byte format. Decode runs Read_Message over a
 * buffer in memory, while other callers can supply their own reading function.
 */
#include "web/server/rivazu_comms.hpp"

#include <cstring>

#include "core/errors.hpp"

namespace tw::rivazu_comms {

namespace {

// Lowest byte first; the unsigned copy keeps the shifts well defined for negative values.
void Put_Int32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(bits >> shift));
}

std::int32_t Get_Int32(const unsigned char* bytes) {
  std::uint32_t bits = 0;
  // Starts with the highest byte: 3, 1, 0, 0 gives 1 * 256 + 3 = 259.
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[i];
  return static_cast<std::int32_t>(bits);
}

}  // namespace

// Both overloads must list the fields in the same order, or a text would be decoded into the wrong
// field.
std::array<const UBS*, Text_Count> Texts(const Rivazu_Message& m) {
  return {&m.Token,
          &m.Directory,
          &m.URL,
          &m.Zip_Work_Dir,
          &m.Zip_Source,
          &m.Zip_Target,
          &m.Squish_Source,
          &m.Squish_Metadata_File,
          &m.Squish_Content_File,
          &m.Squish_Date_File};
}

std::array<UBS*, Text_Count> Texts(Rivazu_Message& m) {
  return {&m.Token,
          &m.Directory,
          &m.URL,
          &m.Zip_Work_Dir,
          &m.Zip_Source,
          &m.Zip_Target,
          &m.Squish_Source,
          &m.Squish_Metadata_File,
          &m.Squish_Content_File,
          &m.Squish_Date_File};
}

std::string Encode(const Rivazu_Message& message) {
  std::size_t size = Empty_Message_Size;
  for (const UBS* text : Texts(message)) {
    // All texts are checked before any output is built. The limit also keeps the cast of the size
    // to 32 bits below within range.
    if (static_cast<std::int64_t>(text->size()) > Max_Text_Length) {
      throw Constraint_Error("Helper message text of " + std::to_string(text->size()) +
                             " bytes is longer than 65536 bytes (ERR803)");
    }
    size += text->size();
  }
  std::string out;
  out.reserve(size);
  out.push_back(static_cast<char>(message.Kind));
  for (const UBS* text : Texts(message)) {
    // The indexes start at 1, so the last one equals the length: "abc" is sent as 1 and 3, an
    // empty text as 1 and 0.
    Put_Int32(out, 1);
    Put_Int32(out, static_cast<std::int32_t>(text->size()));
    out += *text;
  }
  return out;
}

Rivazu_Message Read_Message(const Read_Exact& read) {
  Rivazu_Message message;
  unsigned char kind = 0;
  read(reinterpret_cast<char*>(&kind), 1);
  // Checked before the cast, so Kind only ever holds a known command.
  if (kind >= Rivazu_Command_Images.size()) {
    throw Constraint_Error("Unknown helper message kind " + std::to_string(kind) + " (ERR800)");
  }
  message.Kind = static_cast<Rivazu_Command>(kind);
  for (UBS* text : Texts(message)) {
    unsigned char bounds[8];
    read(reinterpret_cast<char*>(bounds), sizeof bounds);
    // Calculated in 64 bits, since the distance between two extreme 32-bit indexes would overflow.
    // Indexes 1 and 3 give length 3; 5 and 7 do as well.
    const std::int64_t length =
        static_cast<std::int64_t>(Get_Int32(bounds + 4)) - Get_Int32(bounds) + 1;
    // A last index below the first means an empty text: no characters follow and the field stays
    // empty.
    if (length <= 0) continue;
    // Tested before resize, so a wrong length can't cause a huge allocation.
    if (length > Max_Text_Length) {
      throw Constraint_Error("Helper message text of " + std::to_string(length) +
                             " bytes is longer than 65536 bytes (ERR801)");
    }
    text->resize(static_cast<std::size_t>(length));
    read(text->data(), text->size());
  }
  return message;
}

Rivazu_Message Decode(std::string_view data) {
  std::size_t position = 0;
  return Read_Message([&](char* buffer, std::size_t size) {
    // position never exceeds data.size(), so the subtraction can't wrap, whereas adding size to
    // position could. Bytes left after the last text are not looked at.
    if (data.size() - position < size) throw Constraint_Error("Helper message ends early (ERR802)");
    std::memcpy(buffer, data.data() + position, size);
    position += size;
  });
}

Rivazu_Reply Reply_From_Byte(unsigned char byte) {
  if (byte > 1) {
    throw Constraint_Error("Helper reply byte " + std::to_string(byte) +
                           " is neither 0 nor 1 (ERR804)");
  }
  return static_cast<Rivazu_Reply>(byte);
}

}  // namespace tw::rivazu_comms
