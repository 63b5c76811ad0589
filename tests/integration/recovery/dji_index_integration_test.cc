// The DJI reader on DJI-style payloads built from the NAL units of real encodes: protocol-buffer
// records between length-prefixed pictures, cut at many points.
#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using namespace fixtures;

// Turns each indexed frame into a begin and an end relative to the payload, the begin at its first
// NAL unit's offset and the end at frame.end(), so they compare directly with the positions the
// builder records.
std::vector<PlacedFrame> placed(const RecoveryFrameIndex& index) {
  std::vector<PlacedFrame> result;
  for (const RecoveryFrame& frame : index.frames) {
    result.push_back(
        {frame.nals.front().offset - mediaPayloadOffset, frame.end() - mediaPayloadOffset});
  }
  return result;
}

// declaredRate is the float written into the video record; expectedRate is the rate the index must
// report, which for 29.97f is exactly 30000/1001 rather than the float.
struct Source {
  std::string name;
  EncodeOptions options;
  float declaredRate;
  double expectedRate;
};

std::vector<Source> sources() {
  EncodeOptions h264;
  h264.frames = 10;
  h264.keyframeInterval = 5;
  h264.rate = "30000/1001";
  EncodeOptions h264Slices = h264;
  h264Slices.slices = 3;
  h264Slices.bFrames = true;
  h264Slices.width = 352;
  h264Slices.height = 288;
  h264Slices.rate = "25";
  // Copies the plain H.264 options, not the sliced ones, then changes the encoder, the slices and
  // the rate.
  EncodeOptions hevc = h264;
  hevc.encoder = "libx265";
  hevc.slices = 2;
  hevc.rate = "50";
  return {{"x264", h264, 29.97f, 30000.0 / 1001},
          {"x264 3 slices, B-frames", h264Slices, 25.0f, 25},
          {"x265 2 slices", hevc, 50.0f, 50}};
}

TEST(RecoveryFrameIndexOnRealEncodes, ReadsDJIStylePayloadsCutAnywhere) {
  for (const Source& source : sources()) {
    SCOPED_TRACE(source.name);
    const std::vector<EncodedAccessUnit> units = encodeAccessUnits(source.options);
    ASSERT_EQ(units.size(), 10u);
    // Payload layout: a schema record, a video record declaring size and rate, then each access
    // unit length-prefixed and followed by a telemetry record built with 64.
    PayloadBuilder builder;
    builder.schemaRecord().videoRecord(static_cast<std::uint64_t>(source.options.width),
                                       static_cast<std::uint64_t>(source.options.height),
                                       source.declaredRate);
    for (const EncodedAccessUnit& unit : units) builder.lengthPrefixed(unit).telemetryRecord(64);
    const Bytes& payload = builder.bytes();

    // The same payload scanned from memory and from a file on disk must give equal frames,
    // skipped-metadata counts and rates.
    const RecoveryFrameIndex whole = RecoveryDJIIndex::scan(mediaFile(payload), nullptr);
    TemporaryFolder folder;
    writeFile(folder / "dji.mp4", mediaFile(payload));
    const RecoveryFrameIndex wholeFromFile = RecoveryDJIIndex::scan(folder / "dji.mp4", nullptr);
    EXPECT_EQ(wholeFromFile.frames, whole.frames);
    EXPECT_EQ(wholeFromFile.skippedMetadataBytes, whole.skippedMetadataBytes);
    EXPECT_EQ(wholeFromFile.frameRate, whole.frameRate);
    EXPECT_EQ(whole.framing, RecoveryFraming::dji);
    EXPECT_EQ(whole.codec,
              source.options.encoder == "libx265" ? RecoveryCodec::hevc : RecoveryCodec::h264);
    EXPECT_EQ(whole.width, source.options.width);
    EXPECT_EQ(whole.height, source.options.height);
    EXPECT_EQ(whole.frameRate, source.expectedRate);
    // Every record byte the builder wrote must count as skipped metadata, and the pictures must
    // lie exactly where the builder put them.
    EXPECT_EQ(whole.skippedMetadataBytes, builder.metadataBytes());
    EXPECT_EQ(placed(whole), builder.frames());
    EXPECT_FALSE(whole.truncatedTail);
    EXPECT_FALSE(whole.parameterSets.empty());

    // A recording cut short: the box declares more than the file holds. A picture is known
    // complete once at least four bytes of the record after it are present.
    const Bytes growing = mediaFile(payload, {.movieAfter = false, .declaredSize = 1u << 30});
    std::vector<std::int64_t> cuts;
    for (const PlacedFrame& frame : builder.frames()) {
      // Offsets around each picture's start and end, with 3 and 4 falling on either side of the
      // four-byte rule, plus each picture's midpoint.
      for (const std::int64_t delta : {0, 1, 3, 4, 5, 9}) {
        cuts.push_back(frame.begin + delta);
        cuts.push_back(frame.end + delta);
      }
      cuts.push_back((frame.begin + frame.end) / 2);
    }
    // Cuts every 397 bytes from byte 100 on cover the rest of the payload.
    for (std::int64_t at = 100; at < static_cast<std::int64_t>(payload.size()); at += 397)
      cuts.push_back(at);
    for (const std::int64_t at : cuts) {
      SCOPED_TRACE("payload cut at " + std::to_string(at));
      std::size_t kept = 0;
      while (kept < builder.frames().size() && builder.frames()[kept].end + 4 <= at) ++kept;
      // Cuts are given as payload offsets, so mediaPayloadOffset is added to cut the whole file.
      const Bytes file = cut(growing, static_cast<std::size_t>(mediaPayloadOffset + at));
      // With fewer than two complete pictures the scan must throw, from memory and from a file
      // alike.
      if (kept < 2) {
        EXPECT_THROW(RecoveryDJIIndex::scan(file, nullptr), RecoveryUnreadable);
        writeFile(folder / "cut.mp4", file);
        EXPECT_THROW(RecoveryDJIIndex::scan(folder / "cut.mp4", nullptr), RecoveryUnreadable);
        continue;
      }
      const RecoveryFrameIndex index = RecoveryDJIIndex::scan(file, nullptr);
      EXPECT_EQ(index.framing, RecoveryFraming::dji);
      writeFile(folder / "cut.mp4", file);
      const RecoveryFrameIndex fromFile = RecoveryDJIIndex::scan(folder / "cut.mp4", nullptr);
      EXPECT_EQ(fromFile.frames, index.frames);
      EXPECT_EQ(fromFile.skippedMetadataBytes, index.skippedMetadataBytes);
      EXPECT_EQ(fromFile.framing, RecoveryFraming::dji);
      const std::vector<PlacedFrame> expected(
          builder.frames().begin(), builder.frames().begin() + static_cast<std::ptrdiff_t>(kept));
      EXPECT_EQ(placed(index), expected);
      // Every cut must be flagged as a truncated tail, including cuts that fall just after a
      // complete picture.
      EXPECT_TRUE(index.truncatedTail);
      EXPECT_EQ(index.frameRate, source.expectedRate);
    }
  }
}

TEST(RecoveryFrameIndexOnRealEncodes, FillerIsSkipped) {
  EncodeOptions options;
  options.frames = 6;
  const std::vector<EncodedAccessUnit> units = encodeAccessUnits(options);
  // Each filler length is inserted after the third picture; the pictures must still be placed
  // where the builder put them, and the skipped count must match the builder's.
  for (const std::int64_t length : {1'447'208, 1'929'848}) {
    PayloadBuilder builder;
    builder.schemaRecord().videoRecord(320, 240, 25.0f);
    for (std::size_t i = 0; i < units.size(); ++i) {
      builder.lengthPrefixed(units[i]);
      if (i == 2) builder.filler(length);
      builder.telemetryRecord();
    }
    const RecoveryFrameIndex index = RecoveryDJIIndex::scan(mediaFile(builder.bytes()), nullptr);
    EXPECT_EQ(index.framing, RecoveryFraming::dji) << length;
    EXPECT_EQ(placed(index), builder.frames()) << length;
    EXPECT_EQ(index.skippedMetadataBytes, builder.metadataBytes()) << length;
  }
}

TEST(RecoveryFrameIndexOnRealEncodes, FallsBackWhereTheLayoutIsNotDJIs) {
  EncodeOptions options;
  options.frames = 8;
  const std::vector<EncodedAccessUnit> units = encodeAccessUnits(options);
  struct Case {
    // framing is the framing the scan must settle on; when it is empty, the scan must throw
    // RecoveryUnreadable.
    const char* name;
    std::function<void(PayloadBuilder&)> build;
    std::optional<RecoveryFraming> framing;  // none: the fallback fails too
  };
  const Case cases[] = {
      {"length-prefixed pictures only",
       [&](PayloadBuilder& b) {
         // No records at all: the scan falls back to plain length-prefixed framing.
         for (const auto& unit : units) b.lengthPrefixed(unit);
       },
       RecoveryFraming::lengthPrefixed},
      {"records without a dvtm_ schema",
       [&](PayloadBuilder& b) {
         // A video record but no schema record: neither the DJI reading nor the fallback is
         // accepted.
         b.videoRecord(320, 240, 25.0f);
         for (const auto& unit : units) b.lengthPrefixed(unit).telemetryRecord();
       },
       std::nullopt},
      {"the schema after the first MiB",
       [&](PayloadBuilder& b) {
         // A single record of 1,100,000 bytes, more than one MiB (1,048,576 bytes), comes before
         // the schema record.
         b.record(3, protobufField(5, 2, Bytes(1'100'000, 0x20)));
         b.schemaRecord().videoRecord(320, 240, 25.0f);
         for (const auto& unit : units) b.lengthPrefixed(unit).telemetryRecord();
       },
       std::nullopt},
      {"a declared size the parameter sets contradict",
       [&](PayloadBuilder& b) {
         // Declares 640×480 over pictures encoded at the options' own size, which the 320×240 case
         // below accepts.
         b.schemaRecord().videoRecord(640, 480, 25.0f);
         for (const auto& unit : units) b.lengthPrefixed(unit).telemetryRecord();
       },
       std::nullopt},
      {"a declared size within the parameter sets'",
       [&](PayloadBuilder& b) {
         // The same layout with a declared size that matches is read as DJI.
         b.schemaRecord().videoRecord(320, 240, 25.0f);
         for (const auto& unit : units) b.lengthPrefixed(unit).telemetryRecord();
       },
       RecoveryFraming::dji},
  };
  for (const Case& c : cases) {
    PayloadBuilder builder;
    c.build(builder);
    const Bytes file = mediaFile(builder.bytes());
    if (!c.framing) {
      EXPECT_THROW(RecoveryDJIIndex::scan(file, nullptr), RecoveryUnreadable) << c.name;
      continue;
    }
    const RecoveryFrameIndex index = RecoveryDJIIndex::scan(file, nullptr);
    EXPECT_EQ(index.framing, *c.framing) << c.name;
    // Each accepted case must find all eight encoded pictures.
    EXPECT_EQ(index.frames.size(), 8u) << c.name;
  }
}

}  // namespace
}  // namespace clipsalve
