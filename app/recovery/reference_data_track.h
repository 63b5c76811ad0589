// The reference's tracks of data that a repair carries over when it finds their samples in the
// damaged file: the timecode ("tmcd": one sample, the number of the first frame) and the
// telemetry of action cameras ("gpmd": a sample of sensor and GPS records every so often). Each
// is kept with what is needed to write it again around new samples — its boxes byte for byte,
// its timing — and with the sizes its samples take, which is how they are found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace clipsalve {

struct RecoveryReferenceDataTrack {
  enum class Kind { timecode, telemetry };

  Kind kind = Kind::telemetry;
  std::uint32_t trackId = 0;
  std::string sampleEntryType;               // "tmcd", "gpmd"
  std::vector<std::uint8_t> sampleEntry;     // byte for byte
  std::vector<std::uint8_t> trackHeader;     // tkhd box
  std::vector<std::uint8_t> handlerBox;      // hdlr box
  std::vector<std::uint8_t> mediaHeaderBox;  // nmhd, gmhd or sthd box; empty when none
  std::uint16_t language = 0x55C4;
  std::uint32_t timescale = 0;       // media timescale (mdhd)
  std::uint32_t sampleDuration = 0;  // the duration most samples have (stts)
  std::uint32_t smallestSample = 0;  // bytes, over the reference's samples
  std::uint32_t largestSample = 0;
  std::uint32_t largestChunkSamples = 0;  // the most samples one of its chunks holds

  // Every timecode and telemetry track of a whole file, in file order. A track whose boxes
  // cannot be read, or whose samples have no size or no timing, is left out: its samples could
  // be neither found nor written again. Never fails.
  static std::vector<RecoveryReferenceDataTrack> read(std::span<const std::uint8_t> file);
};

}  // namespace clipsalve
