#include "untrunc/own_sound.h"

#include <cmath>

namespace clipsalve::untrunc {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& bytes, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A descriptor of ISO/IEC 14496-1 (tag, one-byte size: every one here is shorter than 128).
Bytes descriptor(std::uint8_t tag, const Bytes& body) {
  Bytes bytes = {tag, static_cast<std::uint8_t>(body.size())};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

Bytes box(const char* type, const Bytes& payload) {
  Bytes bytes;
  put(bytes, payload.size() + 8, 4);
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> aacSampleEntry(std::span<const std::uint8_t> audioSpecificConfig,
                                         int channels, int sampleRate) {
  // DecoderConfigDescriptor: ISO/IEC 14496-3 audio (0x40), an audio stream (5) upward, no
  // buffer size or bit rates stated; then the configuration; then the one SL setting MP4 uses.
  Bytes decoderConfig = {0x40, 0x15, 0, 0, 0};
  put(decoderConfig, 0, 4);  // maxBitrate
  put(decoderConfig, 0, 4);  // avgBitrate
  const Bytes specific =
      descriptor(0x05, Bytes(audioSpecificConfig.begin(), audioSpecificConfig.end()));
  decoderConfig.insert(decoderConfig.end(), specific.begin(), specific.end());
  Bytes elementary = {0, 1, 0};  // ES_ID 1, no flags
  const Bytes config = descriptor(0x04, decoderConfig);
  elementary.insert(elementary.end(), config.begin(), config.end());
  const Bytes sl = descriptor(0x06, {0x02});
  elementary.insert(elementary.end(), sl.begin(), sl.end());
  Bytes esds = {0, 0, 0, 0};  // version and flags
  const Bytes es = descriptor(0x03, elementary);
  esds.insert(esds.end(), es.begin(), es.end());

  Bytes entry(6, 0);  // reserved
  put(entry, 1, 2);   // data_reference_index
  put(entry, 0, 8);   // version, revision, vendor
  put(entry, static_cast<std::uint64_t>(channels), 2);
  put(entry, 16, 2);  // samplesize
  put(entry, 0, 4);   // compression id, packet size
  put(entry, static_cast<std::uint64_t>(sampleRate) << 16, 4);
  const Bytes inner = box("esds", esds);
  entry.insert(entry.end(), inner.begin(), inner.end());
  return box("mp4a", entry);
}

std::optional<OwnSound> findOwnSound(std::span<const std::uint8_t> data,
                                     std::span<const RecoveryOtherStretch> stretches,
                                     double frameRate, std::int64_t pictures,
                                     std::uint32_t movieTimescale) {
  if (stretches.empty() || !(frameRate > 0) || pictures < 1) return std::nullopt;
  OwnSound own;
  own.frames = RecoverySoundSearch::find(data, stretches, frameRate, pictures);
  if (!own.frames.outcome || *own.frames.outcome == RecoverySoundStatus::notRecovered ||
      own.frames.sizes.empty() || own.frames.sampleRate <= 0 || own.frames.channels <= 0 ||
      own.frames.samplingFrequencyIndex < 0) {
    return std::nullopt;
  }
  RecoveryAudioFormat format;
  format.sampleEntryType = "mp4a";
  format.coding = RecoveryAudioCoding::aac;
  format.channels = own.frames.channels;
  format.sampleRate = own.frames.sampleRate;
  format.audioSpecificConfig = RecoverySoundSearch::audioSpecificConfig(
      own.frames.samplingFrequencyIndex, own.frames.channels);
  RecoveryReferenceSound& sound = own.sound;
  sound.track = -1;  // no track of the reference
  sound.sampleEntry =
      aacSampleEntry(format.audioSpecificConfig, format.channels, own.frames.sampleRate);
  sound.timescale = static_cast<std::uint32_t>(own.frames.sampleRate);
  sound.sampleDuration = RecoverySoundSearch::samplesPerFrame;
  // The encoder's priming is not shown; the first sample after it plays where the frames put
  // it against the pictures: after an empty edit when later than the first picture, or from
  // further into the frames when earlier.
  double shownAt = own.frames.start + static_cast<double>(RecoverySoundSearch::primingSamples) /
                                         own.frames.sampleRate;
  // Where the frames lie tells their time to about a picture: a sound that starts within one
  // starts with the pictures, as recorders start both.
  if (std::abs(shownAt) < 1 / frameRate) shownAt = 0;
  std::int64_t mediaTime = RecoverySoundSearch::primingSamples;
  if (shownAt > 0) {
    const auto empty = static_cast<std::int64_t>(std::llround(shownAt * movieTimescale));
    if (empty > 0) sound.edits.push_back({empty, -1});
  } else {
    mediaTime += static_cast<std::int64_t>(std::llround(-shownAt * own.frames.sampleRate));
  }
  sound.edits.push_back({0, mediaTime});
  sound.format = std::move(format);
  return own;
}

}  // namespace clipsalve::untrunc
