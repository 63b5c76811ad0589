#include "support/user_catalog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "support/posix_file.h"

namespace clipsalve {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* catalogName = "catalog.json";
constexpr const char* lockName = "catalog.lock";

// A name that stays inside the folder: one path component, not "." or "..".
bool plainName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A name a parameter file may have: a plain name that is none of the catalog's own files (the
// catalog, its lock, and the hidden names files are written under before they are renamed).
bool parametersName(const std::string& name) {
  return plainName(name) && name != catalogName && name != lockName && name.front() != '.';
}

// The name `add` gives an entry's parameter file. Removing an entry deletes a file of this
// name only, so a catalog edited by hand cannot make a removal take anything else.
std::string ownParametersName(const std::string& id) {
  return id + ".bin";
}

bool usedBy(const std::vector<RecoveryProfile>& profiles, const std::string& file) {
  return std::any_of(profiles.begin(), profiles.end(),
                     [&](const RecoveryProfile& p) { return p.parametersFile == file; });
}

// The whole regular file `name` of the folder, without following a link, at most `limit`
// bytes; no value when it does not exist.
std::optional<std::string> readInside(const fs::path& directory, const std::string& name,
                                      std::int64_t limit) {
  const fs::path path = directory / name;
  RecoveryDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    if (errno == ELOOP) throw RecoveryCatalogInvalid(path.string() + " is a symbolic link");
    throw fileError(errno, path);
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) throw fileError(errno, path);
  if (!S_ISREG(status.st_mode)) throw RecoveryCatalogInvalid(path.string() + " is not a file");
  if (status.st_size > limit) throw RecoveryCatalogInvalid(path.string() + " is too large");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, path);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (static_cast<std::int64_t>(bytes.size()) > limit)
      throw RecoveryCatalogInvalid(path.string() + " is too large");
  }
  return bytes;
}

// Writes `name` in the folder by writing a temporary file beside it and renaming it over the
// old one, so a reader sees the old file or the new one, never a part of either.
void writeAtomically(const fs::path& directory, const std::string& name, std::string_view bytes) {
  std::string pattern = (directory / ("." + name + ".XXXXXX")).string();
  RecoveryDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.fd < 0) throw fileError(errno, directory / name);
  const fs::path temporary(pattern);
  const auto fail = [&](int number) {
    ::unlink(temporary.c_str());
    throw fileError(number, directory / name);
  };
  if (!writeAll(file.fd, bytes.data(), bytes.size())) fail(errno);
  if (::fchmod(file.fd, 0644) != 0 || ::fsync(file.fd) != 0) fail(errno);
  if (::close(file.release()) != 0) fail(errno);
  if (::rename(temporary.c_str(), (directory / name).c_str()) != 0) fail(errno);
}

// Holds the folder's lock file locked for the life of the object: one writer at a time,
// across processes.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& directory) {
    const fs::path path = directory / lockName;
    lock_.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock_.fd < 0) throw fileError(errno, path);
    while (::flock(lock_.fd, LOCK_EX) != 0) {
      if (errno != EINTR) throw fileError(errno, path);
    }
  }

 private:
  RecoveryDescriptor lock_;  // closing it releases the lock
};

void store(const fs::path& directory, const RecoveryProfileCatalog& catalog) {
  json profiles = json::array();
  for (const RecoveryProfile& profile : catalog.profiles) {
    profiles.push_back(RecoveryProfileCatalog::encode(profile));
  }
  const std::string text = json{{"schemaVersion", 1}, {"profiles", profiles}}.dump(
                               2, ' ', false, json::error_handler_t::replace) +
                           "\n";
  writeAtomically(directory, catalogName, text);
}

// 64-bit FNV-1a: a short, stable name for a run of bytes, not a security measure (the bytes
// themselves are compared before anything is taken as the same).
std::uint64_t fingerprint(std::string_view codec, std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (const char c : codec) mix(static_cast<std::uint8_t>(c));
  mix(0);
  for (const std::uint8_t byte : bytes) mix(byte);
  return hash;
}

// The rate with at most three decimals and a point, whatever the process's locale.
std::string rateText(double rate) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rate,
                                          std::chars_format::fixed, 3);
  if (error != std::errc()) return "0";
  std::string text(buffer.data(), end);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

RecoveryUserCatalog::RecoveryUserCatalog(fs::path directory) : directory_(std::move(directory)) {}

fs::path RecoveryUserCatalog::defaultDirectory() {
  fs::path base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome && fs::path(dataHome).is_absolute()) {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".local" / "share";
  }
  return base / "clipsalve" / "Profiles";
}

RecoveryProfileCatalog RecoveryUserCatalog::load() const {
  const std::optional<std::string> text = readInside(directory_, catalogName, maximumCatalogSize);
  if (!text) return RecoveryProfileCatalog{};
  return RecoveryProfileCatalog::decode(*text);
}

std::vector<std::uint8_t> RecoveryUserCatalog::parameters(const RecoveryProfile& profile) const {
  if (!parametersName(profile.parametersFile)) {
    throw RecoveryCatalogInvalid("profile \"" + profile.id +
                                 "\": its parameter file is not a name inside the folder");
  }
  const std::optional<std::string> bytes =
      readInside(directory_, profile.parametersFile, maximumParametersSize);
  if (!bytes) throw fileError(ENOENT, directory_ / profile.parametersFile);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string RecoveryUserCatalog::makeId(const RecoveryLearnedSettings& settings) {
  static constexpr char digits[] = "0123456789abcdef";
  const std::uint64_t hash = fingerprint(settings.codec, settings.parameters);
  std::string hex;
  for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(digits[(hash >> shift) & 0xF]);
  return settings.codec + "-" + std::to_string(settings.width) + "x" +
         std::to_string(settings.height) + "-" + rateText(settings.nominalFrameRate) + "-" + hex;
}

RecoveryUserCatalog::Added RecoveryUserCatalog::add(const RecoveryLearnedSettings& settings) {
  if (static_cast<std::int64_t>(settings.parameters.size()) > maximumParametersSize ||
      settings.parameters.empty()) {
    throw RecoveryCatalogInvalid("the parameter sets are empty or too large");
  }
  fs::create_directories(directory_);
  const FolderLock lock(directory_);
  RecoveryProfileCatalog catalog = load();
  for (const RecoveryProfile& profile : catalog.profiles) {
    if (profile.codec != settings.codec) continue;
    try {
      if (parameters(profile) == settings.parameters) return {profile, false};
    } catch (const std::exception&) {
      // A profile whose file is gone or unreadable is not the same setting.
    }
  }

  RecoveryProfile profile;
  const std::string base = makeId(settings);
  profile.id = base;
  // A new entry never takes an id in use, nor a file name that an entry reads or a file of the
  // folder already has: writing it must replace nothing.
  const auto taken = [&](const std::string& id) {
    struct stat status {};
    const std::string file = ownParametersName(id);
    return std::any_of(catalog.profiles.begin(), catalog.profiles.end(),
                       [&](const RecoveryProfile& p) { return p.id == id; }) ||
           usedBy(catalog.profiles, file) || !parametersName(file) ||
           ::lstat((directory_ / file).c_str(), &status) == 0;
  };
  for (int suffix = 2; taken(profile.id); ++suffix) {
    profile.id = base + "-" + std::to_string(suffix);
  }
  profile.codec = settings.codec;
  profile.width = settings.width;
  profile.height = settings.height;
  profile.frameRateNumerator = settings.frameRateNumerator;
  profile.frameRateDenominator = settings.frameRateDenominator;
  profile.parametersFile = ownParametersName(profile.id);
  profile.displayName = settings.name.substr(0, maximumNameLength);
  profile.interlaced = false;
  profile.nominalFrameRate = settings.nominalFrameRate;

  writeAtomically(directory_, profile.parametersFile,
                  std::string_view(reinterpret_cast<const char*>(settings.parameters.data()),
                                   settings.parameters.size()));
  catalog.profiles.push_back(profile);
  try {
    store(directory_, catalog);
  } catch (...) {
    ::unlink((directory_ / profile.parametersFile).c_str());
    throw;
  }
  return {profile, true};
}

bool RecoveryUserCatalog::remove(const std::string& id) {
  if (!fs::exists(directory_ / catalogName)) return false;
  const FolderLock lock(directory_);
  RecoveryProfileCatalog catalog = load();
  const auto found = std::find_if(catalog.profiles.begin(), catalog.profiles.end(),
                                  [&](const RecoveryProfile& p) { return p.id == id; });
  if (found == catalog.profiles.end()) return false;
  const std::string file = found->parametersFile;
  const bool own = file == ownParametersName(found->id) && parametersName(file);
  catalog.profiles.erase(found);
  store(directory_, catalog);
  // Whatever the catalog says, only the entry's own file goes: the name `add` gave it, a
  // regular file of the folder (a link stays, wherever it points), read by no other entry.
  struct stat status {};
  if (own && !usedBy(catalog.profiles, file) &&
      ::lstat((directory_ / file).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    ::unlink((directory_ / file).c_str());
  }
  return true;
}

}  // namespace clipsalve
