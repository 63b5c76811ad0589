// What became of one sound track of a recording, in the words every part of the house uses for
// it: the helper's summary, both repair paths, the result the window shows and the command
// line's JSON. The raw words are exact and case-sensitive, and live here only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One sound track of a repaired recording: what the helper found of it, what the path without
// a reference found, what the window and the command line's JSON show.
struct RecoverySoundOutcome {
  using Status = RecoverySoundStatus;
  std::uint32_t trackId = 0;  // in the reference; 0 when it has no track of it
  RecoverySoundStatus status = RecoverySoundStatus::notRecovered;
  RecoverySoundReason reason = RecoverySoundReason::none;  // why it is not whole
  std::string codecName;    // ffmpeg's name: "aac", "pcm_s24le"; empty when not known
  std::string displayName;  // as people read it: "AAC", "PCM 24 bits"
  double sampleRate = 0;
  int channels = 0;
  double duration = 0;  // seconds of sound delivered
  // Silence written in place of lost sound: where it starts on the movie's timeline and how
  // long it lasts, in seconds.
  struct Gap {
    double at = 0;
    double duration = 0;
    bool operator==(const Gap&) const = default;
  };
  std::vector<Gap> gaps;
  std::optional<double> stoppedAt;  // where a truncated sound stops, in seconds
  // The reference has no sound: this one was recognised by its own frames.
  bool withoutReference = false;

  bool operator==(const RecoverySoundOutcome&) const = default;
};

std::string_view rawValue(RecoverySoundStatus status);
std::string_view rawValue(RecoverySoundReason reason);  // "none" for none
std::optional<RecoverySoundStatus> recoverySoundStatus(std::string_view raw);
std::optional<RecoverySoundReason> recoverySoundReason(std::string_view raw);

}  // namespace clipsalve
