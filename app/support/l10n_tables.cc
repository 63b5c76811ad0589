/*
 * Looks up translated texts in JSON tables on disk. Each lookup finds the resource directory,
 * which is the override or else the bundle's resources. It then prefers the language's .lproj
 * folder and reads the table file through a cache keyed by the file's path. A cached table is
 * parsed again whenever the file's modification time or size changes. directoryLock and tablesLock
 * guard the override and the cache separately.
 */
#include "support/l10n_tables.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/tool_locations.h"

namespace clipsalve::L10n {

namespace fs = std::filesystem;

namespace {

std::mutex directoryLock;
std::optional<fs::path> resourceOverride;

// Parsed tables, reread when the file changes on disk.
struct CachedTable {
  std::int64_t modified = 0;
  std::int64_t size = -1;
  std::map<std::string, std::string, std::less<>> entries;
};
std::mutex tablesLock;
std::map<std::string, CachedTable> tables;

}  // namespace

void setResourceDirectory(std::optional<fs::path> directory) {
  std::lock_guard guard(directoryLock);
  resourceOverride = std::move(directory);
}

fs::path resourceDirectory() {
  {
    std::lock_guard guard(directoryLock);
    if (resourceOverride) return *resourceOverride;
  }
  return ToolLocations::resourceDirectory(ToolLocations::mainBundleRoot());
}

std::string lookup(std::string_view table, std::string_view key, std::string_view code) {
  const fs::path resources = resourceDirectory();
  fs::path folder = resources / (std::string(code) + ".lproj");
  std::error_code error;
  // With no folder for the language, the table is read straight from the resources directory.
  if (!fs::is_directory(folder, error)) folder = resources;
  const fs::path file = folder / (std::string(table) + ".json");

  struct stat info {};
  // A missing or non-regular file returns the key unchanged and adds nothing to the cache.
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string(key);

  std::lock_guard guard(tablesLock);
  // A new entry starts with size -1, which st_size never equals, so the first lookup of a path
  // always parses it.
  CachedTable& cached = tables[file.string()];
  // The nanosecond stamp for 5 s and 7 ns is 5000000007.
  const std::int64_t modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  if (cached.modified != modified || cached.size != info.st_size) {
    cached.entries.clear();
    cached.modified = modified;
    cached.size = info.st_size;
    std::ifstream stream(file, std::ios::binary);
    // Parsing runs without exceptions. Invalid JSON is not an object, so the table stays empty and
    // every key falls back to itself until the file changes. Entries whose values are not strings
    // are skipped.
    const nlohmann::json parsed = nlohmann::json::parse(stream, nullptr, false);
    if (parsed.is_object()) {
      for (const auto& [name, value] : parsed.items()) {
        if (value.is_string()) cached.entries.emplace(name, value.get<std::string>());
      }
    }
  }
  const auto found = cached.entries.find(key);
  return found == cached.entries.end() ? std::string(key) : found->second;
}

}  // namespace clipsalve::L10n
