// A fresh temporary directory holding a new, empty authn.db, with direct SQL
// access to the file for setting up rows and looking at them.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "authn/authn_create.hpp"
#include "authn/authn_db.hpp"
#include "core/env_guard.hpp"

namespace tw::test {

class Authn_Dir {
 public:
  Authn_Dir() : file_(dir_.path() + "/" + authn_db::File_Name) {
    authn_create::Create_Database(file_);
  }

  const std::string& path() const { return dir_.path(); }
  const std::string& file() const { return file_; }

  // Runs SQL on a connection of its own and gives every row, its columns
  // joined by "|". Throws when the SQL fails.
  std::vector<std::string> Query(const std::string& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + file_);
    }
    std::vector<std::string> rows;
    char* error = nullptr;
    int result = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i) {
            if (i > 0) row += "|";
            row += values[i] != nullptr ? values[i] : "NULL";
          }
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, &error);
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
    return rows;
  }

 private:
  testing::Temp_Dir dir_;
  std::string file_;
};

}  // namespace tw::test
