// The file around the rebuilt pictures: the "ftyp" box, the media-data header (room for a 64-bit
// size is always left, so the header never moves), and the "moov" box of one video track whose
// sample entry is the reference's own. Offsets beyond 4 GiB are written as "co64".
#pragma once

#include <cstdint>
#include <vector>

#include "untrunc/reference_track.h"

namespace clipsalve::untrunc {

struct MovieDescription {
  const ReferenceTrack* track = nullptr;
  std::uint64_t mediaDataOffset = 0;       // file offset of the first sample byte
  std::vector<std::uint32_t> sampleSizes;  // decoding order
  std::vector<bool> syncSamples;
  std::vector<std::uint32_t> compositionOffsets;  // in frames; empty: presentation = decoding
  std::uint32_t delay = 0;                        // frames the presentation starts late by
  std::uint32_t samplesPerChunk = 30;
};

// The "ftyp" box of the rebuilt file.
Bytes fileTypeBox(const ReferenceTrack& track);
// 16 bytes placed before the samples: a "free" box and a 32-bit "mdat" header when the payload
// fits, otherwise an "mdat" header with a 64-bit size.
Bytes mediaDataHeader(std::uint64_t payloadSize);
inline constexpr std::uint64_t mediaDataHeaderSize = 16;
// The whole "moov" box.
Bytes movieBox(const MovieDescription& description);

}  // namespace clipsalve::untrunc
