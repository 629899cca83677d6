// The names of the entries of a directory, sorted, for tests that check
// what a folder holds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

inline std::vector<std::string> Names_In(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tw::test
