// What an audio sample entry says about the bytes of its samples: the coding (AAC with its
// AudioSpecificConfig, or uncompressed PCM with its bytes per sample frame), the channel count
// and the sample rate. Read from the sample entry box of an MP4/MOV file, byte by byte and
// bounded; used to prove where a recording's sound lies when its index is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clipsalve {

enum class RecoveryAudioCoding { aac, pcm, other };

struct RecoveryAudioFormat {
  std::string sampleEntryType;  // "mp4a", "sowt", "twos", "lpcm", "in24", ...
  RecoveryAudioCoding coding = RecoveryAudioCoding::other;
  std::vector<std::uint8_t> audioSpecificConfig;  // AAC: the DecoderSpecificInfo of the esds
  int bytesPerFrame = 0;                          // PCM: bytes of one sample frame, all channels
  int channels = 0;
  double sampleRate = 0;
  int bitsPerSample = 0;  // PCM: bits of one sample of one channel
  bool floatingPoint = false;
  bool bigEndian = false;

  // The name the report shows: "AAC", "PCM 16 bits", "PCM 32 bits float", or the entry's type.
  std::string displayName() const;
  // ffmpeg's name of the codec ("aac", "pcm_s16le", ...); empty when not known.
  std::string codecName() const;
};

namespace RecoveryAudioFormats {

// Reads a whole audio sample entry box (header included). No value when the entry is cut off
// or malformed; an entry of another coding comes back with coding `other`.
std::optional<RecoveryAudioFormat> read(std::span<const std::uint8_t> sampleEntry);

// The name the report shows for a codec known by ffmpeg's name: "AAC" for "aac", "PCM 24 bits"
// for "pcm_s24le", "PCM 32 bits float" for "pcm_f32be"; any other codec keeps ffmpeg's name.
std::string displayName(std::string_view codecName);

// The DecoderSpecificInfo inside an ES_Descriptor (the payload of an "esds" box after its
// version and flags). No value when the descriptor is not AAC audio or is malformed.
std::optional<std::vector<std::uint8_t>> aacConfiguration(std::span<const std::uint8_t> descriptor);

}  // namespace RecoveryAudioFormats
}  // namespace clipsalve
