// What the string-table tests share: where the sources and the built bundle are, and the
// languages every check runs over.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/l10n.h"

namespace clipsalve::l10ntest {

inline std::filesystem::path sourceDirectory() {
  const char* value = std::getenv("CLIPSALVE_SOURCE_DIR");
  return value ? std::filesystem::path(value) : std::filesystem::path(CLIPSALVE_TEST_SOURCE_DIR);
}

inline std::filesystem::path bundleResources() {
  const char* value = std::getenv("CLIPSALVE_BUNDLE");
  return std::filesystem::path(value ? value : "") / "Contents" / "Resources";
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result(1);
  for (char c : text) {
    if (c == '\n') {
      result.emplace_back();
    } else {
      result.back() += c;
    }
  }
  return result;
}

// "fr" → "fr", "zh-Hans" → "zh_Hans": a test name may not hold a hyphen.
inline std::string testName(std::string code) {
  for (char& c : code) {
    if (c == '-') c = '_';
  }
  return code;
}

}  // namespace clipsalve::l10ntest
