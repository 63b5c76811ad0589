// Any bytes as the stretches between a damaged file's video, looked through for the sound of a
// fixed reference (an AAC track, a PCM track and a timecode track, chunked; or two AAC tracks of
// one configuration written frame by frame, as ffmpeg interleaves them): every chunk taken must
// lie inside its stretch, in file order, without overlap, silence only where frames were lost,
// and the search must end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "untrunc/sound_collector.h"

namespace {

using namespace clipsalve;
using namespace clipsalve::untrunc;

RecoveryReferenceMovie movieFor(bool everyTrackProvable) {
  RecoveryReferenceMovie movie;
  movie.video.timescale = 30000;
  movie.video.sampleDuration = 1001;
  RecoveryReferenceOtherTrack aac;
  aac.handler = "soun";
  aac.pattern.samplesPerChunk = {21, 22, 47};
  aac.pattern.predecessors = {RecoveryChunkPattern::videoTrack, 2};
  RecoveryReferenceOtherTrack pcm;
  pcm.handler = "soun";
  pcm.pattern.samplesPerChunk = {100, 1601, 1602};
  pcm.pattern.predecessors = {RecoveryChunkPattern::videoTrack, 0};
  RecoveryReferenceOtherTrack timecode;
  timecode.handler = "tmcd";
  timecode.pattern.samplesPerChunk = {1};
  timecode.pattern.constantSampleSize = 4;
  timecode.pattern.predecessors = {0, 1};
  movie.tracks = {aac, pcm, timecode};
  RecoveryReferenceSound first;
  first.track = 0;
  first.timescale = 48000;
  first.sampleDuration = 1024;
  first.leadLow = -1;
  first.leadHigh = 1;
  first.typicalChunkDuration = 0.5;
  RecoveryAudioFormat format;
  format.coding = RecoveryAudioCoding::aac;
  format.audioSpecificConfig = {0x11, 0x90};
  format.channels = 2;
  format.sampleRate = 48000;
  first.format = format;
  RecoveryReferenceSound second = first;
  second.track = 1;
  second.sampleDuration = 1;
  format.coding = RecoveryAudioCoding::pcm;
  format.bytesPerFrame = 4;
  second.format = format;
  movie.sounds = {first, second};
  movie.everyTrackProvable = everyTrackProvable;
  return movie;
}

// Two sounds of one AAC configuration, each frame its own chunk between pictures.
RecoveryReferenceMovie perPacketMovie() {
  RecoveryReferenceMovie movie = movieFor(true);
  movie.tracks[0].pattern.samplesPerChunk = {1, 2};
  movie.tracks[0].pattern.predecessors = {RecoveryChunkPattern::videoTrack, 1};
  movie.tracks[1] = movie.tracks[0];
  movie.tracks[1].pattern.predecessors = {0};
  movie.tracks.resize(2);
  movie.sounds[1] = movie.sounds[0];
  movie.sounds[1].track = 1;
  return movie;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const RecoveryReferenceMovie provable = movieFor(true);
  static const RecoveryReferenceMovie unprovable = movieFor(false);
  static const RecoveryReferenceMovie perPacket = perPacketMovie();
  if (size < 3) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> bytes(data, size);
  const bool twins = (control & 4) != 0;
  SoundCollector collector(twins ? perPacket : (control & 1) != 0 ? provable : unprovable, bytes);
  // Up to four stretches, their ends chosen by the second byte; each after a few "pictures".
  std::int64_t begin = 2;
  std::int64_t last = begin;
  const auto total = static_cast<std::int64_t>(size);
  for (int k = 0; k < 4 && begin < total; ++k) {
    const std::int64_t length =
        1 + (static_cast<std::int64_t>(data[1]) * (k + 1) * 97) % (total - begin);
    const std::int64_t end = std::min(total, begin + length);
    collector.stretch(
        begin, end, 15 * k, end == total && (control & 2) != 0,
        [&](std::size_t sound, const FoundChunk& chunk) {
          const bool silent = !chunk.silence.empty();
          if (sound > 1 || chunk.begin < begin || chunk.end > end || chunk.begin < last ||
              (chunk.end <= chunk.begin && !silent) || (silent && chunk.end != chunk.begin) ||
              chunk.samples == 0) {
            __builtin_trap();
          }
          std::int64_t sum = 0;
          for (const std::uint32_t frame : chunk.sizes) sum += frame;
          const bool aac = sound == 0 || twins;
          if (aac && chunk.sizes.size() != chunk.samples) __builtin_trap();
          if (aac && !silent && sum != chunk.end - chunk.begin) __builtin_trap();
          if (silent && sum != static_cast<std::int64_t>(chunk.samples * chunk.silence.size())) {
            __builtin_trap();
          }
          if (!aac && chunk.end - chunk.begin != 4 * static_cast<std::int64_t>(chunk.samples)) {
            __builtin_trap();
          }
          last = chunk.end;
        });
    begin = end + (control >> 4);
  }
  return 0;
}
