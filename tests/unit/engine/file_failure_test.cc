// File errors told in our words: the place an error is about decides the sentence, the closest
// place first; the system's own text stays as the details only.
#include "engine/file_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "support/l10n.h"
#include "support/posix_file.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

// Wraps an errno number and a path as a RecoveryFileError behind the std::system_error interface.
// This lets each case hold errors of different concrete types in the same way.
std::shared_ptr<const std::system_error> file(int number, const char* path) {
  return std::make_shared<RecoveryFileError>(number, path);
}

TEST(FileFailure, NamesThePlaceAndWhatToDo) {
  // The expected sentences are compared literally, so the language is pinned to French.
  L10n::setLanguageOverride("fr");
  // The temporary folder lies inside the output folder, so a path under /media/card/tmp falls in
  // both places; the test expects the closer, deeper place to decide the sentence.
  const std::vector<RecoveryFilePlace> places = {
      {RecoveryFileRole::damaged, "/media/card/clip.mp4"},
      {RecoveryFileRole::reference, "/media/card/good.mp4"},
      {RecoveryFileRole::outputFolder, "/media/card"},
      {RecoveryFileRole::temporaryFolder, "/media/card/tmp"}};
  struct Case {
    std::string what;
    std::shared_ptr<const std::system_error> error;  // kept whole, its path with it
    std::string sentence;
  };
  // The sentence depends on the error number as well as the place. EIO on a file inside the output
  // folder blames writing there, ENOENT on the folder itself says it is missing, and EROFS on a
  // file inside it says the folder cannot be written. /media/cardboard shares the text prefix of
  // /media/card but is not inside it, so the generic sentence is used, naming the path itself.
  const Case cases[] = {
      {"the damaged file cannot be read", file(EIO, "/media/card/clip.mp4"),
       "Le fichier endommagé « /media/card/clip.mp4 » n’a pas pu être lu : le support renvoie une "
       "erreur ou le fichier n’est plus accessible. Vérifiez le disque ou la carte, copiez le "
       "fichier ailleurs si possible, puis relancez la réparation."},
      {"the reference cannot be read", file(EIO, "/media/card/good.mp4"),
       "La vidéo de référence « /media/card/good.mp4 » n’a pas pu être lue. Vérifiez qu’elle est "
       "toujours accessible, ou choisissez-en une autre."},
      {"a file the run writes in the output folder", file(EIO, "/media/card/.Clipsalve-1.MP4"),
       "L’écriture dans le dossier de destination « /media/card » a échoué : le support renvoie "
       "une erreur. Vérifiez le disque ou choisissez un autre dossier."},
      {"the output folder is gone", file(ENOENT, "/media/card"),
       "Le dossier de destination « /media/card » n’existe pas ou n’est pas un dossier. "
       "Choisissez un dossier existant."},
      {"the output folder cannot be written", file(EROFS, "/media/card/x"),
       "Clipsalve ne peut pas écrire dans le dossier de destination « /media/card ». Choisissez un "
       "autre dossier."},
      {"the temporary folder inside the output folder is the closer place",
       std::make_shared<fs::filesystem_error>("cannot create directories",
                                              "/media/card/tmp/Clipsalve-1",
                                              std::error_code(ENOTDIR, std::generic_category())),
       "Le dossier temporaire « /media/card/tmp » n’existe pas ou n’est pas un dossier. Indiquez "
       "un dossier existant dans la variable TMPDIR, ou retirez-la pour utiliser /tmp."},
      {"a folder of the same prefix is another folder", file(EACCES, "/media/cardboard/x"),
       "Une opération sur « /media/cardboard/x » a échoué. Vérifiez que le disque est accessible "
       "et que vous avez les droits nécessaires, puis recommencez."},
      {"an error without a path", std::make_shared<std::system_error>(EIO, std::generic_category()),
       "Une opération sur un fichier a échoué. Vérifiez les disques utilisés et vos droits "
       "d’accès, puis recommencez."},
  };
  // SCOPED_TRACE attaches the case's description to any failure inside this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // fileFailure sees each error only through its std::system_error base. The description comes
    // from the place and the error number, while the details must equal the error's own what()
    // text exactly.
    const RepairFailure failure = fileFailure(*c.error, places);
    EXPECT_EQ(failure.description(), c.sentence);
    EXPECT_EQ(failure.details(), c.error->what());
  }
  // Clears the override so later tests run in the default language.
  L10n::setLanguageOverride(std::nullopt);
}

}  // namespace
}  // namespace clipsalve
