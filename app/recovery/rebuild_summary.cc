/*
 * Converts a rebuild summary to and from one line of JSON. The writer always emits every scalar
 * field and a sounds array, and adds stoppedAt, withoutReference and gaps only when they are set.
 * The reader treats absent or mistyped fields as their defaults, so a line missing keys still
 * yields a summary rather than failing.
 */
#include "recovery/rebuild_summary.h"

#include <algorithm>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace clipsalve {

bool RecoveryRebuildSummary::soundWithoutReference() const {
  // True when any sound carries withoutReference; false for an empty list.
  return std::any_of(sounds.begin(), sounds.end(),
                     [](const RecoverySoundOutcome& sound) { return sound.withoutReference; });
}

std::string writeRebuildSummary(const RecoveryRebuildSummary& summary) {
  nlohmann::json root;
  root["pictures"] = summary.pictures;
  root["duration"] = summary.duration;
  root["djiMetadata"] = summary.djiMetadata;
  root["steppedPictures"] = summary.steppedPictures;
  root["timecode"] = summary.timecode;
  root["telemetry"] = summary.telemetry;
  root["leftOutTracks"] = summary.leftOutTracks;
  root["sounds"] = nlohmann::json::array();
  for (const RecoverySoundOutcome& sound : summary.sounds) {
    nlohmann::json entry = {{"track", sound.trackId},
                            {"status", std::string(rawValue(sound.status))},
                            {"reason", std::string(rawValue(sound.reason))},
                            {"codecName", sound.codecName},
                            {"displayName", sound.displayName},
                            {"sampleRate", sound.sampleRate},
                            {"channels", sound.channels},
                            {"duration", sound.duration}};
    // Optional keys are written only when set, matching the defaults the reader fills in when they
    // are absent.
    if (sound.stoppedAt) entry["stoppedAt"] = *sound.stoppedAt;
    if (sound.withoutReference) entry["withoutReference"] = true;
    if (!sound.gaps.empty()) {
      entry["gaps"] = nlohmann::json::array();
      for (const RecoverySoundOutcome::Gap& gap : sound.gaps)
        entry["gaps"].push_back({{"at", gap.at}, {"duration", gap.duration}});
    }
    root["sounds"].push_back(std::move(entry));
  }
  // An indent of -1 gives compact output on one line, and ensure_ascii escapes every non-ASCII
  // character, so names with accents still produce a plain ASCII line.
  return root.dump(-1, ' ', true);
}

namespace {

// The value of `key` when it has the type asked for; `fallback` otherwise.
template <typename T>
T field(const nlohmann::json& object, const char* key, T fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  // bool is tested first because std::is_integral_v is also true for bool, and a JSON true must
  // not pass as an integer or the reverse.
  if constexpr (std::is_same_v<T, bool>) {
    return found->is_boolean() ? found->get<bool>() : fallback;
  } else if constexpr (std::is_integral_v<T>) {
    // Only integer JSON numbers count, so 3.5 for an integer field gives the fallback rather than
    // a truncated 3.
    return found->is_number_integer() ? found->get<T>() : fallback;
  } else if constexpr (std::is_floating_point_v<T>) {
    // Floating fields accept integers too, so a duration written as 2 reads as 2.0.
    return found->is_number() ? found->get<T>() : fallback;
  } else {
    return found->is_string() ? found->get<std::string>() : fallback;
  }
}

}  // namespace

std::optional<RecoveryRebuildSummary> readRebuildSummary(std::string_view json) {
  // With the exceptions flag false, malformed text gives a discarded value instead of throwing,
  // which then fails the object check below.
  const nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  RecoveryRebuildSummary summary;
  // Negative counts are clamped to zero.
  summary.pictures = std::max<std::int64_t>(0, field<std::int64_t>(root, "pictures", 0));
  summary.duration = field<double>(root, "duration", 0.0);
  summary.djiMetadata = field<bool>(root, "djiMetadata", false);
  summary.timecode = field<bool>(root, "timecode", false);
  summary.telemetry = std::max<std::int64_t>(0, field<std::int64_t>(root, "telemetry", 0));
  if (const auto leftOut = root.find("leftOutTracks");
      leftOut != root.end() && leftOut->is_array()) {
    for (const nlohmann::json& type : *leftOut) {
      // Non-string entries are skipped rather than failing the read.
      if (type.is_string()) summary.leftOutTracks.push_back(type.get<std::string>());
    }
  }
  if (const auto stepped = root.find("steppedPictures");
      stepped != root.end() && stepped->is_array()) {
    for (const nlohmann::json& index : *stepped) {
      // Negative indices and non-integers are dropped before sorting.
      if (index.is_number_integer() && index.get<std::int64_t>() >= 0)
        summary.steppedPictures.push_back(index.get<std::int64_t>());
    }
    // Ascending and distinct: the last is the first one a shorter rebuild leaves out.
    std::sort(summary.steppedPictures.begin(), summary.steppedPictures.end());
    summary.steppedPictures.erase(
        std::unique(summary.steppedPictures.begin(), summary.steppedPictures.end()),
        summary.steppedPictures.end());
  }
  const auto sounds = root.find("sounds");
  // A missing or non-array sounds key still returns the fields read so far, with no sounds.
  if (sounds == root.end() || !sounds->is_array()) return summary;
  for (const nlohmann::json& entry : *sounds) {
    if (!entry.is_object()) continue;
    RecoverySoundOutcome sound;
    sound.trackId = field<std::uint32_t>(entry, "track", 0);
    // An unknown or missing status word becomes notRecovered, and an unknown reason becomes none,
    // instead of rejecting the entry.
    sound.status = recoverySoundStatus(field<std::string>(entry, "status", ""))
                       .value_or(RecoverySoundStatus::notRecovered);
    sound.reason = recoverySoundReason(field<std::string>(entry, "reason", ""))
                       .value_or(RecoverySoundReason::none);
    sound.codecName = field<std::string>(entry, "codecName", "");
    sound.displayName = field<std::string>(entry, "displayName", "");
    sound.sampleRate = field<double>(entry, "sampleRate", 0.0);
    sound.channels = field<int>(entry, "channels", 0);
    sound.duration = field<double>(entry, "duration", 0.0);
    // stoppedAt stays unset unless it is a number, keeping its absence distinct from a stop at 0.
    if (const auto stopped = entry.find("stoppedAt");
        stopped != entry.end() && stopped->is_number())
      sound.stoppedAt = stopped->get<double>();
    sound.withoutReference = field<bool>(entry, "withoutReference", false);
    if (const auto gaps = entry.find("gaps"); gaps != entry.end() && gaps->is_array()) {
      for (const nlohmann::json& gap : *gaps) {
        // Gap entries that are not objects are skipped; a gap missing either key gets 0 for that
        // key.
        if (gap.is_object())
          sound.gaps.push_back({field<double>(gap, "at", 0.0), field<double>(gap, "duration", 0.0)});
      }
    }
    summary.sounds.push_back(std::move(sound));
  }
  return summary;
}

}  // namespace clipsalve
