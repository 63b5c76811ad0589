/*
 * Tests RecoveryDJIIndex, which finds the pictures of a media payload where schema, video and
 * telemetry records are interleaved with length-prefixed access units. PayloadBuilder composes a
 * payload and records where each picture begins and ends. mediaFile wraps that payload in a file
 * starting at mediaPayloadOffset, so each expected file position is a builder position plus that
 * offset. readInterleaved reads only this layout and throws RecoveryUnreadable for anything else.
 * scan tries the same reading, falls back to an elementary scan that yields lengthPrefixed or
 * annexB framing, and lets cancellation through unchanged.
 */
#include "recovery/dji_index.h"

#include <gtest/gtest.h>

#include "fixtures/parameter_sets.h"
#include "recovery/elementary_index.h"
#include "recovery/unreadable.h"
#include "support/process_runner.h"

namespace clipsalve {
namespace {

using namespace fixtures;

// 240 macroblocks × 16 = 3840 wide and 135 × 16 = 2160 high. With timing, the tests expect a rate
// of 25 from this parameter set.
Bytes spsUHD(bool timing) {
  H264SequenceOptions options;
  options.pic_width_in_mbs_minus1 = 239;
  options.pic_height_in_map_units_minus1 = 134;
  if (timing) options.timing = H264Timing{1, 50};
  return h264SequenceParameterSet(options);
}

// One access unit with two slices, of NAL type 5 when idr and type 1 otherwise, led by an SPS and
// a PPS when parameterSets. The slice count matters where a last picture is proven complete.
EncodedAccessUnit picture(bool idr, bool parameterSets, bool timing = false) {
  EncodedAccessUnit unit;
  if (parameterSets) unit.nals = {spsUHD(timing), h264PictureParameterSet()};
  unit.nals.push_back(h264Slice(idr ? 5 : 1, 0, 60));
  unit.nals.push_back(h264Slice(idr ? 5 : 1, 4000, 50));
  return unit;
}

// The DJI layout: schema and video records, then pictures with telemetry between them.
PayloadBuilder djiPayload(int pictures, std::uint64_t width = 3840, std::uint64_t height = 2160,
                          float rate = 29.97f) {
  // Only the first picture is an IDR carrying parameter sets, and a telemetry record follows every
  // picture.
  PayloadBuilder builder;
  builder.schemaRecord().videoRecord(width, height, rate);
  for (int i = 0; i < pictures; ++i) {
    builder.lengthPrefixed(picture(i == 0, i == 0));
    builder.telemetryRecord();
  }
  return builder;
}

// Reduces each found frame to the offset of its first NAL unit and the frame's end, so frames can
// be compared with inFile.
std::vector<PlacedFrame> placed(const std::vector<RecoveryFrame>& frames) {
  std::vector<PlacedFrame> result;
  for (const RecoveryFrame& frame : frames)
    result.push_back({frame.nals.front().offset, frame.end()});
  return result;
}

// The builder's first count pictures, moved from payload offsets to file offsets.
std::vector<PlacedFrame> inFile(const PayloadBuilder& builder, std::size_t count) {
  std::vector<PlacedFrame> result;
  for (std::size_t i = 0; i < count; ++i) {
    result.push_back({builder.frames()[i].begin + mediaPayloadOffset,
                      builder.frames()[i].end + mediaPayloadOffset});
  }
  return result;
}

// spsUHD(false) has no timing, so the 30000/1001 rate can only come from the declared 29.97f.
// skippedMetadataBytes must equal the builder's count of every record byte.
TEST(RecoveryFrameIndex, ReadsTheInterleavedLayout) {
  const PayloadBuilder builder = djiPayload(6);
  const Bytes file = mediaFile(builder.bytes());
  const RecoveryFrameIndex index = RecoveryDJIIndex::scan(file, nullptr);
  EXPECT_EQ(index.framing, RecoveryFraming::dji);
  EXPECT_EQ(index.codec, RecoveryCodec::h264);
  EXPECT_EQ(index.width, 3840);
  EXPECT_EQ(index.height, 2160);
  EXPECT_EQ(index.frameRate, 30000.0 / 1001);  // from the metadata; the SPS has no timing
  EXPECT_TRUE(index.hasTiming());
  EXPECT_TRUE(index.hasSourceDimensions());
  EXPECT_EQ(index.skippedMetadataBytes, builder.metadataBytes());
  EXPECT_EQ(placed(index.frames), inFile(builder, 6));  // telemetry ends every picture
  EXPECT_FALSE(index.truncatedTail);
  EXPECT_FALSE(index.parameterSets.empty());
}

TEST(RecoveryFrameIndex, DeclaredAndParsedSizeAndRate) {
  struct Case {
    const char* name;
    std::uint64_t width, height;
    float rate;
    bool spsTiming;
    bool dji;
    double expectedRate;
  };
  // Expected order: a declared rate wins, so 50 beats the SPS's 25; a rate of 0 falls back to the
  // SPS's 25; 29.97f and 23.976f become 30000/1001 and 24000/1001. A zero size takes 3840×2160
  // from the SPS. A declared 1920×1080 that contradicts the SPS makes both readings fail.
  const Case cases[] = {
      {"declared size and rate", 3840, 2160, 29.97f, false, true, 30000.0 / 1001},
      {"declared rate wins over the parameter set", 3840, 2160, 50.0f, true, true, 50},
      {"no declared rate", 3840, 2160, 0.0f, true, true, 25},
      {"no declared size: the parameter set's", 0, 0, 23.976f, false, true, 24000.0 / 1001},
      {"declared size disagrees with the parameter set", 1920, 1080, 29.97f, false, false, 0},
  };
  for (const Case& c : cases) {
    PayloadBuilder builder;
    builder.schemaRecord().videoRecord(c.width, c.height, c.rate);
    for (int i = 0; i < 4; ++i) {
      builder.lengthPrefixed(picture(i == 0, i == 0, c.spsTiming)).telemetryRecord();
    }
    const Bytes file = mediaFile(builder.bytes());
    if (!c.dji) {
      // The DJI reading fails, and the elementary scan cannot read interleaved records.
      EXPECT_THROW(RecoveryDJIIndex::readInterleaved(file, nullptr), RecoveryUnreadable) << c.name;
      EXPECT_THROW(RecoveryDJIIndex::scan(file, nullptr), RecoveryUnreadable) << c.name;
      continue;
    }
    const RecoveryFrameIndex index = RecoveryDJIIndex::scan(file, nullptr);
    EXPECT_EQ(index.framing, RecoveryFraming::dji) << c.name;
    EXPECT_EQ(index.width, 3840) << c.name;
    EXPECT_EQ(index.height, 2160) << c.name;
    EXPECT_EQ(index.frameRate, c.expectedRate) << c.name;
  }
}

TEST(RecoveryFrameIndex, WithoutMetadataTheElementaryScanDecides) {
  PayloadBuilder builder;
  for (int i = 0; i < 4; ++i) builder.lengthPrefixed(picture(i == 0, i == 0, true));
  const RecoveryFrameIndex index = RecoveryDJIIndex::scan(mediaFile(builder.bytes()), nullptr);
  EXPECT_EQ(index.framing, RecoveryFraming::lengthPrefixed);
  EXPECT_EQ(index.frames.size(), 4u);
  EXPECT_EQ(index.frameRate, 25);
  // A raw Annex B stream is not an MP4 file at all.
  PayloadBuilder annexB;
  for (int i = 0; i < 4; ++i) annexB.annexB(picture(i == 0, i == 0, true));
  EXPECT_EQ(RecoveryDJIIndex::scan(annexB.bytes(), nullptr).framing, RecoveryFraming::annexB);
}

TEST(RecoveryFrameIndex, RecognitionOnlyInTheFirstMebibyte) {
  // The schema record ending exactly at the end of the first MiB of the payload names the
  // layout; ending one byte later, it does not.
  for (const std::size_t beyond : {0u, 1u}) {
    const std::size_t end = 1'048'576 + beyond;
    // Every length field keeps its width here, so the filler moves the end byte for byte.
    const std::size_t guess = 1'048'000;
    const std::size_t size = PayloadBuilder()
                                 .record(3, protobufField(5, 2, Bytes(guess, 0x20)))
                                 .schemaRecord()
                                 .bytes()
                                 .size();
    // The filler grows by what the measured build lacks. For example, if the guess ends the schema
    // at 1,048,010, the filler grows by 566 to end it at 1,048,576, or by 567 for one byte beyond.
    const std::size_t filler = guess + (end - size);
    PayloadBuilder builder;
    builder.record(3, protobufField(5, 2, Bytes(filler, 0x20))).schemaRecord();
    // Guards the sizing: if the record lengths changed width, the boundary would be missed and
    // neither branch would test it.
    ASSERT_EQ(builder.bytes().size(), end);
    builder.videoRecord(3840, 2160, 25.0f);
    for (int i = 0; i < 3; ++i) builder.lengthPrefixed(picture(i == 0, i == 0)).telemetryRecord();
    const Bytes file = mediaFile(builder.bytes());
    if (beyond == 0) {
      EXPECT_EQ(RecoveryDJIIndex::readInterleaved(file, nullptr).frames.size(), 3u);
    } else {
      EXPECT_THROW(RecoveryDJIIndex::readInterleaved(file, nullptr), RecoveryUnreadable);
    }
  }
  // A 10-byte record before the schema leaves it well inside the first MiB, and the reading finds
  // all 3 pictures.
  for (const bool late : {false, true}) {
    PayloadBuilder builder;
    // A telemetry record of about 1.5 MiB comes first when `late`.
    builder.record(3, protobufField(5, 2, Bytes(late ? 1'572'864 : 10, 0x20)));
    builder.schemaRecord().videoRecord(3840, 2160, 25.0f);
    for (int i = 0; i < 3; ++i) builder.lengthPrefixed(picture(i == 0, i == 0)).telemetryRecord();
    const Bytes file = mediaFile(builder.bytes());
    if (late) {
      EXPECT_THROW(RecoveryDJIIndex::readInterleaved(file, nullptr), RecoveryUnreadable);
    } else {
      EXPECT_EQ(RecoveryDJIIndex::readInterleaved(file, nullptr).frames.size(), 3u);
    }
  }
}

// The first picture carries an SPS but no PPS. The layout is still recognised and all 3 pictures
// are found, but parameterSets stays empty.
TEST(RecoveryFrameIndex, ParameterSetsAreNotRequired) {
  PayloadBuilder builder;
  builder.schemaRecord().videoRecord(3840, 2160, 25.0f);
  for (int i = 0; i < 3; ++i) {
    EncodedAccessUnit unit = picture(i == 0, false);
    if (i == 0) unit.nals.insert(unit.nals.begin(), spsUHD(false));  // no picture parameter set
    builder.lengthPrefixed(unit).telemetryRecord();
  }
  const RecoveryFrameIndex index = RecoveryDJIIndex::scan(mediaFile(builder.bytes()), nullptr);
  EXPECT_EQ(index.framing, RecoveryFraming::dji);
  EXPECT_TRUE(index.parameterSets.empty());
  EXPECT_EQ(index.frames.size(), 3u);
}

// Five pictures with no records between them, then one telemetry record. The box declares the
// whole payload, and each case keeps only part of it.
TEST(RecoveryFrameIndex, EndsOfTheData) {
  PayloadBuilder builder;
  builder.schemaRecord().videoRecord(3840, 2160, 25.0f);
  for (int i = 0; i < 5; ++i) builder.lengthPrefixed(picture(i == 0, i == 0));
  builder.telemetryRecord(200);
  const Bytes payload = builder.bytes();
  const std::int64_t lastBegin = builder.frames()[4].begin;
  const std::int64_t lastEnd = builder.frames()[4].end;
  struct Case {
    const char* name;
    std::int64_t payloadSize;  // of the payload kept; the box declares the whole
    std::size_t frames;
    bool truncatedTail;
  };
  // The last picture counts only when the kept data runs past its end into the telemetry record.
  // If the data stops at its end, 2 bytes after it, or inside one of its slices, the picture is
  // dropped and truncatedTail is set. None of these cases gives a warning.
  const Case cases[] = {
      {"complete", static_cast<std::int64_t>(payload.size()), 5, false},
      {"inside the last telemetry record", lastEnd + 100, 5, true},
      {"two bytes after the last NAL unit", lastEnd + 2, 4, true},
      {"exactly after the last NAL unit", lastEnd, 4, true},
      {"inside the first slice of the last picture", lastBegin + 10, 4, true},
      {"inside the last slice of the last picture", lastEnd - 5, 4, true},
  };
  for (const Case& c : cases) {
    // cut keeps the first mediaPayloadOffset + payloadSize bytes of the file.
    const Bytes file = cut(mediaFile(payload, {.movieAfter = false, .declaredSize = {}}),
                           static_cast<std::size_t>(mediaPayloadOffset + c.payloadSize));
    const RecoveryFrameIndex index = RecoveryDJIIndex::readInterleaved(file, nullptr);
    EXPECT_EQ(placed(index.frames), inFile(builder, c.frames)) << c.name;
    EXPECT_EQ(index.truncatedTail, c.truncatedTail) << c.name;
    EXPECT_TRUE(index.warnings.empty()) << c.name;
  }
  // Without metadata after it, a complete last picture of a complete box is proven by its
  // slice count.
  PayloadBuilder plain;
  plain.schemaRecord();
  for (int i = 0; i < 4; ++i) plain.lengthPrefixed(picture(i == 0, i == 0));
  const RecoveryFrameIndex index =
      RecoveryDJIIndex::readInterleaved(mediaFile(plain.bytes()), nullptr);
  EXPECT_EQ(index.frames.size(), 4u);
  EXPECT_FALSE(index.truncatedTail);
}

// A filler of 1,447,208 or 1,929,848 bytes after the first picture is skipped and counted as
// metadata, and all 4 pictures are still found.
TEST(RecoveryFrameIndex, Filler) {
  for (const std::int64_t length : {1'447'208, 1'929'848}) {
    PayloadBuilder builder;
    builder.schemaRecord().videoRecord(3840, 2160, 25.0f);
    builder.lengthPrefixed(picture(true, true)).filler(length).telemetryRecord();
    for (int i = 0; i < 3; ++i) builder.lengthPrefixed(picture(false, false)).telemetryRecord();
    const RecoveryFrameIndex index =
        RecoveryDJIIndex::readInterleaved(mediaFile(builder.bytes()), nullptr);
    EXPECT_EQ(index.frames.size(), 4u) << length;
    EXPECT_EQ(index.skippedMetadataBytes, builder.metadataBytes()) << length;
  }
  const struct {
    const char* name;
    std::function<void(PayloadBuilder&)> build;
  } refused[] = {
      {"filler before recognition",
       [](PayloadBuilder& b) {
         b.filler(1'447'208).schemaRecord().lengthPrefixed(picture(true, true));
       }},
      {"no record at either length",
       [](PayloadBuilder& b) {
         b.schemaRecord().lengthPrefixed(picture(true, true)).filler(1'500'000).telemetryRecord();
       }},
      {"a NAL unit after the filler",
       [](PayloadBuilder& b) {
         b.schemaRecord().lengthPrefixed(picture(true, true)).filler(1'447'208);
         b.lengthPrefixed(picture(false, false));
       }},
  };
  // Each refused build gets the same three pictures with telemetry after it, so only the built
  // part differs between cases.
  for (const auto& c : refused) {
    PayloadBuilder builder;
    c.build(builder);
    for (int i = 0; i < 3; ++i) builder.lengthPrefixed(picture(false, false)).telemetryRecord();
    EXPECT_THROW(RecoveryDJIIndex::readInterleaved(mediaFile(builder.bytes()), nullptr),
                 RecoveryUnreadable)
        << c.name;
  }
}

// withRecord places the record between the first picture and three normal ones. Key 0x1A is field
// 3 with wire type 2, and 0x08 is field 1 with wire type 0. The varint 81 80 80 20 is 1 + 32·2^21
// = 67,108,865, one byte more than 64 MiB.
TEST(RecoveryFrameIndex, RefusesMalformedRecords) {
  const auto withRecord = [](const Bytes& record) {
    PayloadBuilder builder;
    builder.schemaRecord().videoRecord(3840, 2160, 25.0f);
    builder.lengthPrefixed(picture(true, true)).raw(record);
    for (int i = 0; i < 3; ++i) builder.lengthPrefixed(picture(false, false)).telemetryRecord();
    return mediaFile(builder.bytes());
  };
  const struct {
    const char* name;
    Bytes record;
  } cases[] = {
      {"field 4", protobufField(4, 2, Bytes{0x08, 0x01})},
      {"wire type 0", Bytes{0x08, 0x05}},
      {"length above 64 MiB", Bytes{0x1A, 0x81, 0x80, 0x80, 0x20}},
      {"body with wire type 3", protobufField(3, 2, Bytes{0x0B})},
      {"body with field number 0", protobufField(3, 2, Bytes{0x00, 0x01})},
      {"body value past its end", protobufField(3, 2, Bytes{0x0A, 0x05, 0x01})},
      {"key varint of 10 bytes",
       Bytes{0x9A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(RecoveryDJIIndex::readInterleaved(withRecord(c.record), nullptr),
                 RecoveryUnreadable)
        << c.name;
  }
  // A field-3 record whose body is the single varint field 1 = 1 is accepted, and the frame count
  // shows the reading went on past it.
  EXPECT_EQ(
      RecoveryDJIIndex::readInterleaved(withRecord(protobufField(3, 2, Bytes{0x08, 0x01})), nullptr)
          .frames.size(),
      4u);
  // More than 100,000 fields in one body.
  Bytes many;
  // 100,001 pairs of 08 01 are 100,001 fields and are refused. Cut to 200,000 bytes they are
  // exactly 100,000 fields and are accepted.
  for (int i = 0; i < 100'001; ++i) many.insert(many.end(), {0x08, 0x01});
  EXPECT_THROW(RecoveryDJIIndex::readInterleaved(withRecord(protobufField(3, 2, many)), nullptr),
               RecoveryUnreadable);
  many.resize(200'000);
  EXPECT_NO_THROW(
      RecoveryDJIIndex::readInterleaved(withRecord(protobufField(3, 2, many)), nullptr));
}

// The reading calls the callback as it goes. A RecoveryCancelled thrown on the second call must
// reach the caller, not be treated as a failed DJI reading that starts the fallback.
TEST(RecoveryFrameIndex, CancellationIsNeverTurnedIntoTheFallback) {
  const Bytes file = mediaFile(djiPayload(3).bytes());
  int calls = 0;
  EXPECT_THROW(RecoveryDJIIndex::scan(file,
                                      [&] {
                                        if (++calls == 2) throw RecoveryCancelled();
                                      }),
               RecoveryCancelled);
  // Also when the layout is not DJI's: the fallback's cancellation passes too.
  EXPECT_THROW(RecoveryDJIIndex::scan(Bytes(64, 0x11), [] { throw RecoveryCancelled(); }),
               RecoveryCancelled);
}

// The path overload reports a missing file as std::system_error, while an empty file is
// RecoveryUnreadable like any payload it cannot read.
TEST(RecoveryFrameIndex, ScanOfAFileThatCannotBeRead) {
  EXPECT_THROW(RecoveryDJIIndex::scan(std::filesystem::path("/nonexistent/clip.mp4"), nullptr),
               std::system_error);
  TemporaryFolder folder;
  writeFile(folder / "clip.mp4", mediaFile(djiPayload(3).bytes()));
  EXPECT_EQ(RecoveryDJIIndex::scan(folder / "clip.mp4", nullptr).frames.size(), 3u);
  writeFile(folder / "empty.mp4", {});
  EXPECT_THROW(RecoveryDJIIndex::scan(folder / "empty.mp4", nullptr), RecoveryUnreadable);
}

}  // namespace
}  // namespace clipsalve
