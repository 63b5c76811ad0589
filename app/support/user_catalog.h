// The user's own catalog of camera settings, learned from healthy clips and kept in the user's
// data folder in the bundle catalog's format. The window and the command line add and remove
// settings; the automatic recovery reads them, as outside input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/profile_catalog.h"

namespace clipsalve {

// What is learned of one camera setting before it is stored.
struct RecoveryLearnedSettings {
  std::string codec;  // "h264" or "hevc"
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t frameRateNumerator = 0;
  std::int64_t frameRateDenominator = 1;
  double nominalFrameRate = 0;
  std::vector<std::uint8_t> parameters;  // Annex B, four-byte start codes
  std::string name;                      // the user's label, kept as data; may be empty
};

// Both programs may write at once: every change is made under a file lock and published by
// renaming a finished file.
class RecoveryUserCatalog {
 public:
  // Larger parameter files are refused: no camera's parameter sets come near this.
  static constexpr std::int64_t maximumParametersSize = 4'194'304;
  static constexpr std::int64_t maximumCatalogSize = 16'777'216;
  static constexpr std::size_t maximumNameLength = 200;

  explicit RecoveryUserCatalog(std::filesystem::path directory);

  // $XDG_DATA_HOME/clipsalve/Profiles, or ~/.local/share/clipsalve/Profiles when XDG_DATA_HOME
  // is unset, empty or relative.
  static std::filesystem::path defaultDirectory();

  const std::filesystem::path& directory() const { return directory_; }

  // The stored profiles. A folder or catalog that does not exist yet is an empty catalog.
  // Fails with std::system_error when the catalog cannot be read, and with
  // RecoveryCatalogInvalid (or the incompatible-version RepairFailure) when it is not a
  // catalog.
  RecoveryProfileCatalog load() const;

  // The parameter bytes of a stored profile. The file must be a plain name inside the folder
  // and none of the catalog's own files (catalog.json, its lock, hidden names), a regular file
  // (no link followed) of at most maximumParametersSize bytes; anything else fails with
  // RecoveryCatalogInvalid, a read failure with std::system_error.
  std::vector<std::uint8_t> parameters(const RecoveryProfile& profile) const;

  struct Added {
    RecoveryProfile profile;
    bool created = false;  // false: the same parameter sets were already stored
  };
  // Stores a setting, unless one with the same codec and parameter bytes is already there.
  // The id is derived from codec, size, rate and a hash of the parameter bytes, and the
  // parameter file is named for it; an id whose file name an entry uses or a file of the
  // folder already has takes a numbered suffix, so nothing is replaced. Fails with
  // std::system_error, or RecoveryCatalogInvalid when the stored catalog cannot be read (it
  // is then left as it is).
  Added add(const RecoveryLearnedSettings& settings);

  // Removes the profile with this id; false when there is none. Its parameter file is deleted
  // only when it is the entry's own: named for the id as `add` names it, a regular file of the
  // folder, and used by no other entry. The catalog, a link, a path that leaves the folder or a
  // file another entry reads is never deleted, whatever the catalog says.
  bool remove(const std::string& id);

  // The id a setting is stored under, for example "h264-1920x1080-29.97-3fa4c1d2".
  static std::string makeId(const RecoveryLearnedSettings& settings);

 private:
  std::filesystem::path directory_;
};

}  // namespace clipsalve
