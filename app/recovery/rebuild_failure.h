// Why the reference helper gave up, as one word: the helper prints it on its failure line and
// the engine turns it into the user's sentence. The words are the contract between the two and
// live here only.
#pragma once

#include <optional>
#include <string_view>

namespace clipsalve {

enum class RecoveryRebuildFailure {
  referenceUnreadable,  // the reference is no readable MP4/MOV, has no video, or no usable setup
  referenceCodec,       // the reference's video is neither H.264 nor H.265
  damagedUnreadable,    // the damaged file cannot be opened or read
  notMP4,               // the damaged file does not begin like MP4/MOV, or has no media data
  noPictures,           // no complete picture of the damaged file matches the reference
  outputExists,         // the helper's output name is taken
  outOfRange,           // a picture larger than 4 GiB, or counts beyond what a movie box holds
  other,                // anything else
};

// The raw words, exact and case-sensitive ("notMP4").
std::string_view rawValue(RecoveryRebuildFailure reason);
std::optional<RecoveryRebuildFailure> recoveryRebuildFailure(std::string_view raw);

}  // namespace clipsalve
