/*
 * Turns a std::system_error into the failure shown to the user by matching its path against the
 * caller's known files and folders. fileFailure takes the path from pathOf and finds the closest
 * place with placeOf. kindOf sorts the errno into missing, denied or other, and sentence picks the
 * wording for that role and kind. The platform's text always travels along as details. A path that
 * matches no place, or an error without a path, gets a generic sentence.
 */
#include "engine/file_failure.h"

#include <cerrno>
#include <optional>

#include "support/l10n.h"
#include "support/posix_file.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> pathOf(const std::system_error& error) {
  // RecoveryFileError is tried first; a filesystem_error offers its first path, and an empty one
  // counts as no path.
  if (const auto* file = dynamic_cast<const RecoveryFileError*>(&error)) return file->path();
  if (const auto* system = dynamic_cast<const fs::filesystem_error*>(&error)) {
    if (!system->path1().empty()) return system->path1();
  }
  return std::nullopt;
}

// How many components of `inside` lie in `folder`; no value when it is not inside.
std::optional<std::size_t> depthIn(const fs::path& inside, const fs::path& folder) {
  // Normalisation is only lexical ("a/./b/../c" becomes "a/c"); the disk is not consulted, so
  // symbolic links are not resolved.
  const fs::path a = inside.lexically_normal();
  const fs::path b = folder.lexically_normal();
  auto at = a.begin();
  std::size_t depth = 0;
  // Each component of the folder must equal the path's next one: "/tmp/x/run" in "/tmp/x" has
  // depth 3 ("/", "tmp", "x"), while "/tmp/xy" in "/tmp/x" has none.
  for (const fs::path& part : b) {
    if (part.empty()) continue;  // the empty last part of "dir/"
    if (at == a.end() || *at != part) return std::nullopt;
    ++at;
    ++depth;
  }
  return depth;
}

const RecoveryFilePlace* placeOf(const fs::path& path,
                                 const std::vector<RecoveryFilePlace>& places) {
  // A file place matches only its exact path and wins at once. Folder places compete on depth, so
  // for a path under both /home/u and /home/u/out the second wins with 4 over 3. On a tie the
  // first one listed stays.
  const RecoveryFilePlace* best = nullptr;
  std::size_t bestDepth = 0;
  for (const RecoveryFilePlace& place : places) {
    // A place with an empty path matches nothing.
    if (place.path.empty()) continue;
    const bool file = place.role == RecoveryFileRole::damaged ||
                      place.role == RecoveryFileRole::reference ||
                      place.role == RecoveryFileRole::healthyClip;
    if (file) {
      if (path.lexically_normal() == place.path.lexically_normal()) return &place;
      continue;
    }
    const std::optional<std::size_t> depth = depthIn(path, place.path);
    if (depth && (!best || *depth > bestDepth)) {
      best = &place;
      bestDepth = *depth;
    }
  }
  return best;
}

enum class Kind { missing, denied, other };

// ENOSPC and every other number not listed fall to `other`, the role's general wording.
Kind kindOf(int number) {
  switch (number) {
    case ENOENT:
    case ENOTDIR:
      return Kind::missing;
    case EACCES:
    case EPERM:
    case EROFS:
      return Kind::denied;
    default:
      return Kind::other;
  }
}

// Only the output and temporary folders word their sentence by kind; the file roles and the
// catalog have one sentence each.
std::string sentence(const RecoveryFilePlace& place, Kind kind) {
  const std::string shown = L10n::lossyUTF8(place.path.string());
  switch (place.role) {
    case RecoveryFileRole::damaged:
      return L10n::engine(
          "Le fichier endommagé « %@ » n’a pas pu être lu : le support renvoie une erreur ou le "
          "fichier n’est plus accessible. Vérifiez le disque ou la carte, copiez le fichier "
          "ailleurs si possible, puis relancez la réparation.",
          shown);
    case RecoveryFileRole::reference:
      return L10n::engine(
          "La vidéo de référence « %@ » n’a pas pu être lue. Vérifiez qu’elle est toujours "
          "accessible, ou choisissez-en une autre.",
          shown);
    case RecoveryFileRole::healthyClip:
      return L10n::engine(
          "La vidéo « %@ » n’a pas pu être lue. Vérifiez qu’elle est toujours accessible.", shown);
    case RecoveryFileRole::outputFolder:
      if (kind == Kind::missing) {
        return L10n::engine(
            "Le dossier de destination « %@ » n’existe pas ou n’est pas un dossier. Choisissez "
            "un dossier existant.",
            shown);
      }
      if (kind == Kind::denied) {
        return L10n::engine(
            "Clipsalve ne peut pas écrire dans le dossier de destination « %@ ». Choisissez un "
            "autre dossier.",
            shown);
      }
      return L10n::engine(
          "L’écriture dans le dossier de destination « %@ » a échoué : le support renvoie une "
          "erreur. Vérifiez le disque ou choisissez un autre dossier.",
          shown);
    case RecoveryFileRole::temporaryFolder:
      if (kind == Kind::missing) {
        return L10n::engine(
            "Le dossier temporaire « %@ » n’existe pas ou n’est pas un dossier. Indiquez un "
            "dossier existant dans la variable TMPDIR, ou retirez-la pour utiliser /tmp.",
            shown);
      }
      if (kind == Kind::denied) {
        return L10n::engine(
            "Clipsalve ne peut pas écrire dans le dossier temporaire « %@ ». Indiquez dans la "
            "variable TMPDIR un dossier où vous pouvez écrire.",
            shown);
      }
      return L10n::engine(
          "L’écriture dans le dossier temporaire « %@ » a échoué : le support renvoie une "
          "erreur. Vérifiez le disque ou indiquez un autre dossier dans la variable TMPDIR.",
          shown);
    case RecoveryFileRole::catalogFolder:
      return L10n::engine(
          "Le dossier des réglages enregistrés « %@ » ne peut pas être créé ou modifié. "
          "Vérifiez que c’est un dossier où vous pouvez écrire (il suit la variable "
          "XDG_DATA_HOME).",
          shown);
  }
  // Reached only for a value outside the listed roles, giving an empty sentence.
  return {};
}

}  // namespace

RepairFailure fileFailure(const std::system_error& error,
                          const std::vector<RecoveryFilePlace>& places) {
  const std::string details = L10n::lossyUTF8(error.what());
  const std::optional<fs::path> path = pathOf(error);
  if (path) {
    // A folder is shown as the folder the user knows, not a file the run made inside it.
    if (const RecoveryFilePlace* place = placeOf(*path, places))
      return RepairFailure::message(sentence(*place, kindOf(error.code().value())), details);
    // A path inside no known place is shown as it stands, with general advice.
    return RepairFailure::message(
        L10n::engine("Une opération sur « %@ » a échoué. Vérifiez que le disque est accessible "
                     "et que vous avez les droits nécessaires, puis recommencez.",
                     L10n::lossyUTF8(path->string())),
        details);
  }
  // With no path at all, the sentence names no file.
  return RepairFailure::message(
      L10n::engine("Une opération sur un fichier a échoué. Vérifiez les disques utilisés et vos "
                   "droits d’accès, puis recommencez."),
      details);
}

}  // namespace clipsalve
