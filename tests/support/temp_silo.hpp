// A fresh temporary silo directory tree for tests (meta, data/tickets,
// data/history, data/attachments, logs) and a context pointing at it with
// no silo lock. The tree is removed when the object goes. Lock flags are set
// directly on the context by the tests that need them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/context.hpp"
#include "core/misc.hpp"

namespace tw::test {

class Temp_Silo {
 public:
  Temp_Silo() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw_silo_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"meta", "data/tickets", "data/history", "data/attachments", "logs"}) {
      std::filesystem::create_directories(std::filesystem::path(root_) / dir);
    }
    ctx.Silo_Set = true;
    ctx.Silo_Root = root_;
  }
  ~Temp_Silo() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Temp_Silo(const Temp_Silo&) = delete;
  Temp_Silo& operator=(const Temp_Silo&) = delete;

  const std::string& Root() const { return root_; }
  // Path of Relative under the silo root.
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Read(const std::string& relative) const {
    return misc::Read_Whole_File(Path(relative));
  }
  // Writes Contents exactly (no line end added).
  void Put(const std::string& relative, const std::string& contents) const {
    misc::Write_Whole_File_Binary(Path(relative), contents);
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }

  Context_Base_R ctx;

 private:
  std::string root_;
};

}  // namespace tw::test
