// Command lines of the reference path, one function per call site.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/repair_types.h"
#include "recovery/rebuild_failure.h"
#include "recovery/rebuild_summary.h"
#include "support/process_runner.h"

namespace clipsalve {

// The helper reads `reference` and `damaged` where they are and writes into `output`, a work
// file of ours; with `keep`, at most that many pictures, the first in decoding order.
std::vector<std::string> untruncArguments(const std::filesystem::path& output,
                                          const std::filesystem::path& reference,
                                          const std::filesystem::path& damaged,
                                          std::optional<std::int64_t> keep = std::nullopt);

// What a remux keeps beside the video's frames.
struct RecoveryRemuxOptions {
  bool sound = true;           // every sound stream, unless a manual rate changes the timeline
  int soundStreams = 0;        // sound streams whose language and handler name are kept
  bool keepLanguages = false;  // the video's and each kept sound's language and handler name
  bool quickTime = false;      // written as QuickTime: MP4 has no place for PCM sound
  // The first data stream, the telemetry the helper found, copied as it is. The timecode
  // needs no stream of its own: it rides on the video's "timecode" tag, which the muxer writes
  // again as a timecode track.
  bool telemetry = false;
  // Room kept for the movie box before the media data, so the file is written once with its
  // index first; 0: the index is written last and the whole file is then moved behind it.
  std::int64_t indexRoom = 0;
};

// Room for the movie box of a file of `samples` samples (of every track, counting each
// sample's possible chunk): what ffmpeg writes per sample at most, and a margin.
std::int64_t movieBoxRoom(std::int64_t samples);

// The arguments that put the movie box first: in the room kept for it, or by moving the file.
std::vector<std::string> indexFirstArguments(std::int64_t indexRoom);

// Whether ffmpeg refused a movie box larger than the room kept for it.
bool indexRoomTooSmall(const std::string& errors);

std::vector<std::string> remuxArguments(const std::filesystem::path& source,
                                        const std::filesystem::path& output,
                                        std::optional<double> rate, const std::string& codec,
                                        double sourceRate,
                                        const RecoveryRemuxOptions& options = {});

// The percentage of one "untrunc: N%" progress line of the helper; no value for other lines.
std::optional<int> rebuildPercent(std::string_view line);

// The helper's error output without its "untrunc: N%" progress lines.
std::string withoutProgressLines(const std::string& errors);

// The summary the untrunc helper gives on its last "untrunc: summary {...}" line; no value
// when it printed none.
std::optional<RecoveryRebuildSummary> parseRebuildSummary(const std::string& output);

// The reason a failed helper run gives on its "untrunc: failure {...}" line; no value when it
// gives none, or one this engine does not know.
std::optional<RecoveryRebuildFailure> parseRebuildFailure(const std::string& output);

// "The reference video could not be read…", in the user's language.
std::string referenceUnreadableMessage();

// The failure of a helper run that ended with a non-zero status: our own sentence for its
// reason (the general one when it gives none), and the helper's last lines as details.
RepairFailure rebuildFailure(const RecoveryCommandResult& result);

// The report's notes on the timecode and the telemetry the delivered file keeps, and on the
// tracks beside video and sound that it does not carry. With a manual rate the telemetry is
// left out, as the sound is: its times would no longer match the pictures'.
void dataTrackNotes(const RecoveryRebuildSummary& summary, bool manualRate,
                    RecoveryAutomaticResult& outcome);

// The report's sentences for the sounds of a repair, in order, and the kinds they add.
std::vector<std::string> soundNotes(const std::vector<RepairSound>& sounds,
                                    std::set<RepairNoteKind>& kinds);

}  // namespace clipsalve
