/*
 * Reads a healthy clip's video header into learned settings: the codec, each distinct non-empty
 * parameter set in Annex B form, and a frame rate. The container's timescale and sample duration
 * give the rate as a reduced fraction. Only when they are missing does the first sequence
 * parameter set's timing count. Every failure becomes the same user message: an unreadable track,
 * field coding, or a rate outside 1 to 240.
 */
#include "engine/camera_header.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/repair_types.h"
#include "recovery/reference_movie.h"
#include "recovery/source_parameters.h"
#include "recovery/unreadable.h"
#include "support/l10n.h"

namespace clipsalve {

namespace {

RepairFailure unreadable() {
  return RepairFailure::message(
      L10n::engine("Cette vidéo ne peut pas servir de modèle : ses réglages vidéo (H.264 ou H.265) "
                   "ne se lisent pas. Choisissez une vidéo saine au format MP4 ou MOV."));
}

}  // namespace

RecoveryCameraHeader readCameraHeader(std::span<const std::uint8_t> clip) {
  RecoveryReferenceVideo track;
  RecoveryCameraHeader header;
  // Only RecoveryUnreadable is turned into the message here; any other exception passes through
  // unchanged.
  try {
    track = RecoveryReferenceVideo::read(clip);
    header.parsed = track.codecParameters();
  } catch (const RecoveryUnreadable&) {
    throw unreadable();
  }

  RecoveryLearnedSettings& settings = header.settings;
  settings.codec = std::string(rawValue(track.codec));
  double headerRate = 0;
  std::vector<const std::vector<std::uint8_t>*> seen;
  for (const std::vector<std::uint8_t>& set : header.parsed.rawSets) {
    // A unit of length zero is no parameter set; the rest of the header still teaches.
    if (set.empty()) continue;
    // Sets are compared by content, so a set repeated in the header is appended once.
    if (std::any_of(seen.begin(), seen.end(), [&](const auto* earlier) { return *earlier == set; }))
      continue;
    seen.push_back(&set);
    settings.parameters.insert(settings.parameters.end(), {0, 0, 0, 1});
    settings.parameters.insert(settings.parameters.end(), set.begin(), set.end());
    // The NAL header's type picks out sequence parameter sets; only those are parsed for field
    // coding and timing, the others are just appended.
    const bool sequence =
        track.codec == RecoveryCodec::h264 ? (set[0] & 0x1F) == 7 : ((set[0] >> 1) & 0x3F) == 33;
    if (!sequence) continue;
    const RecoverySourceParameters read = track.codec == RecoveryCodec::h264
                                              ? RecoverySourceParameters::h264(set)
                                              : RecoverySourceParameters::hevc(set);
    // Field-coded pictures are never rebuilt without a reference, so they are not learned.
    if (read.fieldCoded) throw unreadable();
    // The first sequence set that states a rate wins; later sets cannot change it.
    if (headerRate == 0) headerRate = read.rate;
  }

  // The rate the container plays the clip at; the parameter sets' own timing when it has none.
  if (track.timescale > 0 && track.sampleDuration > 0) {
    // The gcd keeps the fraction small: 30000 and 1001 stay 30000/1001, while 90000 and 3000
    // become 30/1.
    const std::uint32_t divisor = std::gcd(track.timescale, track.sampleDuration);
    settings.frameRateNumerator = track.timescale / divisor;
    settings.frameRateDenominator = track.sampleDuration / divisor;
    settings.nominalFrameRate = RecoverySourceParameters::normalizeRate(
        static_cast<double>(track.timescale) / static_cast<double>(track.sampleDuration));
  } else if (headerRate > 0 && headerRate <= 1000) {
    settings.nominalFrameRate = headerRate;
    // The header's rate becomes a fraction over 1000, e.g. 29.97 gives 29970/1000.
    settings.frameRateNumerator = static_cast<std::int64_t>(std::llround(headerRate * 1000));
    settings.frameRateDenominator = 1000;
  }
  // The test is negated so that a rate neither branch set (zero) or a NaN also fails.
  if (!(settings.nominalFrameRate >= 1 && settings.nominalFrameRate <= 240)) throw unreadable();
  return header;
}

}  // namespace clipsalve
