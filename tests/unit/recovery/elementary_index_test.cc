/*
 * Tests for RecoveryElementaryIndex. `analyse` groups already-scanned NAL units of one codec into
 * pictures, `choose` does this without being told the codec, and `scan` works from raw or boxed
 * bytes and detects Annex B or length-prefixed framing itself. The helpers build H.264 access
 * units from the fixtures and lay them out with four-byte length fields in `Scanned`, which
 * records each NAL's placement and the byte range each picture should occupy. `placed` reduces an
 * analysis to those ranges so the two can be compared directly. The tests cover tail trimming,
 * refusal of malformed streams, parameter-set limits and cancellation polling.
 */
#include "recovery/elementary_index.h"

#include <gtest/gtest.h>

#include "fixtures/parameter_sets.h"
#include "recovery/unreadable.h"
#include "support/l10n.h"
#include "support/process_runner.h"

namespace clipsalve {
namespace {

using namespace fixtures;

// The expected tail warning, built once through `L10n::engine` and compared by value with the
// analysis warnings wherever a test expects the last picture to be discarded.
const std::string& lastFrameWarning() {
  static const std::string text =
      L10n::engine("La dernière image sans limite de fin certaine a été écartée par prudence.");
  return text;
}

// The tests below read this sequence parameter set as 1920x1080 at 25 frames per second. The
// bottom crop and the 1/50 timing are the only fields changed from the fixture defaults.
Bytes sps1080() {
  H264SequenceOptions options;
  options.crop_bottom = 4;
  options.timing = H264Timing{1, 50};
  return h264SequenceParameterSet(options);
}

// An H.264 picture of `slices` slices of 120 macroblocks each.
EncodedAccessUnit h264Picture(bool idr, int slices, bool parameterSets = false) {
  EncodedAccessUnit unit;
  unit.keyframe = idr;
  // Parameter sets go into the unit ahead of its slices, so they count among the first frame's NAL
  // units. For example, two slices give four NAL units, with the SPS at index 0 and the IDR slice
  // at index 2.
  if (parameterSets) unit.nals = {sps1080(), h264PictureParameterSet()};
  for (int i = 0; i < slices; ++i) {
    // Type 5 marks IDR slices and type 1 the others. The second argument, 120 * i, gives slice i
    // the address where slice i - 1's 120 macroblocks end, so the slices tile the picture in
    // order.
    unit.nals.push_back(h264Slice(idr ? 5 : 1, static_cast<std::uint32_t>(120 * i), 40 + 10 * i));
  }
  return unit;
}

std::vector<EncodedAccessUnit> h264Pictures(int count, int slices = 1) {
  std::vector<EncodedAccessUnit> units;
  // Only picture 0 is an IDR, and only it carries the parameter sets.
  for (int i = 0; i < count; ++i) units.push_back(h264Picture(i == 0, slices, i == 0));
  return units;
}

// NAL units placed with length fields, as a scanner would report them.
struct Scanned {
  Bytes data;
  std::vector<RecoveryScannedNAL> nals;
  std::vector<PlacedFrame> frames;

  // Writes a four-byte big-endian length and then the NAL. The recorded offset is that of the
  // length field, not of the NAL bytes, so a picture's first offset equals the `begin` stored in
  // `frames`.
  void add(const Bytes& nal, bool metadataBefore = false) {
    const auto offset = static_cast<std::int64_t>(data.size());
    // Shifts of 24, 16, 8 and 0 emit the size most significant byte first. A 300-byte NAL, for
    // example, writes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
      data.push_back(static_cast<std::uint8_t>(nal.size() >> shift));
    data.insert(data.end(), nal.begin(), nal.end());
    nals.push_back({{offset, static_cast<std::int64_t>(nal.size()), 0, 4}, metadataBefore});
  }
  // `metadataBefore` is passed only to the unit's first NAL, and the recorded range runs from its
  // first length field to the end of its last NAL.
  void add(const EncodedAccessUnit& unit, bool metadataBefore = false) {
    const auto begin = static_cast<std::int64_t>(data.size());
    for (std::size_t i = 0; i < unit.nals.size(); ++i) add(unit.nals[i], metadataBefore && i == 0);
    frames.push_back({begin, static_cast<std::int64_t>(data.size())});
  }
};

// Needs every frame to hold at least one NAL, since `front()` is read without a check.
std::vector<PlacedFrame> placed(const std::vector<RecoveryFrame>& frames) {
  std::vector<PlacedFrame> result;
  for (const RecoveryFrame& frame : frames)
    result.push_back({frame.nals.front().offset, frame.end()});
  return result;
}

// `count` must not exceed `frames.size()`.
std::vector<PlacedFrame> firstFrames(const std::vector<PlacedFrame>& frames, std::size_t count) {
  return {frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Passes a null cancellation callback, so no polling happens in these runs.
RecoveryStreamAnalysis analyseH264(const Scanned& s, const RecoveryTerminalNAL& terminal,
                                   bool requireParameters = true) {
  return RecoveryElementaryIndex::analyse(s.nals, terminal, s.data, RecoveryCodec::h264,
                                          requireParameters, nullptr);
}

TEST(RecoveryElementaryIndex, GroupsPicturesAndReadsTheSequenceParameterSet) {
  Scanned s;
  for (const auto& unit : h264Pictures(5, 2)) s.add(unit);
  const RecoveryStreamAnalysis analysis = analyseH264(s, {});
  EXPECT_EQ(placed(analysis.frames), s.frames);
  EXPECT_EQ(analysis.frames[0].nals.size(), 4u);
  EXPECT_EQ(analysis.frames[0].nals[0].type, 7);
  EXPECT_EQ(analysis.frames[0].nals[2].type, 5);
  EXPECT_EQ(analysis.codec, RecoveryCodec::h264);
  EXPECT_EQ(analysis.width, 1920);
  EXPECT_EQ(analysis.height, 1080);
  EXPECT_EQ(analysis.rate, 25);
  EXPECT_FALSE(analysis.droppedTail);
  EXPECT_TRUE(analysis.warnings.empty());
  // The expected parameters are in Annex B form: each set is preceded by a four-byte start code,
  // and the SPS comes before the PPS.
  Bytes expectedParameters = {0, 0, 0, 1};
  const Bytes sps = sps1080();
  const Bytes pps = h264PictureParameterSet();
  expectedParameters.insert(expectedParameters.end(), sps.begin(), sps.end());
  expectedParameters.insert(expectedParameters.end(), {0, 0, 0, 1});
  expectedParameters.insert(expectedParameters.end(), pps.begin(), pps.end());
  EXPECT_EQ(analysis.parameters, expectedParameters);
}

// Each case appends a sixth picture after five four-slice ones and states how many of the six
// survive. For example, "last picture one slice short" keeps 5, with `droppedTail` set and a
// warning. A cut between NAL units also keeps 5 but gives no warning.
TEST(RecoveryElementaryIndex, TailRules) {
  struct Case {
    const char* name;
    int lastSlices;  // slices of the last picture (others have 4)
    RecoveryTerminalNAL terminal;
    bool cutFirstSliceOfNext;  // the terminal NAL is the first slice of one more picture
    std::size_t frames;
    bool droppedTail;
    bool warning;
  };
  const Case cases[] = {
      {"complete last picture", 4, {}, false, 6, false, false},
      {"last picture one slice short", 3, {}, false, 5, true, true},
      {"Annex B never proves the last picture",
       4,
       {std::nullopt, false, false, true},
       false,
       5,
       true,
       true},
      {"cut between NAL units", 4, {std::nullopt, false, true, false}, false, 5, true, false},
      {"cut in the first slice of the next picture", 4, {}, true, 6, true, false},
      {"metadata after the last picture",
       3,
       {std::nullopt, true, false, false},
       false,
       6,
       false,
       false},
      {"metadata, then cut", 3, {std::nullopt, true, true, false}, false, 6, true, false},
  };
  // The first picture is an IDR carrying the parameter sets, as in `h264Pictures`.
  for (const Case& c : cases) {
    Scanned s;
    for (int i = 0; i < 5; ++i) s.add(h264Picture(i == 0, 4, i == 0));
    s.add(h264Picture(false, c.lastSlices));
    RecoveryTerminalNAL terminal = c.terminal;
    // The length field declares 40 bytes but only 10 follow. The terminal NAL names those 10 bytes
    // with a four-byte prefix. Because the cut NAL begins a new picture, it proves the sixth
    // picture ended, which is why that case keeps 6 frames.
    if (c.cutFirstSliceOfNext) {
      const Bytes slice = h264Slice(1, 0, 40);
      const auto offset = static_cast<std::int64_t>(s.data.size());
      s.data.insert(s.data.end(), {0, 0, 0, 40});
      s.data.insert(s.data.end(), slice.begin(), slice.begin() + 10);
      terminal = {RecoveryNAL{offset, 10, 0, 4}, false, true, false};
    }
    const RecoveryStreamAnalysis analysis = analyseH264(s, terminal);
    // Compares only the kept prefix of the expected ranges, so both the count and the placement of
    // the surviving frames are checked.
    EXPECT_EQ(placed(analysis.frames), firstFrames(s.frames, c.frames)) << c.name;
    EXPECT_EQ(analysis.droppedTail, c.droppedTail) << c.name;
    EXPECT_EQ(analysis.warnings,
              c.warning ? std::vector<std::string>{lastFrameWarning()} : std::vector<std::string>{})
        << c.name;
  }
}

// Unlike the cut first slice in `TailRules`, the cut slice here has address 120 and so belongs to
// the picture already open. That fourth picture, including its complete first slice, is discarded
// without a warning.
TEST(RecoveryElementaryIndex, ACutSliceThatIsNotAFirstSliceDropsThePicture) {
  Scanned s;
  for (const auto& unit : h264Pictures(3, 2)) s.add(unit);
  // Added as a bare NAL, so `s.frames` gains no range and holds only the three complete pictures.
  s.add(h264Slice(1, 0, 40));  // the first slice of a fourth picture, complete
  // Its second slice is cut.
  const Bytes slice = h264Slice(1, 120, 40);
  const auto offset = static_cast<std::int64_t>(s.data.size());
  s.data.insert(s.data.end(), {0, 0, 0, 40});
  s.data.insert(s.data.end(), slice.begin(), slice.begin() + 10);
  const RecoveryTerminalNAL terminal{RecoveryNAL{offset, 10, 0, 4}, false, true, false};
  const RecoveryStreamAnalysis analysis = analyseH264(s, terminal);
  EXPECT_EQ(placed(analysis.frames), firstFrames(s.frames, 3));
  EXPECT_TRUE(analysis.droppedTail);
  EXPECT_TRUE(analysis.warnings.empty());
}

// Every case runs with `requireParameters` false, so each refusal comes from the stream's
// structure rather than from missing parameter sets.
TEST(RecoveryElementaryIndex, RefusesMalformedStreams) {
  struct Case {
    const char* name;
    std::function<void(Scanned&)> build;
  };
  const Case cases[] = {
      {"starts with a P picture",
       [](Scanned& s) {
         s.add(sps1080());
         s.add(h264PictureParameterSet());
         for (int i = 0; i < 3; ++i) s.add(h264Picture(false, 1));
       }},
      {"first slice is not a first slice",
       [](Scanned& s) {
         s.add(sps1080());
         s.add(h264PictureParameterSet());
         // An IDR slice whose first macroblock address is 120 rather than 0.
         s.add(h264Slice(5, 120));
         for (int i = 0; i < 3; ++i) s.add(h264Picture(false, 1));
       }},
      {"slice addresses 0, 40, 40",
       [](Scanned& s) {
         for (const auto& unit : h264Pictures(2)) s.add(unit);
         s.add(h264Slice(1, 0));
         s.add(h264Slice(1, 40));
         // The repeated address 40 does not advance past the previous slice.
         s.add(h264Slice(1, 40));
         s.add(h264Picture(false, 1));
       }},
      {"a picture resumes after metadata without its first slice",
       [](Scanned& s) {
         for (const auto& unit : h264Pictures(3)) s.add(unit);
         s.add(h264Slice(1, 0));
         // Only this slice is flagged with metadata before it, so the stream resumes mid-picture
         // at address 120.
         s.add(h264Slice(1, 120), true);
         s.add(h264Picture(false, 1));
       }},
      {"a single picture", [](Scanned& s) { s.add(h264Picture(true, 1, true)); }},
      {"field-coded sequence parameter set",
       [](Scanned& s) {
         H264SequenceOptions field;
         field.frame_mbs_only_flag = false;
         // Field coding with 34 map units, against the frame-only default.
         field.pic_height_in_map_units_minus1 = 33;
         s.add(h264SequenceParameterSet(field));
         s.add(h264PictureParameterSet());
         for (int i = 0; i < 3; ++i) s.add(h264Picture(i == 0, 1));
       }},
      {"an unknown NAL unit type",
       [](Scanned& s) {
         for (const auto& unit : h264Pictures(3)) s.add(unit);
         s.add(Bytes{0x14, 0x01});
       }},
      {"257 parameter sets before the first picture",
       [](Scanned& s) {
         s.add(sps1080());
         // One SPS plus 256 PPS makes 257 sets. This is one more than the 256 that
         // `ParameterListLimitsAreInclusive` accepts.
         for (int i = 0; i < 256; ++i) s.add(h264PictureParameterSet());
         for (int i = 0; i < 3; ++i) s.add(h264Picture(i == 0, 1));
       }},
      {"a parameter set above 1 MiB",
       [](Scanned& s) {
         s.add(sps1080());
         Bytes huge = h264PictureParameterSet();
         // 1,048,577 bytes is one byte more than 1 MiB, padded with 0x55.
         huge.resize(1'048'577, 0x55);
         s.add(huge);
         for (int i = 0; i < 3; ++i) s.add(h264Picture(i == 0, 1));
       }},
  };
  for (const Case& c : cases) {
    Scanned s;
    c.build(s);
    EXPECT_THROW(analyseH264(s, {}, false), RecoveryUnreadable) << c.name;
  }
}

TEST(RecoveryElementaryIndex, ParameterListLimitsAreInclusive) {
  Scanned s;
  s.add(sps1080());
  // One SPS plus 255 identical PPS makes 256 sets, exactly at the limit.
  for (int i = 0; i < 255; ++i) s.add(h264PictureParameterSet());
  for (int i = 0; i < 3; ++i) s.add(h264Picture(i == 0, 1));
  const RecoveryStreamAnalysis analysis = analyseH264(s, {});
  // Duplicates appear once.
  EXPECT_EQ(analysis.parameters.size(), 8 + sps1080().size() + h264PictureParameterSet().size());
}

TEST(RecoveryElementaryIndex, DefinitionChangeHasItsOwnMessage) {
  Scanned s;
  for (const auto& unit : h264Pictures(2)) s.add(unit);
  H264SequenceOptions uhd;
  // 240 by 135 macroblocks, i.e. 3840x2160 coded samples, unlike the size of the first SPS.
  uhd.pic_width_in_mbs_minus1 = 239;
  uhd.pic_height_in_map_units_minus1 = 134;
  s.add(h264SequenceParameterSet(uhd));
  s.add(h264Picture(true, 1));
  s.add(h264Picture(false, 1));
  try {
    analyseH264(s, {});
    FAIL() << "a change of definition was accepted";
  } catch (const RecoveryUnreadable& failure) {
    EXPECT_EQ(failure.reason(), RecoveryUnreadable::Reason::sizeChanges);
  }
  // choose does not say why a codec failed.
  try {
    // `choose` takes no codec argument, so the reason it reports differs from the per-codec
    // `sizeChanges`.
    RecoveryElementaryIndex::choose(s.nals, {}, s.data, true, nullptr);
    FAIL();
  } catch (const RecoveryUnreadable& failure) {
    EXPECT_EQ(failure.reason(), RecoveryUnreadable::Reason::stream);
  }
  // The same size again is no change; a parameter set without size is ignored.
  Scanned same;
  for (const auto& unit : h264Pictures(2)) same.add(unit);
  same.add(sps1080());
  same.add(Bytes{0x67, 0x64});
  same.add(h264Picture(true, 1));
  // Two pictures plus the IDR that follows the repeated SPS make three frames.
  EXPECT_EQ(analyseH264(same, {}).frames.size(), 3u);
}

TEST(RecoveryElementaryIndex, IncompleteParameterSetsAreRequiredOnlyWhenAsked) {
  Scanned s;
  s.add(sps1080());
  for (int i = 0; i < 3; ++i) s.add(h264Picture(i == 0, 1));
  // With only an SPS and no PPS, no parameters are returned, yet the size is still read from the
  // SPS.
  EXPECT_TRUE(analyseH264(s, {}, false).parameters.empty());
  EXPECT_EQ(analyseH264(s, {}, false).width, 1920);
  EXPECT_THROW(analyseH264(s, {}, true), RecoveryUnreadable);
  // A parameter set that arrives after the first picture is not collected.
  s.add(h264PictureParameterSet());
  s.add(h264Picture(false, 1));
  EXPECT_TRUE(analyseH264(s, {}, false).parameters.empty());
}

// Checks which picture each non-slice NAL joins, by listing the NAL types of each frame in order.
TEST(RecoveryElementaryIndex, NonSliceUnitsFollowTheirPicture) {
  Scanned s;
  s.add(h264Unit(9, 2));  // access unit delimiter
  s.add(sps1080());
  s.add(h264PictureParameterSet());
  s.add(h264Unit(6, 10));  // SEI
  s.add(h264Slice(5, 0));
  s.add(h264Unit(12, 6));  // filler joins the picture
  s.add(h264Unit(9, 2));
  s.add(h264Slice(1, 0));
  s.add(h264Unit(10, 1));  // end of sequence: kept in no frame
  s.add(h264Unit(12, 6));  // filler with no picture open: waits for the next one
  s.add(h264Slice(1, 0));
  const RecoveryStreamAnalysis analysis = analyseH264(s, {});
  ASSERT_EQ(analysis.frames.size(), 3u);
  std::vector<int> types;
  for (const RecoveryFrame& frame : analysis.frames) {
    for (const RecoveryNAL& nal : frame.nals) types.push_back(nal.type);
    // -1 marks the end of a frame in the flattened list.
    types.push_back(-1);
  }
  // The first frame gathers the delimiter, SPS, PPS, SEI, IDR slice and trailing filler. The
  // end-of-sequence unit (10) appears nowhere, and the filler after it opens the third frame.
  EXPECT_EQ(types, (std::vector<int>{9, 7, 8, 6, 5, 12, -1, 9, 1, -1, 12, 1, -1}));
}

TEST(RecoveryElementaryIndex, ChoosesHEVC) {
  Scanned s;
  HEVCSequenceOptions options;
  options.timing = HEVCTiming{1, 30, std::nullopt};
  for (int i = 0; i < 4; ++i) {
    if (i == 0) {
      s.add(hevcVideoParameterSet());
      s.add(hevcSequenceParameterSet(options));
      s.add(hevcPictureParameterSet());
    }
    // Types 19 and 1 are IDR and trailing HEVC slices. Each picture has two slice NAL units,
    // differing in the boolean argument.
    s.add(hevcSlice(i == 0 ? 19 : 1, true, 50));
    s.add(hevcSlice(i == 0 ? 19 : 1, false, 30));
  }
  const RecoveryStreamAnalysis analysis =
      RecoveryElementaryIndex::choose(s.nals, {}, s.data, true, nullptr);
  EXPECT_EQ(analysis.codec, RecoveryCodec::hevc);
  EXPECT_EQ(analysis.frames.size(), 4u);
  EXPECT_EQ(analysis.width, 1920);
  EXPECT_EQ(analysis.rate, 30);
  // VPS, SPS, PPS and the picture's two slices make five NAL units.
  EXPECT_EQ(analysis.frames[0].nals.size(), 5u);
}

TEST(RecoveryElementaryIndex, CancellationIsPolledEvery128NALUnits) {
  Scanned s;
  s.add(sps1080());
  s.add(h264PictureParameterSet());
  // Every slice has address 0, so each one starts its own picture, giving 300 frames.
  for (int i = 0; i < 300; ++i) s.add(h264Slice(i == 0 ? 5 : 1, 0, 8));
  int calls = 0;
  const RecoveryStreamAnalysis analysis = RecoveryElementaryIndex::analyse(
      s.nals, {}, s.data, RecoveryCodec::h264, true, [&] { ++calls; });
  // Two parameter sets plus 300 slices make 302 units. Polling at indices 0, 128 and 256 gives 3
  // calls.
  EXPECT_EQ(calls, 3);  // NAL units 0, 128 and 256 of 302
  EXPECT_EQ(analysis.frames.size(), 300u);
  // A cancellation in the second codec's run is a cancellation even though the first succeeded.
  int count = 0;
  EXPECT_THROW(RecoveryElementaryIndex::choose(s.nals, {}, s.data, true,
                                               [&] {
                                                 // Three calls pass, the number one complete run
                                                 // makes above, so the throw comes from the fourth
                                                 // poll, during the second codec's run.
                                                 if (++count > 3) throw RecoveryCancelled();
                                               }),
               RecoveryCancelled);
}

// ---- scan over bytes -----------------------------------------------------------------------

Bytes annexBStream(const std::vector<EncodedAccessUnit>& units, PayloadBuilder* out = nullptr) {
  PayloadBuilder builder;
  for (const auto& unit : units) builder.annexB(unit);
  // The builder is copied out so callers can read the frame ranges it recorded.
  if (out) *out = builder;
  return builder.bytes();
}

TEST(RecoveryElementaryIndexScan, AnnexBStreams) {
  PayloadBuilder builder;
  const Bytes stream = annexBStream(h264Pictures(10), &builder);
  RecoveryFrameIndex index = RecoveryElementaryIndex::scan(stream, nullptr);
  EXPECT_EQ(index.framing, RecoveryFraming::annexB);
  // Ten pictures yield nine frames, because Annex B gives no proof that the tenth ended. That is
  // why `truncatedTail` is set and the warning is given.
  EXPECT_EQ(placed(index.frames), firstFrames(builder.frames(), 9));
  EXPECT_TRUE(index.truncatedTail);
  EXPECT_EQ(index.warnings, std::vector<std::string>{lastFrameWarning()});
  EXPECT_EQ(index.skippedMetadataBytes, 0);
  EXPECT_EQ(index.frames[0].nals[0].prefixSize, 4);
  EXPECT_EQ(index.frames[1].nals[0].prefixSize, 4);

  // Ending with an end-of-stream NAL unit proves the last picture.
  std::vector<EncodedAccessUnit> units = h264Pictures(10);
  // A one-byte NAL of type 11 closes the stream, so all ten pictures are kept.
  units.push_back({{h264Unit(11, 1)}, false});
  index = RecoveryElementaryIndex::scan(annexBStream(units, &builder), nullptr);
  EXPECT_EQ(placed(index.frames), firstFrames(builder.frames(), 10));
  EXPECT_FALSE(index.truncatedTail);
  EXPECT_TRUE(index.warnings.empty());

  // Three-byte first start code; the same inside a media-data box.
  Bytes three = annexBStream(h264Pictures(4));
  // Removing the leading zero turns the first four-byte start code into a three-byte one.
  three.erase(three.begin());
  EXPECT_EQ(RecoveryElementaryIndex::scan(three, nullptr).frames.size(), 3u);
  const Bytes file = mediaFile(three);
  index = RecoveryElementaryIndex::scan(file, nullptr);
  EXPECT_EQ(index.frames.size(), 3u);
  // Offsets are positions in the whole file, so the first NAL sits at the payload's start inside
  // the box.
  EXPECT_EQ(index.frames[0].nals[0].offset, mediaPayloadOffset);
  EXPECT_EQ(index.frames[0].nals[0].prefixSize, 3);
}

TEST(RecoveryElementaryIndexScan, RefusedPayloads) {
  const Bytes stream = annexBStream(h264Pictures(4));
  Bytes shifted = {0xAA, 0xBB};  // first start code at payload offset 2
  shifted.insert(shifted.end(), stream.begin(), stream.end());
  Bytes adjacent = stream;
  adjacent.insert(adjacent.begin() + 40, {0, 0, 0, 1});
  const Bytes endsWithStartCode = [&] {
    Bytes bytes = stream;
    bytes.insert(bytes.end(), {0, 0, 1});
    return bytes;
  }();
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"start code at payload offset 2 reads as length-prefixed", shifted},
      {"two adjacent start codes", adjacent},
      {"a start code with nothing after it", endsWithStartCode},
      {"payload of 15 bytes", Bytes{0, 0, 0, 1, 0x67, 0x64, 0, 0x1F, 0, 0, 0, 1, 0x68, 0xEE, 0x3C}},
      {"a broken box structure", mediaFile(stream, {.movieAfter = false, .declaredSize = 4})},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(RecoveryElementaryIndex::scan(c.bytes, nullptr), RecoveryUnreadable) << c.name;
  }
}

// The same six two-slice pictures, length-prefixed inside a media box. Expected ranges are shifted
// by `mediaPayloadOffset` to become file offsets.
TEST(RecoveryElementaryIndexScan, LengthPrefixedPayloads) {
  PayloadBuilder builder;
  for (const auto& unit : h264Pictures(6, 2)) builder.lengthPrefixed(unit);
  const Bytes complete = mediaFile(builder.bytes());
  const std::int64_t payloadEnd =
      mediaPayloadOffset + static_cast<std::int64_t>(builder.bytes().size());
  std::vector<PlacedFrame> frames;
  for (const PlacedFrame& frame : builder.frames()) {
    frames.push_back({frame.begin + mediaPayloadOffset, frame.end + mediaPayloadOffset});
  }

  RecoveryFrameIndex index = RecoveryElementaryIndex::scan(complete, nullptr);
  EXPECT_EQ(index.framing, RecoveryFraming::lengthPrefixed);
  EXPECT_EQ(placed(index.frames), frames);
  EXPECT_FALSE(index.truncatedTail);
  EXPECT_EQ(index.width, 1920);
  EXPECT_EQ(index.frameRate, 25);

  struct Cut {
    const char* name;
    std::int64_t at;
    std::size_t frames;
  };
  const Cut cuts[] = {
      {"at the end of the payload of a box declared longer", payloadEnd, 5},
      {"two bytes into a length field", frames[5].begin + 2, 4},
      {"exactly after a length field", frames[5].begin + 4, 4},
      {"inside the first slice of the last picture", frames[5].begin + 9, 5},
      {"inside the second slice of the last picture", frames[5].end - 3, 5},
  };
  // The box declares 1 GiB, so every cut falls inside a box that claims more bytes. No cut is
  // clean, so `truncatedTail` is expected in each case.
  const Bytes growing = mediaFile(builder.bytes(), {.movieAfter = false, .declaredSize = 1u << 30});
  for (const Cut& c : cuts) {
    // A cut at or inside the sixth picture's length field keeps four frames. A cut after its first
    // slice has begun keeps five, because that slice proves the fifth picture ended.
    index = RecoveryElementaryIndex::scan(cut(growing, static_cast<std::size_t>(c.at)), nullptr);
    EXPECT_EQ(placed(index.frames), firstFrames(frames, c.frames)) << c.name;
    EXPECT_TRUE(index.truncatedTail) << c.name;
    EXPECT_TRUE(index.warnings.empty()) << c.name;
  }

  // Zero and oversized length fields are refused.
  Bytes zero = builder.bytes();
  // A zero length field followed by one byte.
  zero.insert(zero.end(), {0, 0, 0, 0, 0x41});
  EXPECT_THROW(RecoveryElementaryIndex::scan(mediaFile(zero), nullptr), RecoveryUnreadable);
  Bytes huge = builder.bytes();
  // This length field declares 67,108,865 bytes, far past the end of the payload.
  huge.insert(huge.end(), {0x04, 0, 0, 1, 0x41});
  EXPECT_THROW(RecoveryElementaryIndex::scan(mediaFile(huge), nullptr), RecoveryUnreadable);
}

TEST(RecoveryElementaryIndexScan, CapsTheNumberOfNALUnits) {
  // 2,000,001 one-byte end-of-sequence NAL units after two pictures.
  PayloadBuilder builder;
  for (const auto& unit : h264Pictures(2)) builder.lengthPrefixed(unit);
  Bytes payload = builder.bytes();
  const std::size_t base = payload.size();
  // The new bytes start as zeros, so each five-byte group needs only its last two bytes set.
  payload.resize(base + 5 * 2'000'001);
  // Each group becomes a length field of 1 followed by the one-byte NAL.
  for (std::size_t i = base; i < payload.size(); i += 5) {
    payload[i + 3] = 1;
    payload[i + 4] = 0x0A;
  }
  // Passed as bare bytes rather than wrapped in `mediaFile`, so the cap is reached on an unboxed
  // length-prefixed payload.
  EXPECT_THROW(RecoveryElementaryIndex::scan(payload, nullptr), RecoveryUnreadable);
}

TEST(RecoveryElementaryIndexScan, CancellationPassesThrough) {
  const Bytes stream = annexBStream(h264Pictures(300));
  int calls = 0;
  EXPECT_THROW(RecoveryElementaryIndex::scan(stream,
                                             [&] {
                                               // The exception thrown on the third poll must reach
                                               // the caller unchanged rather than becoming
                                               // `RecoveryUnreadable`.
                                               if (++calls == 3) throw RecoveryCancelled();
                                             }),
               RecoveryCancelled);
}

}  // namespace
}  // namespace clipsalve
