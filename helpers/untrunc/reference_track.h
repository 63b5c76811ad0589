// What the healthy reference clip teaches about the damaged one: its first video track's sample
// entry (byte for byte), NAL length size and parameter sets, timescale, frame duration and
// picture size. Read from the ISO base media box tree with 32- and 64-bit box sizes; every size
// and count is checked against its parent before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recovery/nal.h"

namespace clipsalve::untrunc {

using Bytes = std::vector<std::uint8_t>;

struct ReferenceTrack {
  RecoveryCodec codec = RecoveryCodec::h264;
  std::string sampleEntryType;       // "avc1", "avc3", "hvc1", "hev1"
  Bytes sampleEntry;                 // the whole sample entry box, header included
  int nalLengthSize = 4;             // 1, 2 or 4 bytes
  std::vector<Bytes> parameterSets;  // NAL units (header included), in configuration order
  std::uint32_t timescale = 0;       // media timescale (mdhd)
  std::uint32_t sampleDuration = 0;  // the duration most samples have (stts)
  std::uint32_t width = 0;           // track size (tkhd), integer part
  std::uint32_t height = 0;
};

// Reads the reference file's bytes. Fails with UntruncFailure and one English sentence when the
// file is not a readable MP4/MOV, has no video track, or its first video track is not H.264 or
// H.265 with a usable configuration record.
ReferenceTrack readReference(std::span<const std::uint8_t> file);

// The configuration records on their own (the payload of avcC / hvcC, without box header).
void readAvcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track);
void readHevcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track);

}  // namespace clipsalve::untrunc
