// The built-in catalog of camera recording modes. When a damaged recording has lost its own
// parameter sets, the automatic recovery asks the catalog for the modes that match the
// stream's codec, size and rate, and tries the parameter sets stored for each of them.
// Delivered as Profiles/catalog.json plus one Annex B parameter file per mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace clipsalve {

// One recording mode. Values are kept as the catalog states them; nothing is range-checked,
// so a zero or negative size simply never matches a stream.
struct RecoveryProfile {
  std::string id;     // the label under which the recovery reports the profile it used
  std::string codec;  // "h264" or "hevc", compared exactly
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t frameRateNumerator = 0;
  std::int64_t frameRateDenominator = 1;
  std::string parametersFile;   // relative to the profiles folder
  std::string displayName;      // read and kept, shown nowhere
  bool interlaced = false;      // field-coded modes are never offered
  double nominalFrameRate = 0;  // the rate the camera advertises, e.g. 29.97 for 30000/1001

  // The exact rate; a denominator below 1 counts as 1.
  double frameRate() const;

  // The bytes of the parameter file. A path that is absolute or climbs with ".." fails with
  // "Un profil vidéo intégré est invalide." (RecoveryProfileRefused); a read failure is a
  // std::system_error.
  std::vector<std::uint8_t> parameters(const std::filesystem::path& profilesDirectory) const;

  bool operator==(const RecoveryProfile&) const = default;
};

// The catalog text is not JSON, or a listed key is missing, null or of another type.
class RecoveryCatalogInvalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A profile or a catalog refused with a sentence for the user (already in the user's language):
// a parameter file outside the folder, a catalog of another schema version.
class RecoveryProfileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecoveryProfileCatalog {
  std::int64_t schemaVersion = 1;
  std::vector<RecoveryProfile> profiles;  // in file order

  // Reads "catalog.json" of the profiles folder. Fails with std::system_error when the file
  // cannot be read, with RecoveryCatalogInvalid when it does not have the catalog's shape, and
  // with RecoveryProfileRefused "Le catalogue de profils intégré est incompatible. Réinstallez
  // Clipsalve." when its schema version is not 1.
  static RecoveryProfileCatalog load(const std::filesystem::path& profilesDirectory);
  // The same from the file's text.
  static RecoveryProfileCatalog decode(const std::string& text);

  // A profile as one entry of the catalog file, the keys `decode` reads: the one JSON shape of
  // a profile, stored by the user's catalog and shown by the command line's --json answers.
  static nlohmann::json encode(const RecoveryProfile& profile);

  // How far a profile's rate may lie from a measured rate: 0.5 % of it, at least 0.08 fps.
  static double tolerance(double measuredFrameRate);

  // The progressive profiles of this codec and size whose exact or nominal rate lies within
  // the tolerance of the measured rate, in catalog order (duplicates kept).
  std::vector<RecoveryProfile> candidates(const std::string& codec, std::int64_t width,
                                          std::int64_t height, double frameRate) const;
};

}  // namespace clipsalve
