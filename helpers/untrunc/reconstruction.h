// One run of the helper: read the reference, find and walk the damaged file's media payload,
// copy the complete pictures into a new MP4 and give it a movie box built from the reference.
// The output appears under its final name only once it is whole, and never replaces a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recovery/sound_outcome.h"
#include "recovery/stream_walker.h"
#include "untrunc/sound_collector.h"

namespace clipsalve::untrunc {

struct ReconstructionOptions {
  bool stepOver = false;
  // At most this many pictures, in decoding order, are written; -1: every complete one. The
  // application asks for fewer when the last pictures taken after other tracks' bytes fail
  // its full decode.
  std::int64_t keep = -1;
  // -o: the result is written into this existing file (the application's own unnamed one)
  // instead of a new file named after the damaged one in the destination folder.
  std::optional<std::filesystem::path> outputFile;
  std::function<void(int percent)> progress;
};

// What became of one sound of the reference, as the summary tells it.
using SoundOutcome = RecoverySoundOutcome;

struct ReconstructionResult {
  std::filesystem::path output;
  std::int64_t pictures = 0;      // pictures written
  std::int64_t orderDropped = 0;  // complete pictures left out to keep presentation whole
  // Written pictures taken right after bytes of other tracks were stepped over: their indices
  // in decoding order, ascending, the last few only.
  std::vector<std::int64_t> steppedPictures;
  RecoveryWalkSummary walk;
  std::vector<SoundOutcome> sounds;
  bool djiMetadata = false;  // the reference has DJI metadata tracks, which are not rebuilt
  bool timecode = false;     // the damaged file's timecode sample is kept, on its own track
  std::int64_t telemetrySamples = 0;  // telemetry samples kept, on a track of their own
  // The sample entry types of the reference's tracks beside its video and sound whose samples
  // the rebuilt file does not carry, in file order.
  std::vector<std::string> leftOutTracks;
  double duration = 0;  // seconds of video
};

// `<DAMAGED stem>_fixed.mp4`.
std::filesystem::path outputName(const std::filesystem::path& damaged);

// Fails with UntruncFailure (one English sentence) or std::system_error from the file system.
ReconstructionResult reconstruct(const std::filesystem::path& reference,
                                 const std::filesystem::path& damaged,
                                 const std::filesystem::path& destination,
                                 const ReconstructionOptions& options);

// Where the media payload lies: the media-bounds reader's answer, or, for a file whose boxes
// after the media data are cut or missing, the first "mdat" box's payload as far as it goes.
struct Payload {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool truncated = false;
  bool openEnded = false;  // the box's size field is 0: it ends wherever the file ends
};
Payload findPayload(std::span<const std::uint8_t> file);

}  // namespace clipsalve::untrunc
