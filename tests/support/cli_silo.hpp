// Shared pieces of the end-to-end tests of tidewell and twwarden: a fixture
// that runs the built programs in a temporary HOME (on a memory file system
// when there is one) with USER set, no TW_*
// variables and empty standard input, makes a silo there with twwarden, and
// looks at the silo's files afterwards; and the text helpers that make whole
// console outputs comparable (the ERROR box, clock times and durations
// replaced by fixed marks).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common.hpp"
#include "core/misc.hpp"
#include "support/capture_output.hpp"
#include "support/run_program.hpp"

namespace tw::test {

inline const char* const k_box_line = " =!= =!= =!= ";

// The console form of an ERROR message.
inline std::string Box(const std::string& text) {
  return std::string("\n") + k_box_line + "\n" + text + "\n" + k_box_line + "\n\n";
}

// Whether Text holds the console form of an ERROR message, which makes
// tidewell and twwarden end with status 1.
inline bool Holds_Box(const std::string& text) {
  return text.find(std::string("\n") + k_box_line + "\n") != std::string::npos;
}

// Clock times ("Thu 17 Dec 26, 21:19") and measured durations replaced by
// <when> and <t>.
inline std::string Normalised(const std::string& text) {
  static const std::regex when(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d\d [A-Z][a-z]{2} \d\d, \d\d:\d\d)");
  static const std::regex took(R"((in|took) [0-9.]+ seconds)");
  return std::regex_replace(std::regex_replace(text, when, "<when>"), took, "$1 <t> seconds");
}

// Today as "%Y-%m-%d" in local time, as the programs see it.
inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The messages of a search cache's first load of its 17 bucket files
// (existing or not) holding Count tickets.
inline std::string Cache_Load(bool files_exist, int count) {
  std::string text = "INFO Initial cache load…\n";
  for (int i = 1; i <= 17; ++i) {
    text += std::string("INFO ") + (files_exist ? "Reading" : "Skipping read of") +
            " cache file  " + std::to_string(i) + " of  17…\n";
  }
  const std::string n = std::to_string(count);
  return text + "INFO Search cache scanned  " + n + " in <t> seconds,  0 updated,  " + n +
         " new to the cache.\nVRB  Search cache size  " + n + ".\n";
}

// A fresh temporary directory, removed with everything in it, on a memory
// file system (/dev/shm) when there is a writable one, else in the usual
// temporary folder: the programs flush every file they write to the disk,
// which on a busy machine makes runs of many programs slow.
class Fast_Temp_Dir {
 public:
  Fast_Temp_Dir() {
    std::string base = "/dev/shm";
    if (!std::filesystem::is_directory(base) || ::access(base.c_str(), W_OK) != 0) {
      base = std::filesystem::temp_directory_path().string();
    }
    std::string pattern = base + "/tw-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Fast_Temp_Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Fast_Temp_Dir(const Fast_Temp_Dir&) = delete;
  Fast_Temp_Dir& operator=(const Fast_Temp_Dir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Cli_Silo_Test : public ::testing::Test {
 protected:
  // Runs a program of the build tree (Program is its file name) with Words.
  // An empty User leaves USER unset.
  Run_Result Run(const std::string& program, std::vector<std::string> words,
                 const std::string& user = "alice",
                 const std::vector<std::string>& extra_env = {}) {
    Run_Spec spec;
    spec.program = Program_Path(program);
    spec.arguments = std::move(words);
    spec.directory = home_.path();
    spec.environment = Clean_Environment(home_.path(), user, extra_env);
    if (user.empty()) {
      std::erase_if(spec.environment,
                    [](const std::string& v) { return v.rfind("USER=", 0) == 0; });
    }
    return Run_Program(spec);
  }
  Run_Result Tidewell(std::vector<std::string> words, const std::string& user = "alice") {
    return Run("tidewell", std::move(words), user);
  }
  Run_Result Warden(std::vector<std::string> words, const std::string& user = "alice") {
    return Run("twwarden", std::move(words), user);
  }
  // Runs quietly and expects no output but Expected, nothing on standard
  // error, and exit status 1 exactly when Expected holds an ERROR box.
  void Quiet(const std::string& program, std::vector<std::string> words,
             const std::string& expected = "") {
    words.insert(words.begin(), "quiet");
    SCOPED_TRACE(::testing::PrintToString(words));
    const Run_Result r = Run(program, words);
    EXPECT_EQ(Normalised(r.out), expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, Holds_Box(expected) ? 1 : 0);
  }

  // A silo made by twwarden, its configuration extended by Config_Extra (the
  // text of further members, beginning with a comma, and the closing brace).
  // Creating prints Expected (quietly).
  void Make_Silo(const std::string& config_extra, const std::string& expected = "") {
    Quiet("twwarden", {"createsilo", silo_}, expected);
    std::string config = misc::Read_Whole_File(silo_ + "/meta/config.json");
    config.erase(config.rfind('}'));
    while (!config.empty() && (config.back() == '\n' || config.back() == ' ')) config.pop_back();
    misc::Write_Whole_File(silo_ + "/meta/config.json", config + config_extra);
  }
  // Changes the silo's configuration in place.
  void Edit_Config(const std::function<void(nlohmann::ordered_json&)>& edit) {
    const std::string path = silo_ + "/meta/config.json";
    auto config = nlohmann::ordered_json::parse(misc::Read_Whole_File(path));
    edit(config);
    misc::Write_Whole_File(path, config.dump(2));
  }

  std::string Working() const { return "INFO Working in silo “" + silo_ + "”\n"; }
  // What a program prints before its operation's own messages: the user
  // configuration, the banner and the silo.
  std::string Head() const { return "VRB  Loaded user configuration.\n" + banner_ + Working(); }

  // Path of a ticket's file (or folder) of Kind: "tickets", "history" or
  // "attachments".
  std::string Data(const std::string& kind, const std::string& number) const {
    return silo_ + "/data/" + kind + "/" + number + (kind == "attachments" ? "" : ".json");
  }
  // Makes the ticket file of Number Room bytes short of the most a ticket
  // file may hold (64 MiB), its summary padded with x; with History, the
  // same for its history file, with copies of its first line (the last one's
  // "what" padded).
  void Fill_Ticket(const std::string& number, std::size_t room, bool history = false) {
    constexpr std::size_t k_most = std::size_t{64} << 20;
    const std::string path = Data(history ? "history" : "tickets", number);
    std::string text = misc::Read_Whole_File(path);
    if (history) {
      const std::string line = text.substr(0, text.find('\n') + 1);
      while (text.size() + 2 * line.size() <= k_most - room) text += line;
      std::string last = line;
      last.insert(last.find("\"what\":\"") + 8,
                  std::string(k_most - room - text.size() - line.size(), 'x'));
      text += last;
    } else {
      const std::size_t at = text.find("\"summary\": \"") + 12;
      text.insert(at, std::string(k_most - room - text.size(), 'x'));
    }
    misc::Write_Whole_File_Binary(path, text);
  }
  // A ticket's properties as "Key=Value", in order.
  std::vector<std::string> Properties(const std::string& number) const {
    const auto ticket =
        nlohmann::ordered_json::parse(misc::Read_Whole_File(Data("tickets", number)));
    std::vector<std::string> result;
    for (const auto& p : ticket.at("properties")) {
      result.push_back(p.at("key").get<std::string>() + "=" + p.at("value").get<std::string>());
    }
    return result;
  }
  // A ticket's history lines as "<change>|<who>|<what>|<num2>" (num2 0 when
  // the line has none).
  std::vector<std::string> History(const std::string& number) const {
    std::vector<std::string> result;
    std::istringstream lines(misc::Read_Whole_File(Data("history", number)));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const auto item = nlohmann::json::parse(line);
      result.push_back(
          item.at("change").get<std::string>() + "|" + item.at("who").get<std::string>() + "|" +
          item.at("what").get<std::string>() + "|" + std::to_string(item.value("num2", 0)));
    }
    return result;
  }
  // Every file under the silo's data folder and meta/state.json with its
  // contents, and every folder there (content "<dir>").
  std::map<std::string, std::string> Snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(silo_ + "/data")) {
      const std::string relative = fs::relative(entry.path(), silo_).string();
      files[relative] = entry.is_directory() ? "<dir>" : misc::Read_Whole_File(entry.path());
    }
    files["meta/state.json"] = misc::Read_Whole_File(silo_ + "/meta/state.json");
    return files;
  }

  Fast_Temp_Dir home_;
  const std::string silo_ = home_.path() + "/silo";
  const std::string banner_ = Capture_Stdout([] { common::Print_Banner(); });
};

}  // namespace tw::test
