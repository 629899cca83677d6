/*
 * Checks SHA-256 digests of strings in memory and of files on disk against the same known values,
 * and the errors for files that cannot be read. The file tests share a fixture that makes a folder
 * before each test and removes it afterwards; its Write puts bytes into a file there and returns
 * the path to hash.
 */
#include "core/hashes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/errors.hpp"

namespace tw::hashes {
namespace {

namespace fs = std::filesystem;

const char* const k_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const k_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char* const k_abc_lf = "edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb";

TEST(Hashes, SHA256_Hex_Gives_Standard_Lower_Case_Digests) {
  struct Case {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", k_empty},
      {"abc", k_abc},
      {"abc\n", k_abc_lf},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  // The last case is built with an explicit length of 3, because a plain literal would stop at its
  // zero byte and hash just one character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string hex = SHA256_Hex(c.in);
    EXPECT_EQ(hex.size(), static_cast<std::size_t>(SHA256_Hex_Length));
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hex, c.hex);
  }
}

class Hashes_File : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("tw_hashes_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller hashes the file. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

TEST_F(Hashes_File, Hashes_The_File_Exactly_As_Stored) {
  EXPECT_EQ(SHA256_File_Hex(Write("abc", "abc\n")), k_abc_lf);
  EXPECT_EQ(SHA256_File_Hex(Write("empty", "")), k_empty);
  // Larger than one read chunk, and not a multiple of it.
  std::string big(200000, 'x');
  // Every seventh byte varies from 0 to 250, so zero bytes and bytes above 0x7F occur, and chunks
  // read twice or out of order would change the digest.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 251);
  EXPECT_EQ(SHA256_File_Hex(Write("big", big)), SHA256_Hex(big));
}

TEST_F(Hashes_File, Missing_Files_And_Directories_Fail) {
  EXPECT_THROW(SHA256_File_Hex((dir_ / "missing").string()), Name_Error);
  EXPECT_THROW(SHA256_File_Hex(dir_.string()), Name_Error);
  // Root may read a file whatever its permissions, so this part would find no failure there.
  if (::geteuid() != 0) {
    std::string path = Write("locked", "secret");
    fs::permissions(path, fs::perms::none);
    try {
      SHA256_File_Hex(path);
      FAIL();
    } catch (const Program_Error& e) {
      // The system's own reason stands between these two parts and can differ, so only the start
      // and the end are compared.
      std::string what = e.what();
      EXPECT_TRUE(what.starts_with("Read_Whole_File got exception ")) << what;
      EXPECT_TRUE(what.ends_with(" (ERR273)")) << what;
    }
  }
}

}  // namespace
}  // namespace tw::hashes
