/*
 * Maps each failure reason to the exact word the helper prints, and back again; both directions go
 * through the one switch in rawValue, so they cannot drift apart.
 */
#include "recovery/rebuild_failure.h"

namespace clipsalve {

std::string_view rawValue(RecoveryRebuildFailure reason) {
  switch (reason) {
    case RecoveryRebuildFailure::referenceUnreadable:
      return "referenceUnreadable";
    case RecoveryRebuildFailure::referenceCodec:
      return "referenceCodec";
    case RecoveryRebuildFailure::damagedUnreadable:
      return "damagedUnreadable";
    case RecoveryRebuildFailure::notMP4:
      return "notMP4";
    case RecoveryRebuildFailure::noPictures:
      return "noPictures";
    case RecoveryRebuildFailure::outputExists:
      return "outputExists";
    case RecoveryRebuildFailure::outOfRange:
      return "outOfRange";
    case RecoveryRebuildFailure::other:
      // Falls through to the shared return, which also covers any value outside the listed
      // enumerators.
      break;
  }
  return "other";
}

std::optional<RecoveryRebuildFailure> recoveryRebuildFailure(std::string_view raw) {
  // Tries every enumerator, other included, so each word rawValue produces maps back; the
  // comparison is exact, and an unknown word gives no value.
  for (const RecoveryRebuildFailure reason :
       {RecoveryRebuildFailure::referenceUnreadable, RecoveryRebuildFailure::referenceCodec,
        RecoveryRebuildFailure::damagedUnreadable, RecoveryRebuildFailure::notMP4,
        RecoveryRebuildFailure::noPictures, RecoveryRebuildFailure::outputExists,
        RecoveryRebuildFailure::outOfRange, RecoveryRebuildFailure::other}) {
    if (rawValue(reason) == raw) return reason;
  }
  return std::nullopt;
}

}  // namespace clipsalve
