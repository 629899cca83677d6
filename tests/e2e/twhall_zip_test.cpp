// End-to-end test of the ZIP download on the built twhall: the real
// twdesk_imp runs the real zip in a private work folder of the server's
// temporary directory (TW_TEMPDIR), the file is read back with unzip -l,
// and the work folders are gone once the server has stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/attachment_silo.hpp"
#include "support/directory_names.hpp"
#include "support/hall_server.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(Twhall_Zip, AZipHoldsTheTicketsFolderOfVisibleAttachmentsAndGoesAtStop) {
  test::Hall_Server hall;
  testing::Temp_Dir temp;
  test::Add_With_Attachments(hall.silo, {"0001", "Paint the fence"},
                             {{"0001__colours.txt", "red and white"},
                              {"0002__old.txt", "old", true},
                              {"0003__a; \"quoted\" name.txt", "quoted"}});
  hall.Add_User("dora", "pw");
  hall.Start_Serving({"TW_TEMPDIR=" + temp.path()});
  httplib::Client client("127.0.0.1", hall.port);
  const auto login = client.Get("/api/trylogin", {{"X-Username", "dora"}, {"X-Password", "pw"}});
  ASSERT_TRUE(login);
  const std::string set = login->get_header_value("Set-Cookie");
  const httplib::Headers session = {{"Cookie", set.substr(0, set.find(';'))}};

  const auto zip = client.Get("/zip/0001", session);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->status, 200) << hall.process->Output();
  EXPECT_EQ(zip->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(zip->get_header_value("Content-Disposition").rfind("attachment; filename=\"0001__", 0),
            0u);
  const std::string file = temp.path() + "/answer.zip";
  std::ofstream(file, std::ios::binary) << zip->body;
  test::Run_Spec unzip;
  unzip.program = "/usr/bin/unzip";
  unzip.arguments = {"-Z1", file};
  const test::Run_Result listed = test::Run_Program(unzip);
  std::vector<std::string> entries;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  std::sort(entries.begin(), entries.end());
  const std::vector<std::string> expected = {"0001/", "0001/0001__0001__colours.txt",
                                             "0001/0001__0003__a; \"quoted\" name.txt"};
  EXPECT_EQ(entries, expected) << listed.err;

  // One work folder, holding only the ZIP file, until the server stops.
  std::vector<std::string> folders;
  for (const std::string& name : test::Names_In(temp.path())) {
    if (name.find("-zip-") != std::string::npos) folders.push_back(name);
  }
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(test::Names_In(temp.path() + "/" + folders[0]).size(), 1u);
  EXPECT_EQ(client.Get("/zip/0099", session)->status, 500);

  EXPECT_EQ(hall.Quit(), 0);
  EXPECT_EQ(test::Names_In(temp.path()), std::vector<std::string>{"answer.zip"});
}

}  // namespace
}  // namespace tw
