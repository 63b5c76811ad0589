// What the healthy reference clip teaches about the damaged one: its first video track's sample
// entry (byte for byte), NAL length size and parameter sets, timescale, frame duration and
// picture size. Read from the ISO base media box tree with 32- and 64-bit box sizes; every size
// and count is checked against its parent before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recovery/audio_format.h"
#include "recovery/codec_parameters.h"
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
  Bytes trackHeader;                  // the tkhd box: display matrix, layer, alternate group
  std::uint16_t language = 0x55C4;    // packed ISO 639-2/T code of mdhd ("und")
  std::int64_t leadingEmptyTime = 0;  // movie-timescale time of empty edits before the media
};

// One entry of an edit list, in the movie's timescale (duration) and the media's (time).
struct EditEntry {
  std::int64_t segmentDuration = 0;
  std::int64_t mediaTime = 0;  // -1: an empty edit
};

// Where a track's chunks lie among the other tracks' chunks in the reference: how many samples
// its chunks hold and which track's chunk comes right before one of its own.
struct ChunkPattern {
  std::vector<std::uint32_t> samplesPerChunk;  // distinct values, sorted
  std::vector<int> predecessors;  // indices into ReferenceMovie::tracks, videoIndex, -1: none
  std::uint32_t constantSampleSize = 0;  // stsz sample_size, 0 when sizes vary
  // The bytes its chunks take in the reference (up to the next chunk of any track): the
  // distinct sizes when there are few, and the smallest and largest; 0 when none is known.
  std::vector<std::uint64_t> chunkSizes;
  std::uint64_t smallestChunk = 0;
  std::uint64_t largestChunk = 0;
  // The same few sizes come back again and again (records of a fixed layout): the sizes
  // themselves, not their range, are what its chunks take.
  bool repeatingSizes = false;
};

// Stands for the video track among a pattern's predecessors.
inline constexpr int videoIndex = -2;

// A track of the reference other than its video.
struct ReferenceOtherTrack {
  std::uint32_t trackId = 0;
  std::string handler;          // "soun", "tmcd", "meta", "text", ...
  std::string sampleEntryType;  // "mp4a", "sowt", "tmcd", "djmd", ...
  ChunkPattern pattern;
  bool djiMetadata = false;  // DJI's metadata tracks ("djmd", "dbgi")
};

// A sound track of the reference, everything needed to write it again around new samples.
struct ReferenceSound {
  int track = 0;  // index into ReferenceMovie::tracks
  std::uint32_t trackId = 0;
  Bytes sampleEntry;     // byte for byte
  Bytes trackHeader;     // tkhd box
  Bytes handlerBox;      // hdlr box
  Bytes mediaHeaderBox;  // smhd box (or what the reference has in its place)
  std::uint16_t language = 0x55C4;
  std::uint32_t timescale = 0;
  std::uint32_t sampleDuration = 0;      // the duration most samples have (stts)
  std::uint32_t constantSampleSize = 0;  // stsz sample_size (PCM in QuickTime: often 1)
  std::vector<EditEntry> edits;
  // The coding; no value when the sample entry could not be read.
  std::optional<RecoveryAudioFormat> format;
  // Where this sound's chunks start against the video: their first sample's time minus the
  // decoding time of the next video sample, in seconds, smallest and largest in the reference.
  double leadLow = 0;
  double leadHigh = 0;
  double typicalChunkDuration = 0;  // seconds, the median over the reference's chunks
};

struct ReferenceMovie {
  ReferenceTrack video;
  Bytes fileType;  // the reference's ftyp box, empty when it has none
  std::uint32_t movieTimescale = 1000;
  std::vector<ReferenceOtherTrack> tracks;  // every track but the video, in file order
  std::vector<ReferenceSound> sounds;       // the sound tracks among them
  ChunkPattern videoPattern;                // predecessors: -1 none, else an index into tracks
  // Whether every track beside the video can be recognised in the payload (sound of a
  // provable coding, or samples of one constant size); then bytes that nothing explains mean
  // lost data.
  bool everyTrackProvable = true;
  bool djiMetadata = false;
};

// Reads the reference file's bytes. Fails with UntruncFailure and one English sentence when the
// file is not a readable MP4/MOV, has no video track, or its first video track is not H.264 or
// H.265 with a usable configuration record.
ReferenceTrack readReference(std::span<const std::uint8_t> file);
// The same, with every other track of the reference: its sounds with their timing and
// presentation, and the chunk pattern of each track. A sound whose tables cannot be read is
// kept with no format, so the video is still rebuilt.
ReferenceMovie readMovie(std::span<const std::uint8_t> file);

// The configuration records on their own (the payload of avcC / hvcC, without box header).
void readAvcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track);
void readHevcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track);

// The reference's parameter sets, parsed. Fails with UntruncFailure when one cannot be read, or
// when no picture parameter set refers to a known sequence parameter set.
RecoveryCodecParameters readCodecParameters(const ReferenceTrack& track);

}  // namespace clipsalve::untrunc
