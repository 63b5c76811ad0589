// What became of one sound track of a recording, in the words every part of the house uses for
// it: the helper's summary, both repair paths, the result the window shows and the command
// line's JSON. The raw words are exact and case-sensitive, and live here only.
#pragma once

#include <optional>
#include <string_view>

namespace clipsalve {

enum class RecoverySoundStatus {
  recovered,     // all of it, in sync with the pictures
  truncated,     // proven up to a point, then the thread was lost: the rest is left out
  notRecovered,  // none of it is in the delivered file
  omitted,       // proven, but left out on purpose (the timeline was changed)
};

// Why a sound is not whole.
enum class RecoverySoundReason {
  none,
  unsupportedCodec,  // a sound format the readers cannot prove
  malformedEntry,    // the reference's description of the sound cannot be read
  notFound,          // nothing of it in the damaged file
  outOfStep,         // a chunk out of step with the pictures
  unexplained,       // bytes nothing explains where every track is provable
  notVerified,       // the rebuilt sound failed the full decode
  manualFrameRate,   // the timeline changes with a manual frame rate
  needsReference,    // without a reference, what looked like sound could not be proven
  damaged,  // bytes inside a chunk of sound do not decode, and how many samples they held is
            // not known
};

std::string_view rawValue(RecoverySoundStatus status);
std::string_view rawValue(RecoverySoundReason reason);  // "none" for none
std::optional<RecoverySoundStatus> recoverySoundStatus(std::string_view raw);
std::optional<RecoverySoundReason> recoverySoundReason(std::string_view raw);

}  // namespace clipsalve
