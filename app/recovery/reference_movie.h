// A healthy clip of the same camera, read to rebuild a recording cut short: its video track
// (sample entry byte for byte, NAL length size, parameter sets, timing, size, presentation) and
// every other track (sounds with their timing and presentation, timecode, metadata), each with
// the pattern its chunks keep in the file. The types of those tracks live here with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recovery/audio_format.h"
#include "recovery/chunk_pattern.h"
#include "recovery/codec_parameters.h"
#include "recovery/nal.h"

namespace clipsalve {

// The reference's video track: the first track whose handler is "vide".
struct RecoveryReferenceVideo {
  RecoveryCodec codec = RecoveryCodec::h264;
  std::string sampleEntryType;                           // "avc1", "avc3", "hvc1", "hev1"
  std::vector<std::uint8_t> sampleEntry;                 // the whole box, header included
  int nalLengthSize = 4;                                 // 1, 2 or 4 bytes
  std::vector<std::vector<std::uint8_t>> parameterSets;  // NAL units, in configuration order
  std::uint32_t timescale = 0;                           // media timescale (mdhd)
  std::uint32_t sampleDuration = 0;                      // the duration most samples have (stts)
  std::uint32_t width = 0;                               // track size (tkhd), integer part
  std::uint32_t height = 0;
  std::vector<std::uint8_t> trackHeader;  // the tkhd box: display matrix, layer, alternate group
  std::uint16_t language = 0x55C4;        // packed ISO 639-2/T code of mdhd ("und")
  std::int64_t leadingEmptyTime = 0;      // movie-timescale time of empty edits before the media

  // Reads the video track alone from the bytes of a whole file. Fails with RecoveryUnreadable
  // and one English sentence: `movieCodec` when the video is neither H.264 nor H.265, `movie`
  // when the file is not a readable MP4/MOV, has no video track, or its video has no usable
  // timing or configuration record.
  static RecoveryReferenceVideo read(std::span<const std::uint8_t> file);

  // The parameter sets, parsed. Fails with RecoveryUnreadable (movie) when one cannot be read,
  // or when no picture parameter set refers to a known sequence parameter set.
  RecoveryCodecParameters codecParameters() const;
  // How far the display matrix turns the pictures, in degrees clockwise (0, 90, 180 or 270);
  // 0 for a matrix that is no quarter turn.
  int rotation() const;
};

// One entry of an edit list, in the movie's timescale (duration) and the media's (time).
struct RecoveryEdit {
  std::int64_t segmentDuration = 0;
  std::int64_t mediaTime = 0;  // -1: an empty edit
};

// A track of the reference other than its video.
struct RecoveryReferenceOtherTrack {
  std::uint32_t trackId = 0;
  std::string handler;          // "soun", "tmcd", "meta", "text", ...
  std::string sampleEntryType;  // "mp4a", "sowt", "tmcd", "djmd", ...
  RecoveryChunkPattern pattern;
  bool djiMetadata = false;  // DJI's metadata tracks ("djmd", "dbgi")
};

// A sound track of the reference, everything needed to write it again around new samples.
struct RecoveryReferenceSound {
  int track = 0;  // index into RecoveryReferenceMovie::tracks
  std::uint32_t trackId = 0;
  std::vector<std::uint8_t> sampleEntry;     // byte for byte
  std::vector<std::uint8_t> trackHeader;     // tkhd box
  std::vector<std::uint8_t> handlerBox;      // hdlr box
  std::vector<std::uint8_t> mediaHeaderBox;  // smhd box (or what the reference has in its place)
  std::uint16_t language = 0x55C4;
  std::uint32_t timescale = 0;
  std::uint32_t sampleDuration = 0;      // the duration most samples have (stts)
  std::uint32_t constantSampleSize = 0;  // stsz sample_size (PCM in QuickTime: often 1)
  std::vector<RecoveryEdit> edits;
  // The coding; no value when the sample entry could not be read.
  std::optional<RecoveryAudioFormat> format;
  // Where this sound's chunks start against the video: their first sample's time minus the
  // decoding time of the next video sample, in seconds, smallest and largest in the reference.
  double leadLow = 0;
  double leadHigh = 0;
  double typicalChunkDuration = 0;  // seconds, the median over the reference's chunks
};

struct RecoveryReferenceMovie {
  RecoveryReferenceVideo video;
  std::vector<std::uint8_t> fileType;  // the reference's ftyp box, empty when it has none
  std::uint32_t movieTimescale = 1000;
  std::vector<RecoveryReferenceOtherTrack> tracks;  // every track but the video, in file order
  std::vector<RecoveryReferenceSound> sounds;       // the sound tracks among them
  RecoveryChunkPattern videoPattern;                // predecessors index into tracks
  // Whether every track beside the video can be recognised in the payload (sound of a
  // provable coding, or samples of one constant size); then bytes that nothing explains mean
  // lost data.
  bool everyTrackProvable = true;
  bool djiMetadata = false;

  // Reads the whole reference: its video as RecoveryReferenceVideo::read does, failing as it
  // does, and every other track with its chunk pattern. A track whose boxes cannot be read is
  // kept without tables (a sound of it without format), so the video is still rebuilt.
  static RecoveryReferenceMovie read(std::span<const std::uint8_t> file);
};

}  // namespace clipsalve
