// The values that cross between the user interface and the repair engine (request, progress,
// result, failure, note kinds), and the two records the engine's own steps hand each other.
// Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode_segments.h"
#include "recovery/sound_outcome.h"

namespace clipsalve {

struct RepairRequest {
  std::filesystem::path input;
  std::optional<std::filesystem::path> reference;
  std::filesystem::path outputDirectory;
  std::optional<double> frameRateOverride;
  // Why this reference was chosen, when it was chosen for the user; the report says it.
  std::string referenceReason;
};

struct RepairProgress {
  std::optional<double> fraction;  // absent: indeterminate (only the window builds such reports)
  std::string stage;
  std::string detail;

  RepairProgress(std::optional<double> fraction, std::string stage, std::string detail = "")
      : fraction(fraction), stage(std::move(stage)), detail(std::move(detail)) {}
};

enum class RepairNoteKind {
  terminalFrameDropped,
  djiMetadataOmitted,
  manualFrameRate,
  soundTruncated,     // a sound ends before the picture: the rest could not be proven
  soundNotRecovered,  // a sound of the recording is not in the delivered file
  zeroFilledTail,     // the end of the file held only zero bytes: the recording stops before it
  // The last pictures, taken after other tracks' bytes, failed the full decode and were left out.
  lastPicturesDropped,
  // Tracks of the recording beside its video and sound (timecode, telemetry, records of the
  // camera's own) that the delivered file does not carry.
  dataTracksOmitted,
};

// One sound track of the delivered file, as the helper and the path without a reference tell
// it: its codec by ffmpeg's name and as people read it, where it stops, where silence stands in.
using RepairSound = RecoverySoundOutcome;

// The raw texts of the note kinds, exact and case-sensitive.
std::string_view rawValue(RepairNoteKind kind);
std::optional<RepairNoteKind> repairNoteKind(std::string_view raw);

struct RepairResult {
  std::filesystem::path outputURL;
  std::filesystem::path reportURL;
  double duration = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frameRate = 0;
  std::int64_t frames = 0;
  std::string method;
  std::vector<std::string> notes;
  std::set<RepairNoteKind> noteKinds;
  std::vector<RepairSound> sounds;  // one per sound track of the reference, or found without one
  // The healthy clip the repair was made with, given or chosen; none without one.
  std::optional<std::filesystem::path> reference;
  // How far players turn the pictures, in degrees clockwise (0, 90, 180, 270): `width` and
  // `height` are the coded size, which a quarter turn shows the other way round.
  int rotation = 0;
  // The size the video plays at: the coded size, the other way round after a quarter turn.
  std::int64_t displayWidth() const { return quarterTurned() ? height : width; }
  std::int64_t displayHeight() const { return quarterTurned() ? width : height; }
  bool quarterTurned() const { return rotation == 90 || rotation == 270; }
  // The pictures the delivered stream holds back for reordering (B-frames): a camera that
  // writes them can be repaired with a reference only.
  std::int64_t reorderedFrames = 0;
};

// The engine's own failure: a complete, translated message, or "already readable".
class RepairFailure : public std::exception {
 public:
  enum class Kind { message, alreadyReadable };

  static RepairFailure message(std::string text) {
    return RepairFailure(Kind::message, std::move(text));
  }
  // A message with what a tool said of it, for whoever looks into the cause: never shown as
  // part of the message.
  static RepairFailure message(std::string text, std::string details) {
    RepairFailure failure(Kind::message, std::move(text));
    failure.details_ = std::move(details);
    return failure;
  }
  static RepairFailure alreadyReadable() { return RepairFailure(Kind::alreadyReadable, ""); }

  Kind kind() const { return kind_; }
  bool isAlreadyReadable() const { return kind_ == Kind::alreadyReadable; }
  // The message payload; empty for alreadyReadable.
  const std::string& text() const { return text_; }
  // What the user is shown: the payload, or the translated "already readable" sentence.
  std::string description() const;
  const char* what() const noexcept override { return text_.c_str(); }
  // Technical details (a tool's own last lines); empty when there are none.
  const std::string& details() const { return details_; }

 private:
  RepairFailure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string details_;
};

// One sound stream of a file as ffprobe describes it.
struct RecoveryProbedSound {
  std::string codec;  // ffmpeg's name: "aac", "pcm_s24le"
  double sampleRate = 0;
  int channels = 0;
  double duration = 0;  // seconds; 0 when not known
};

struct RecoveryMediaInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frameRate = 0;
  double duration = 0;
  std::int64_t frames = 0;  // the pictures the video's index lists
  // Of those, the ones its edit list leaves unshown (a trimmed clip's pictures before its
  // start, a phone's after its end): a decode passes them over.
  std::int64_t hiddenFrames = 0;
  std::string codec;
  std::int64_t reorderedFrames = 0;
  // Every sound stream, in order.
  std::vector<RecoveryProbedSound> sounds;
  // The video's pictures as a container's index lists them, which a strict decode cuts into
  // segments; no value for a raw stream, or when a picture lacks its time, place or size.
  std::optional<RecoveryDecodePictures> pictures;

  // The pictures a whole decode of the file gives.
  std::int64_t presentedFrames() const { return frames - hiddenFrames; }
};

struct RecoveryAutomaticResult {
  std::int64_t frames = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frameRate = 0;
  std::string method;
  std::vector<std::string> notes;
  std::set<RepairNoteKind> noteKinds;
  std::vector<RepairSound> sounds;
  // With sound: wraps the video alone into the candidate once more, for a rebuilt sound that
  // fails the full decode.
  std::function<void()> videoOnly;
  // For a candidate whose video fails the full decode: rebuilds it into the candidate once more
  // without its last doubtful pictures, and gives the frame count now expected; no value when
  // there is nothing left to try. Each call tries fewer pictures than the one before.
  std::function<std::optional<std::int64_t>()> fewerPictures;
};

}  // namespace clipsalve
