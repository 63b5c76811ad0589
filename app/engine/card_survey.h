// What a card or a folder holds, told from each file's headers alone, before anything is
// repaired: which files are no video at all, which play already (their movie is whole and its
// video track reads), and which are to be repaired. No file is read beyond its boxes' headers,
// its movie box and, for a file with no boxes, its first bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/repair_engine.h"

namespace clipsalve {

enum class RecoverySurveyState {
  notVideo,  // empty, or nothing of an MP4/MOV or an H.264/H.265 stream in it
  readable,  // a whole movie whose video track reads
  damaged,   // to be repaired: a movie cut short or without its index, or a bare stream
};

struct RecoverySurveyedFile {
  std::filesystem::path path;
  bool named = false;  // given by the user, rather than found in a folder
};

// The files `paths` stand for, in order: a file as it is given; a folder's files, sorted by
// name, without hidden ones (and their folders' files too when `recursive`). A path that does
// not exist, or is neither a file nor a folder, is kept as named, for the repair to say so.
std::vector<RecoverySurveyedFile> surveyFiles(const std::vector<std::filesystem::path>& paths,
                                              bool recursive);

// Reads the file's headers. A file that cannot be opened is `damaged`: the repair tells why.
RecoverySurveyState surveyFile(const std::filesystem::path& file);

// What a recording shows of its camera mode, each value only where the file says it (0 or
// none otherwise), and when it was recorded (its file's time, which cameras set as they close
// it).
struct RecoveryClipTraits {
  std::optional<std::string> codec;  // "h264", "hevc"
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frameRate = 0;
  std::optional<bool> fieldCoded;  // interlaced
  std::optional<int> profile;      // profile_idc / general_profile_idc
  std::optional<int> level;        // level_idc / general_level_idc
  std::optional<bool> sound;       // anything beside the pictures of a damaged file
  std::chrono::system_clock::time_point recorded;
};

// A damaged file's traits, from the opening of its stream (16 MiB) as the reference-free scan
// reads it; only its time when the stream cannot be read.
RecoveryClipTraits damagedTraits(const std::filesystem::path& file);
// A healthy clip's traits, from its movie box; no value when its video cannot be read.
std::optional<RecoveryClipTraits> healthyTraits(const std::filesystem::path& file);

struct RecoveryReferenceChoice {
  std::filesystem::path reference;
  bool sameSettings = false;  // the damaged file showed traits, and they all match
  std::int64_t minutes = 0;   // when the reference was recorded, against the damaged file
};

// The healthy clips that may serve as the damaged file's reference, the best first. None whose
// codec, size, rate, scan type, profile or level differs from what the damaged file shows;
// among the others, those that match more first (sound included), then the closest in time,
// then the nearest by the number in their names (DJI_0042 next to DJI_0041).
std::vector<RecoveryReferenceChoice> rankReferences(
    const std::filesystem::path& damaged, const RecoveryClipTraits& traits,
    const std::vector<std::pair<std::filesystem::path, RecoveryClipTraits>>& healthy);

// Why a reference was chosen, as the report and the summary say it.
std::string referenceReason(const RecoveryReferenceChoice& choice);

// A video this program delivered ("…_REPARE.MP4", "…_REPARE-2.MP4"): it lacks what the camera
// wrote beside the pictures, and is never taken for a reference.
bool repairedBefore(const std::filesystem::path& file);

// A damaged file is tried with at most this many references before it is repaired without one.
inline constexpr std::size_t maximumReferencesTried = 3;

// The healthy clips a damaged file's reference is chosen among: those of its own folder and of
// an extra folder given for them. Each file's headers are read once, whether it is surveyed for
// a batch or weighed as a candidate, however many damaged files it is weighed for. Used by one
// thread at a time.
class RecoveryReferenceCandidates {
 public:
  explicit RecoveryReferenceCandidates(std::optional<std::filesystem::path> extra = std::nullopt)
      : extra_(std::move(extra)) {}

  RecoverySurveyState surveyed(const std::filesystem::path& file);
  std::vector<RecoveryReferenceChoice> ranked(const std::filesystem::path& damaged);

 private:
  const std::optional<RecoveryClipTraits>& healthyOnce(const std::filesystem::path& file);

  std::optional<std::filesystem::path> extra_;
  std::map<std::filesystem::path, RecoverySurveyState> states_;
  std::map<std::filesystem::path, std::optional<RecoveryClipTraits>> read_;
};

// The last repair tried for a damaged file: the request it ran (with the reference it used, if
// any) and how it ended.
struct RecoveryCardAttempt {
  RepairRequest request;
  RepairOutcome outcome;
};

// Repairs `request.input` by `run`: with the reference the request names; else, unless
// `chooseReference` is false, with each reference chosen among `candidates` in turn (at most
// `maximumReferencesTried`) until a repair passes its proof; then without one. A repair that is
// stopped, or that finds the file readable already, ends the tries.
RecoveryCardAttempt repairWithCandidates(
    const RepairRequest& request, bool chooseReference, RecoveryReferenceCandidates& candidates,
    const std::function<RepairOutcome(const RepairRequest&)>& run);

}  // namespace clipsalve
