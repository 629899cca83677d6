// Tickets with attachments on a listing silo (listing_silo.hpp): the ticket
// and history files as Listing_Silo::Add writes them, with attachment
// records and their stored files in data/attachments/<N>/ as the test gives
// them (a stored name may be anything, a file may be left out).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "support/listing_silo.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::test {

struct Stored {
  std::string Name;     // STORED_BASENAME
  std::string Content;  // the stored file's bytes
  bool Hidden = false;
  bool Write_File = true;  // false: the record only, no stored file
};

// The ticket's attachment directory.
inline std::string Attachment_Dir(const Listing_Silo& silo, const std::string& number) {
  return paths::Ticket_File(silo.Root(), paths::Data_Kind::ATTACHMENTS_DATA, To_TNS(number));
}

// Writes ticket S with Attachments (numbered from 1 in the order given).
inline void Add_With_Attachments(const Listing_Silo& silo, const Sample& s,
                                 const std::vector<Stored>& attachments) {
  silo.Add(s);
  Ticket t = Make_Ticket(s);
  const std::string directory = Attachment_Dir(silo, s.Number);
  std::filesystem::create_directories(directory);
  std::int32_t k = 0;
  for (const Stored& stored : attachments) {
    Attachment a;
    a.ATTACHMENT_NUM = ++k;
    a.ORIGINAL_FILENAME = stored.Name;
    a.STORED_BASENAME = stored.Name;
    a.WHO = To_OLS("alice");
    a.HIDDEN = stored.Hidden;
    t.ATTACHMENTS.push_back(a);
    if (stored.Write_File) std::ofstream(directory + "/" + stored.Name) << stored.Content;
  }
  Context_Base_R writer;
  writer.Silo_Set = true;
  writer.Silo_Root = silo.Root();
  writer.X_Lock_Held = true;
  ticket_ops::Write_Ticket(writer, t);
}

// The ticket as stored now.
inline Ticket Stored_Ticket(const Listing_Silo& silo, const std::string& number) {
  Context_Base_R reader;
  reader.Silo_Set = true;
  reader.Silo_Root = silo.Root();
  reader.R_Lock_Held = true;
  Ticket t;
  ticket_ops::Read(reader, To_TNS(number), t);
  return t;
}

}  // namespace tw::test
