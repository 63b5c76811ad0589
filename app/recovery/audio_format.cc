/*
 * Reads an MP4 or QuickTime sound sample entry into a RecoveryAudioFormat and turns such formats
 * into ffmpeg codec names and display labels. read takes the version 0, 1 or 2 sound description
 * from fixed big-endian offsets, then looks among the child boxes after it. For mp4a it follows
 * esds through aacConfiguration and lets the AudioSpecificConfig override the entry's rate and
 * channels. For the PCM types it works out the sample depth, byte order and frame size. Any other
 * type is returned as other, with only the entry's rate and channels.
 */
#include "recovery/audio_format.h"

#include <cstring>

#include "recovery/byte_order.h"

namespace clipsalve {
namespace {

std::uint64_t be(std::span<const std::uint8_t> data, std::size_t offset, int count) {
  return bigEndian(data, offset, static_cast<std::size_t>(count));
}

// The child boxes of a sample entry, from `offset` on: the first of `type`, as its payload.
std::optional<std::span<const std::uint8_t>> child(std::span<const std::uint8_t> data,
                                                   std::size_t offset, const char* type,
                                                   int depth = 0) {
  // Walks at most 256 sibling boxes and stops once fewer than 8 bytes remain. A size below 8 or
  // past the end of the data ends the search with nothing, so boxes whose size field is 0 or 1 are
  // not followed.
  std::size_t position = offset;
  for (int boxes = 0; boxes < 256 && position + 8 <= data.size(); ++boxes) {
    const std::uint64_t size = be(data, position, 4);
    if (size < 8 || size > data.size() - position) return std::nullopt;
    const auto box = data.subspan(position, static_cast<std::size_t>(size));
    if (std::memcmp(box.data() + 4, type, 4) == 0) return box.subspan(8);
    // QuickTime puts an mp4a entry's esds inside a "wave" box.
    if (depth == 0 && std::memcmp(box.data() + 4, "wave", 4) == 0) {
      // Recurses only from depth 0, so one wave box is searched but a wave nested in it is not.
      if (const auto inner = child(box, 8, type, depth + 1)) return inner;
    }
    position += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

// A descriptor's size: up to four bytes of seven bits each.
std::optional<std::size_t> descriptorSize(std::span<const std::uint8_t> data, std::size_t& at) {
  // Big-endian groups of seven bits, where a set high bit means another byte follows: 0x81 0x10
  // gives (1 << 7) | 0x10 = 144. `at` is left after the bytes read, even on failure.
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= data.size()) return std::nullopt;
    const std::uint8_t byte = data[at++];
    size = (size << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return size;
  }
  return std::nullopt;
}

// What an AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1) says plainly of the sound: its
// sampling frequency and, for channel configurations 1 to 7, its channels. An MP4 sample
// entry's own fields are a template there (two channels, whatever the sound holds).
void configuredRateAndChannels(std::span<const std::uint8_t> config, RecoveryAudioFormat& format) {
  std::size_t position = 0;
  bool enough = true;
  // Reads bits most significant first. Past the end it clears `enough` and yields 0, and later
  // reads keep yielding 0.
  const auto read = [&](int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++position) {
      if (position / 8 >= config.size()) {
        enough = false;
        return std::uint32_t{0};
      }
      value = (value << 1) | ((config[position / 8] >> (7 - position % 8)) & 1);
    }
    return value;
  };
  static constexpr int frequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
  // An object type of 31 is an escape, followed by six more bits of type.
  if (read(5) == 31) read(6);  // audioObjectTypeExt
  const std::uint32_t index = read(4);
  // Index 15 means an explicit 24-bit frequency. Indexes 13 and 14 give 0, so the entry's rate
  // stays. Config 0x12 0x10 reads type 2, index 4 (44100) and channel configuration 2.
  const std::uint32_t rate = index == 15 ? read(24) : index < 13 ? frequencies[index] : 0;
  const std::uint32_t channels = read(4);
  // A config too short for these fields changes nothing in `format`.
  if (!enough) return;
  if (rate > 0) format.sampleRate = rate;
  // Configuration 7 means eight channels. Configuration 0 and values above 7 keep the entry's
  // count.
  if (channels >= 1 && channels <= 7) format.channels = channels == 7 ? 8 : static_cast<int>(channels);
}

}  // namespace

std::string RecoveryAudioFormat::displayName() const {
  switch (coding) {
    case RecoveryAudioCoding::aac:
      return "AAC";
    case RecoveryAudioCoding::pcm:
      return "PCM " + std::to_string(bitsPerSample) + " bits" + (floatingPoint ? " float" : "");
    case RecoveryAudioCoding::other:
      break;
  }
  // For other coding this is the four-character sample entry type.
  return sampleEntryType;
}

std::string RecoveryAudioFormat::codecName() const {
  if (coding == RecoveryAudioCoding::aac) return "aac";
  if (coding != RecoveryAudioCoding::pcm) return "";
  // Any floating depth other than 64 is named as 32-bit.
  if (floatingPoint)
    return std::string(bitsPerSample == 64 ? "pcm_f64" : "pcm_f32") + (bigEndian ? "be" : "le");
  // Eight-bit signed PCM has no byte order suffix. Otherwise 24 bits in twos gives "pcm_s24be".
  if (bitsPerSample == 8) return "pcm_s8";
  return "pcm_s" + std::to_string(bitsPerSample) + (bigEndian ? "be" : "le");
}

std::string RecoveryAudioFormats::displayName(std::string_view codecName) {
  if (codecName == "aac") return "AAC";
  // ffmpeg's PCM names: "pcm_", the sample kind (s, u, f), the bits, then the byte order.
  constexpr std::string_view pcm = "pcm_";
  // "pcm_s16le" gives kind 's', bits "16" and order "le", so "PCM 16 bits". "pcm_u8" gives "PCM 8
  // bits", with unsigned not marked. Names that fail these checks come back unchanged.
  if (codecName.starts_with(pcm) && codecName.size() > pcm.size() + 1) {
    const char kind = codecName[pcm.size()];
    const std::string_view rest = codecName.substr(pcm.size() + 1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::string_view bits = rest.substr(0, digits);
    const std::string_view order = digits == std::string_view::npos ? "" : rest.substr(digits);
    if ((kind == 's' || kind == 'u' || kind == 'f') && !bits.empty() && bits.size() <= 2 &&
        (order.empty() || order == "le" || order == "be")) {
      return "PCM " + std::string(bits) + " bits" + (kind == 'f' ? " float" : "");
    }
  }
  return std::string(codecName);
}

std::optional<std::vector<std::uint8_t>> RecoveryAudioFormats::aacConfiguration(
    std::span<const std::uint8_t> d) {
  std::size_t at = 0;
  // ES_Descriptor
  if (at >= d.size() || d[at++] != 0x03) return std::nullopt;
  // The three bytes checked are ES_ID and the flags byte. The descriptor's size is read but not
  // used as a bound.
  if (!descriptorSize(d, at) || at + 3 > d.size()) return std::nullopt;
  at += 2;  // ES_ID
  const std::uint8_t flags = d[at++];
  // The optional fields skipped here are not bounds-checked on their own. The tag check that
  // follows rejects an `at` past the end.
  if (flags & 0x80) at += 2;  // dependsOn_ES_ID
  if (flags & 0x40) {         // URL
    if (at >= d.size()) return std::nullopt;
    at += 1 + d[at];
  }
  if (flags & 0x20) at += 2;  // OCR_ES_Id
  // DecoderConfigDescriptor
  if (at >= d.size() || d[at++] != 0x04) return std::nullopt;
  // The 13 fixed bytes are objectTypeIndication, the streamType byte, a 3-byte buffer size, then
  // the maximum and average bitrates of 4 bytes each.
  if (!descriptorSize(d, at) || at + 13 > d.size()) return std::nullopt;
  const std::uint8_t objectTypeIndication = d[at];
  const int streamType = d[at + 1] >> 2;
  // 0x40: ISO/IEC 14496-3 audio; 0x66-0x68: the MPEG-2 AAC profiles.
  if (streamType != 5 || !(objectTypeIndication == 0x40 ||
                           (objectTypeIndication >= 0x66 && objectTypeIndication <= 0x68))) {
    return std::nullopt;
  }
  at += 13;
  // DecoderSpecificInfo
  if (at >= d.size() || d[at++] != 0x05) return std::nullopt;
  const auto size = descriptorSize(d, at);
  // The config is copied only if it is 2 to 64 bytes long and lies wholly inside the data.
  if (!size || *size < 2 || *size > 64 || *size > d.size() - at) return std::nullopt;
  return std::vector<std::uint8_t>(d.begin() + static_cast<std::ptrdiff_t>(at),
                                   d.begin() + static_cast<std::ptrdiff_t>(at + *size));
}

std::optional<RecoveryAudioFormat> RecoveryAudioFormats::read(std::span<const std::uint8_t> entry) {
  // Box header (8), reserved (6), data_reference_index (2), then the sound description:
  // version, revision, vendor, channelcount, samplesize, compression id, packet size, rate.
  if (entry.size() < 36) return std::nullopt;
  RecoveryAudioFormat format;
  format.sampleEntryType.assign(reinterpret_cast<const char*>(entry.data() + 4), 4);
  // The version sits right after the 8-byte header, 6 reserved bytes and data_reference_index.
  const auto version = be(entry, 16, 2);
  format.channels = static_cast<int>(be(entry, 24, 2));
  const int sampleSize = static_cast<int>(be(entry, 26, 2));
  // The rate is 16.16 fixed point, and only its integer part is kept.
  format.sampleRate = static_cast<double>(be(entry, 32, 4) >> 16);
  std::size_t children = 36;
  int bytesPerFrame = 0;
  if (version == 1) {
    if (entry.size() < 52) return std::nullopt;
    // Version 1 appends four 32-bit fields. Bytes per frame is the third of them, at 44.
    bytesPerFrame = static_cast<int>(be(entry, 44, 4));
    children = 52;
  } else if (version == 2) {
    if (entry.size() < 72) return std::nullopt;
    const std::uint64_t rateBits = be(entry, 40, 8);
    double rate = 0;
    // Version 2 stores the rate as a 64-bit float. Its bits are copied into a double, which
    // assumes the host's double has that layout.
    std::memcpy(&rate, &rateBits, sizeof rate);
    format.sampleRate = rate;
    format.channels = static_cast<int>(be(entry, 48, 4));
    format.bitsPerSample = static_cast<int>(be(entry, 56, 4));
    const auto flags = be(entry, 60, 4);
    bytesPerFrame = static_cast<int>(be(entry, 64, 4));
    format.floatingPoint = (flags & 1) != 0;
    format.bigEndian = (flags & 2) != 0;
    children = 72;
  } else if (version != 0) {
    return std::nullopt;
  }
  // Applied before any type is looked at, so these limits reject mp4a entries too, ahead of the
  // config's override.
  if (format.channels < 1 || format.channels > 64) return std::nullopt;
  if (!(format.sampleRate > 0) || format.sampleRate > 1e6) return std::nullopt;

  const std::string& type = format.sampleEntryType;
  if (type == "mp4a") {
    const auto esds = child(entry, children, "esds");
    // The esds payload opens with four bytes of version and flags, which are skipped.
    if (!esds || esds->size() < 4) return std::nullopt;
    const auto configuration = aacConfiguration(esds->subspan(4));
    if (!configuration) return std::nullopt;
    format.coding = RecoveryAudioCoding::aac;
    format.audioSpecificConfig = *configuration;
    configuredRateAndChannels(format.audioSpecificConfig, format);
    return format;
  }

  // Uncompressed sound: the bytes of one sample frame follow from the type and the entry.
  int bits = 0;
  if (type == "sowt" || type == "twos") {
    // Version 2 states the depth in its own field. Earlier versions use samplesize.
    bits = version == 2 ? format.bitsPerSample : sampleSize;
    format.bigEndian = type == "twos";
  } else if (type == "in24") {
    bits = 24;
    format.bigEndian = true;
  } else if (type == "in32") {
    bits = 32;
    format.bigEndian = true;
  } else if (type == "fl32" || type == "fl64") {
    bits = type == "fl32" ? 32 : 64;
    format.floatingPoint = true;
    format.bigEndian = true;
  } else if (type == "lpcm") {
    // lpcm carries its depth only in the version 2 fields.
    if (version != 2) return std::nullopt;
    bits = format.bitsPerSample;
  } else if (type == "ipcm" || type == "fpcm") {
    // pcmC: version and flags, format_flags (bit 0: little endian), PCM_sample_size.
    const auto pcmC = child(entry, children, "pcmC");
    if (!pcmC || pcmC->size() < 6) return std::nullopt;
    // pcmC's payload opens with four bytes of version and flags, so format_flags is byte 4. A
    // clear bit 0 means big endian.
    format.bigEndian = ((*pcmC)[4] & 1) == 0;
    bits = (*pcmC)[5];
    format.floatingPoint = type == "fpcm";
  } else {
    format.coding = RecoveryAudioCoding::other;
    // Here bitsPerSample and bytesPerFrame keep their defaults.
    return format;
  }
  // Inside an in24/in32/fl32/fl64 entry a "wave"/"enda" box may say little endian.
  if (const auto enda = child(entry, children, "enda"); enda && enda->size() >= 2) {
    format.bigEndian = (*enda)[1] == 0;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) return std::nullopt;
  format.bitsPerSample = bits;
  // Two channels of 24 bits make 2 * 24 / 8 = 6 bytes a frame.
  const int computed = format.channels * bits / 8;
  // A QuickTime entry states its frame size; it must agree with the channels and the depth.
  if (bytesPerFrame != 0 && bytesPerFrame != computed) return std::nullopt;
  format.bytesPerFrame = computed;
  format.coding = RecoveryAudioCoding::pcm;
  return format;
}

}  // namespace clipsalve
