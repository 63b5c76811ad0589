// The file around the rebuilt samples: the "ftyp" box, the media-data header (room for a 64-bit
// size is always left, so the header never moves), and the "moov" box: the video track, whose
// sample entry and presentation (display matrix, language) are the reference's own, and a track
// for each sound recovered, written as the reference describes it. Offsets beyond 4 GiB are
// written as "co64", for every track.
#pragma once

#include <cstdint>
#include <vector>

#include "recovery/reference_data_track.h"
#include "recovery/reference_movie.h"

namespace clipsalve::untrunc {

using Bytes = std::vector<std::uint8_t>;

// A chunk of sound samples in the rebuilt file.
struct SoundChunk {
  std::uint64_t offset = 0;
  std::uint32_t samples = 0;
};

struct SoundDescription {
  const RecoveryReferenceSound* sound = nullptr;
  std::vector<std::uint32_t> sampleSizes;  // one per sample; empty when every sample has the
                                           // reference's constant size
  std::uint64_t sampleCount = 0;
  std::vector<SoundChunk> chunks;
};

// A timecode or telemetry track written again around the samples found, each its own chunk.
struct DataDescription {
  const RecoveryReferenceDataTrack* track = nullptr;
  std::vector<std::uint64_t> offsets;  // of each sample in the rebuilt file
  std::vector<std::uint32_t> sizes;
  std::uint32_t sampleDuration = 0;  // in the track's timescale
};

struct MovieDescription {
  const RecoveryReferenceVideo* track = nullptr;
  std::uint32_t movieTimescale = 0;   // 0: the video's media timescale
  std::uint64_t mediaDataOffset = 0;  // file offset of the first sample byte
  // File offset of each video sample; empty: the samples lie back to back from mediaDataOffset.
  std::vector<std::uint64_t> sampleOffsets;
  std::vector<SoundDescription> sounds;
  std::vector<DataDescription> data;  // after the sounds; a timecode is referred to by the video
  std::vector<std::uint32_t> sampleSizes;  // decoding order
  std::vector<bool> syncSamples;
  std::vector<std::uint32_t> compositionOffsets;  // in frames; empty: presentation = decoding
  std::uint32_t delay = 0;                        // frames the presentation starts late by
  std::uint32_t samplesPerChunk = 30;
};

// The "ftyp" box of the rebuilt file.
Bytes fileTypeBox(const RecoveryReferenceVideo& track);
// The reference's own "ftyp" when it has one (a QuickTime reference stays QuickTime, which
// its sound descriptions may need), else the one above.
Bytes fileTypeBox(const RecoveryReferenceMovie& movie);
// 16 bytes placed before the samples: a "free" box and a 32-bit "mdat" header when the payload
// fits, otherwise an "mdat" header with a 64-bit size.
Bytes mediaDataHeader(std::uint64_t payloadSize);
inline constexpr std::uint64_t mediaDataHeaderSize = 16;
// The whole "moov" box.
Bytes movieBox(const MovieDescription& description);

}  // namespace clipsalve::untrunc
