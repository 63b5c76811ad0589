/*
 * Turns failures into RepairFailure values whose user-facing text comes from L10n::engine.
 * readerFailure gives the size-changes reason its own sentence and maps every other reason to
 * unsupportedFormat's. notAVideo also carries what a tool said, as details.
 */
#include "engine/reader_failure.h"

#include "support/l10n.h"

namespace clipsalve {

RepairFailure unsupportedFormat() {
  return RepairFailure::message(
      L10n::engine("Ce format n’est pas reconnu avec suffisamment de certitude. Ajoutez une courte "
                   "vidéo saine enregistrée avec la même caméra et les mêmes réglages."));
}

RepairFailure notAVideo(std::string details) {
  return RepairFailure::message(
      L10n::engine("Rien dans ce fichier ne ressemble à une vidéo : il ne contient ni les boîtes "
                   "d’un MP4 ou d’un MOV, ni un flux H.264 ou H.265. Il n’y a rien à réparer."),
      std::move(details));
}

RepairFailure readerFailure(const RecoveryUnreadable& failure) {
  // Only sizeChanges has its own wording; all other reasons fall through to the return below.
  if (failure.reason() == RecoveryUnreadable::Reason::sizeChanges) {
    return RepairFailure::message(
        L10n::engine("La définition change au cours de cette vidéo. Utilisez une vidéo de "
                     "référence correspondant aux réglages de tournage."));
  }
  return unsupportedFormat();
}

}  // namespace clipsalve
