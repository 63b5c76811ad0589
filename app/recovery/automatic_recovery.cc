// Interim: the reference-free path is not wired to the stream readers yet, so it refuses
// every file with the readers' own "not recognised with certainty" failure.
#include "engine/repair_engine.h"
#include "support/l10n.h"

namespace clipsalve {

RecoveryAutomaticResult RepairEngine::automaticRecovery(const RepairRequest&, const std::filesystem::path&,
                                                        const std::filesystem::path&,
                                                        const ProgressHandler&) {
  throw RepairFailure::message(L10n::engine(
      "Ce format n’est pas reconnu avec suffisamment de certitude. Ajoutez une courte vidéo saine "
      "enregistrée avec la même caméra et les mêmes réglages."));
}

}  // namespace clipsalve
