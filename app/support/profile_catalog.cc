/*
 * Turns the text of catalog.json into a RecoveryProfileCatalog and back, and picks the profiles
 * that suit a measured stream. load reads the file whole and decode parses it with nlohmann::json.
 * Each profile is built through strict per-key readers that throw RecoveryCatalogInvalid naming
 * the failing place, such as "profiles[3]". The schema version is checked only after the whole
 * file has been read. encode writes the same keys decode reads, while parameters reads a profile's
 * parameter file after refusing paths that would leave the profiles folder.
 */
#include "support/profile_catalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "support/l10n.h"

namespace clipsalve {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The whole file, or the platform's error for it.
std::string readWholeFile(const fs::path& file) {
  // O_CLOEXEC keeps the descriptor from being inherited by any program this process executes while
  // the file is open.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), file.string());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      // A read interrupted by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      // errno is saved first because close may change it before the exception is built.
      const int error = errno;
      ::close(descriptor);
      throw std::system_error(error, std::generic_category(), file.string());
    }
    // A zero count is end of file; an empty file yields an empty string, which json::parse in
    // decode rejects as not JSON.
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

// Strict readers of one key: the key must be there, not null, and of exactly this JSON type.
const json& member(const json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end())
    throw RecoveryCatalogInvalid(where + ": key \"" + key + "\" is missing");
  if (found->is_null()) throw RecoveryCatalogInvalid(where + ": key \"" + key + "\" is null");
  return *found;
}

std::string text(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  if (!value.is_string()) throw RecoveryCatalogInvalid(where + ": \"" + key + "\" is not a string");
  return value.get<std::string>();
}

std::int64_t integer(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  // 30.0 is a number but not an integer; an unsigned value beyond the signed range does not fit.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw RecoveryCatalogInvalid(where + ": \"" + key + "\" does not fit a 64-bit integer");
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  // Only negative integers and non-integers get this far; 30.0 is a float, so is_number_integer is
  // false and it is refused.
  if (!value.is_number_integer())
    throw RecoveryCatalogInvalid(where + ": \"" + key + "\" is not an integer");
  return value.get<std::int64_t>();
}

double number(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  if (!value.is_number()) throw RecoveryCatalogInvalid(where + ": \"" + key + "\" is not a number");
  // Integer values pass is_number too and are converted, so 30 reads as 30.0.
  return value.get<double>();
}

bool boolean(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  if (!value.is_boolean())
    throw RecoveryCatalogInvalid(where + ": \"" + key + "\" is not a boolean");
  return value.get<bool>();
}

RecoveryProfile profileFrom(const json& object, const std::string& where) {
  if (!object.is_object()) throw RecoveryCatalogInvalid(where + " is not an object");
  RecoveryProfile profile;
  profile.id = text(object, "id", where);
  profile.codec = text(object, "codec", where);
  profile.width = integer(object, "width", where);
  profile.height = integer(object, "height", where);
  profile.frameRateNumerator = integer(object, "frameRateNumerator", where);
  profile.frameRateDenominator = integer(object, "frameRateDenominator", where);
  profile.parametersFile = text(object, "parametersFile", where);
  profile.displayName = text(object, "displayName", where);
  profile.interlaced = boolean(object, "interlaced", where);
  profile.nominalFrameRate = number(object, "nominalFrameRate", where);
  return profile;
}

}  // namespace

double RecoveryProfile::frameRate() const {
  // Clamping avoids a division by zero or a negative rate: 30000/0 gives 30000, and 30000/1001
  // gives about 29.97.
  const std::int64_t denominator = std::max<std::int64_t>(frameRateDenominator, 1);
  return static_cast<double>(frameRateNumerator) / static_cast<double>(denominator);
}

std::vector<std::uint8_t> RecoveryProfile::parameters(const fs::path& profilesDirectory) const {
  // The parameter file must stay below the profiles folder whatever the catalog says.
  bool invalid = !parametersFile.empty() && parametersFile.front() == '/';
  // Each slash-separated component is compared whole, so "a/../b" is refused while "a..b" is not.
  // Because the loop runs until start exceeds size(), the empty component after a trailing slash
  // is checked too.
  std::size_t start = 0;
  while (!invalid && start <= parametersFile.size()) {
    std::size_t end = parametersFile.find('/', start);
    if (end == std::string::npos) end = parametersFile.size();
    if (parametersFile.compare(start, end - start, "..") == 0) invalid = true;
    start = end + 1;
  }
  if (invalid) throw RecoveryProfileRefused(L10n::engine("Un profil vidéo intégré est invalide."));
  // fs::path's operator/ would discard the folder for an absolute right side, which the check
  // above rules out.
  const std::string bytes = readWholeFile(profilesDirectory / parametersFile);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

RecoveryProfileCatalog RecoveryProfileCatalog::load(const fs::path& profilesDirectory) {
  return decode(readWholeFile(profilesDirectory / "catalog.json"));
}

RecoveryProfileCatalog RecoveryProfileCatalog::decode(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& error) {
    throw RecoveryCatalogInvalid(std::string("catalog.json is not JSON: ") + error.what());
  }
  if (!root.is_object()) throw RecoveryCatalogInvalid("catalog.json is not an object");
  RecoveryProfileCatalog catalog;
  // integer() demands schemaVersion, so a catalog without it is invalid rather than incompatible.
  catalog.schemaVersion = integer(root, "schemaVersion", "catalog.json");
  const json& profiles = member(root, "profiles", "catalog.json");
  if (!profiles.is_array())
    throw RecoveryCatalogInvalid("catalog.json: \"profiles\" is not an array");
  // Each profile's error names its index, e.g. "profiles[2]: key "width" is missing", and the
  // first bad profile ends decoding.
  for (std::size_t index = 0; index < profiles.size(); ++index) {
    catalog.profiles.push_back(
        profileFrom(profiles[index], "profiles[" + std::to_string(index) + "]"));
  }
  // The whole file is read first: a catalog of another version is refused as incompatible
  // only when it has this version's shape; otherwise it is simply invalid.
  if (catalog.schemaVersion != 1) {
    throw RecoveryProfileRefused(
        L10n::engine("Le catalogue de profils intégré est incompatible. Réinstallez Clipsalve."));
  }
  return catalog;
}

json RecoveryProfileCatalog::encode(const RecoveryProfile& profile) {
  return {{"id", profile.id},
          {"codec", profile.codec},
          {"width", profile.width},
          {"height", profile.height},
          {"frameRateNumerator", profile.frameRateNumerator},
          {"frameRateDenominator", profile.frameRateDenominator},
          {"parametersFile", profile.parametersFile},
          {"displayName", profile.displayName},
          {"interlaced", profile.interlaced},
          {"nominalFrameRate", profile.nominalFrameRate}};
}

double RecoveryProfileCatalog::tolerance(double measuredFrameRate) {
  // For 29.97 fps the tolerance is 0.14985; for 10 fps 0.005 × 10 is 0.05, which is raised to the
  // 0.08 floor.
  return std::max(0.005 * measuredFrameRate, 0.08);
}

std::vector<RecoveryProfile> RecoveryProfileCatalog::candidates(const std::string& codec,
                                                                std::int64_t width,
                                                                std::int64_t height,
                                                                double frameRate) const {
  const double allowed = tolerance(frameRate);
  std::vector<RecoveryProfile> matching;
  for (const RecoveryProfile& profile : profiles) {
    // Either rate may match, and the difference must be strictly below the tolerance: for a
    // measured 29.97, a 30/1 profile differs by 0.03 and matches.
    const bool rateMatches = std::fabs(profile.frameRate() - frameRate) < allowed ||
                             std::fabs(profile.nominalFrameRate - frameRate) < allowed;
    // The codec comparison is exact and case-sensitive, and interlaced profiles are dropped even
    // when everything else matches.
    if (profile.codec == codec && profile.width == width && profile.height == height &&
        rateMatches && !profile.interlaced) {
      matching.push_back(profile);
    }
  }
  return matching;
}

}  // namespace clipsalve
