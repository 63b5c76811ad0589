/*
 * Converts note kinds to and from their exact raw texts, and builds the sentence a failure shows
 * the user.
 */
#include "engine/repair_types.h"

#include "support/l10n.h"

namespace clipsalve {

std::string_view rawValue(RepairNoteKind kind) {
  switch (kind) {
    case RepairNoteKind::terminalFrameDropped:
      return "terminalFrameDropped";
    case RepairNoteKind::djiMetadataOmitted:
      return "djiMetadataOmitted";
    case RepairNoteKind::manualFrameRate:
      return "manualFrameRate";
    case RepairNoteKind::soundTruncated:
      return "soundTruncated";
    case RepairNoteKind::soundNotRecovered:
      return "soundNotRecovered";
    case RepairNoteKind::zeroFilledTail:
      return "zeroFilledTail";
    case RepairNoteKind::lastPicturesDropped:
      return "lastPicturesDropped";
    case RepairNoteKind::dataTracksOmitted:
      return "dataTracksOmitted";
  }
  // Reached only for a value outside the enumerators, which gets an empty text.
  return "";
}

std::optional<RepairNoteKind> repairNoteKind(std::string_view raw) {
  // Tries each kind in turn against its raw text, so the match is exact and case-sensitive:
  // "soundTruncated" gives soundTruncated, "SoundTruncated" gives no value; a kind left out of
  // this list never parses back.
  for (RepairNoteKind kind :
       {RepairNoteKind::terminalFrameDropped, RepairNoteKind::djiMetadataOmitted,
        RepairNoteKind::manualFrameRate, RepairNoteKind::soundTruncated,
        RepairNoteKind::soundNotRecovered, RepairNoteKind::zeroFilledTail,
        RepairNoteKind::lastPicturesDropped, RepairNoteKind::dataTracksOmitted}) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

std::string RepairFailure::description() const {
  // alreadyReadable carries no text, so its sentence is translated here, each time it is asked
  // for.
  if (kind_ == Kind::alreadyReadable) return L10n::engine("Ce fichier est déjà lisible.");
  return text_;
}

}  // namespace clipsalve
