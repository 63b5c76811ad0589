// What a sound's sample entry says about its bytes: AAC with its AudioSpecificConfig, or PCM
// with the size of a sample frame, for each kind of entry cameras and phones write; malformed
// entries give no format, other codings are named but not proven.
#include <gtest/gtest.h>

#include <cstring>

#include "recovery/audio_format.h"

namespace clipsalve {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& bytes, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes box(const std::string& type, const Bytes& payload) {
  Bytes bytes;
  put(bytes, payload.size() + 8, 4);
  bytes.insert(bytes.end(), type.begin(), type.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// A sound sample entry: reserved, data reference, then the sound description of `version`
// (0, 1 or 2, as QuickTime numbers them), then `children`.
Bytes entry(const std::string& type, int version, int channels, int bits, const Bytes& children,
            std::uint32_t bytesPerFrame = 0, std::uint32_t flags = 0) {
  Bytes p(6, 0);
  put(p, 1, 2);
  put(p, static_cast<std::uint64_t>(version), 2);
  put(p, 0, 6);
  put(p, version == 2 ? 3 : static_cast<std::uint64_t>(channels), 2);
  put(p, version == 2 ? 16 : static_cast<std::uint64_t>(bits), 2);
  put(p, version == 2 ? 0xFFFE : 0, 2);
  put(p, 0, 2);
  put(p, version == 2 ? 0x00010000 : 48000u << 16, 4);
  if (version == 1) {
    put(p, 1, 4);
    put(p, bytesPerFrame / static_cast<std::uint32_t>(channels), 4);
    put(p, bytesPerFrame, 4);
    put(p, 2, 4);
  } else if (version == 2) {
    put(p, 72, 4);
    const double rate = 48000;
    std::uint64_t rateBits = 0;
    std::memcpy(&rateBits, &rate, sizeof rate);
    put(p, rateBits, 8);
    put(p, static_cast<std::uint64_t>(channels), 4);
    put(p, 0x7F000000, 4);
    put(p, static_cast<std::uint64_t>(bits), 4);
    put(p, flags, 4);
    put(p, bytesPerFrame, 4);
    put(p, 1, 4);
  }
  p.insert(p.end(), children.begin(), children.end());
  return box(type, p);
}

// An esds box around an AAC DecoderSpecificInfo.
Bytes esds(const Bytes& configuration, std::uint8_t objectType = 0x40) {
  Bytes specific = {0x05, static_cast<std::uint8_t>(configuration.size())};
  specific.insert(specific.end(), configuration.begin(), configuration.end());
  Bytes decoder = {0x04, static_cast<std::uint8_t>(13 + specific.size()), objectType, 0x15, 0, 0,
                   0};
  put(decoder, 128000, 4);
  put(decoder, 128000, 4);
  decoder.insert(decoder.end(), specific.begin(), specific.end());
  Bytes es = {0x03, static_cast<std::uint8_t>(3 + decoder.size() + 3), 0, 1, 0};
  es.insert(es.end(), decoder.begin(), decoder.end());
  es.insert(es.end(), {0x06, 0x01, 0x02});
  Bytes payload(4, 0);
  payload.insert(payload.end(), es.begin(), es.end());
  return box("esds", payload);
}

TEST(AudioFormat, ReadsEveryEntryCamerasWrite) {
  const Bytes lc = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
  struct Case {
    std::string name;
    Bytes entry;
    RecoveryAudioCoding coding;
    int bytesPerFrame;
    int channels;
    bool bigEndian;
    std::string codecName;
  };
  const std::vector<Case> cases = {
      {"mp4a with esds", entry("mp4a", 0, 2, 16, esds(lc)), RecoveryAudioCoding::aac, 0, 2, false,
       "aac"},
      {"QuickTime mp4a with esds in wave", entry("mp4a", 1, 2, 16, box("wave", esds(lc)), 4),
       RecoveryAudioCoding::aac, 0, 2, false, "aac"},
      {"sowt 16-bit stereo", entry("sowt", 0, 2, 16, {}), RecoveryAudioCoding::pcm, 4, 2, false,
       "pcm_s16le"},
      {"twos 16-bit mono, version 1", entry("twos", 1, 1, 16, {}, 2), RecoveryAudioCoding::pcm, 2,
       1, true, "pcm_s16be"},
      {"in24 little endian by enda", entry("in24", 1, 2, 24, box("wave", box("enda", {0, 1})), 6),
       RecoveryAudioCoding::pcm, 6, 2, false, "pcm_s24le"},
      {"in32", entry("in32", 0, 2, 32, {}), RecoveryAudioCoding::pcm, 8, 2, true, "pcm_s32be"},
      {"fl32", entry("fl32", 0, 1, 32, {}), RecoveryAudioCoding::pcm, 4, 1, true, "pcm_f32be"},
      {"fl64", entry("fl64", 0, 2, 64, {}), RecoveryAudioCoding::pcm, 16, 2, true, "pcm_f64be"},
      {"lpcm 24-bit stereo", entry("lpcm", 2, 2, 24, {}, 6, 0x0C), RecoveryAudioCoding::pcm, 6, 2,
       false, "pcm_s24le"},
      {"ipcm 24-bit little endian", entry("ipcm", 0, 2, 16, box("pcmC", {0, 0, 0, 0, 1, 24})),
       RecoveryAudioCoding::pcm, 6, 2, false, "pcm_s24le"},
      {"fpcm 32-bit big endian", entry("fpcm", 0, 2, 16, box("pcmC", {0, 0, 0, 0, 0, 32})),
       RecoveryAudioCoding::pcm, 8, 2, true, "pcm_f32be"},
      {"AC-3 is named, not proven", entry("ac-3", 0, 2, 16, {}), RecoveryAudioCoding::other, 0, 2,
       false, ""},
  };
  for (const Case& c : cases) {
    const auto format = RecoveryAudioFormats::read(c.entry);
    ASSERT_TRUE(format) << c.name;
    EXPECT_EQ(format->coding, c.coding) << c.name;
    EXPECT_EQ(format->bytesPerFrame, c.bytesPerFrame) << c.name;
    EXPECT_EQ(format->channels, c.channels) << c.name;
    EXPECT_EQ(format->sampleRate, 48000) << c.name;
    EXPECT_EQ(format->codecName(), c.codecName) << c.name;
    if (c.coding == RecoveryAudioCoding::pcm) {
      EXPECT_EQ(format->bigEndian, c.bigEndian) << c.name;
    }
    if (c.coding == RecoveryAudioCoding::aac) {
      EXPECT_EQ(format->audioSpecificConfig, lc) << c.name;
    }
  }
}

// An MP4 sample entry's channel count and rate are a template (two channels) where the AAC
// configuration says what the sound holds: mono at 44.1 kHz here, with the explicit signal of
// no spectral band replication that encoders append.
TEST(AudioFormat, AacRateAndChannelsComeFromItsConfiguration) {
  const Bytes mono = {0x12, 0x08, 0x56, 0xE5, 0x00};
  const auto format = RecoveryAudioFormats::read(entry("mp4a", 0, 2, 16, esds(mono)));
  ASSERT_TRUE(format);
  EXPECT_EQ(format->channels, 1);
  EXPECT_EQ(format->sampleRate, 44100);
  // Channel configuration 0 (a program config element says which): the entry's count stands.
  const auto described =
      RecoveryAudioFormats::read(entry("mp4a", 0, 6, 16, esds({0x11, 0x80, 0x00})));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->channels, 6);
}

TEST(AudioFormat, RefusesEntriesThatDoNotAddUp) {
  const Bytes lc = {0x11, 0x90};
  Bytes cut = entry("sowt", 0, 2, 16, {});
  cut.resize(30);
  Bytes brokenEsds = esds(lc);
  brokenEsds[12] = 0x7F;  // the ES_Descriptor's tag
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"cut off", cut},
      {"mp4a without esds", entry("mp4a", 0, 2, 16, {})},
      {"esds of another tag", entry("mp4a", 0, 2, 16, brokenEsds)},
      {"esds of video", entry("mp4a", 0, 2, 16, esds(lc, 0x20))},
      {"frame size against channels and depth", entry("sowt", 1, 2, 16, {}, 6)},
      {"no channels", entry("sowt", 0, 0, 16, {})},
      {"a depth no PCM has", entry("sowt", 0, 2, 12, {})},
      {"lpcm as version 0", entry("lpcm", 0, 2, 16, {})},
      {"ipcm without pcmC", entry("ipcm", 0, 2, 16, {})},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(RecoveryAudioFormats::read(bytes)) << name;
}

// The report names a delivered sound by what ffprobe finds in it, as it names a reference's.
TEST(AudioFormat, NamesACodecByFfmpegsName) {
  const std::pair<std::string, std::string> cases[] = {
      {"aac", "AAC"},
      {"pcm_s16le", "PCM 16 bits"},
      {"pcm_s16be", "PCM 16 bits"},
      {"pcm_s24le", "PCM 24 bits"},
      {"pcm_s32be", "PCM 32 bits"},
      {"pcm_u8", "PCM 8 bits"},
      {"pcm_f32le", "PCM 32 bits float"},
      {"pcm_f64be", "PCM 64 bits float"},
      {"pcm_mulaw", "pcm_mulaw"},
      {"pcm_s16le_planar", "pcm_s16le_planar"},
      {"ac3", "ac3"},
      {"", ""},
  };
  for (const auto& [codec, name] : cases) {
    EXPECT_EQ(RecoveryAudioFormats::displayName(codec), name) << codec;
  }
}

}  // namespace
}  // namespace clipsalve
