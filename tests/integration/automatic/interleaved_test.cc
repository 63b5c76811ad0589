// Camera and phone recordings whose video is interleaved with sound, timecode and telemetry,
// cut short and repaired without a reference through clipsalve-cli: every picture that lies
// whole before the cut comes back bit-exact, nothing of another track is taken for video, and a
// recording whose end was zero-filled is repaired like one cut at the same place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/camera_layout.h"
#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::CameraLayoutOptions;
using fixtures::CommandOutput;
using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

// wide keeps the 64-bit media-data header as written. zeroSize has make replace it with a header
// of size 0.
enum class MediaHeader { wide, zeroSize };

struct InterleavedCase {
  std::string name;
  EncodeOptions options;
  CameraLayoutOptions layout;
  MediaHeader header = MediaHeader::wide;
};

// Lets gtest print a parameter by its case name in failure messages.
std::ostream& operator<<(std::ostream& stream, const InterleavedCase& c) {
  return stream << c.name;
}

// Four seconds of pictures: 100 frames at 25 fps. Parameter sets stay in the stream, and encoding
// is single-threaded.
EncodeOptions recording(const std::string& encoder, std::vector<std::string> extra,
                        const std::string& format = "mp4") {
  EncodeOptions options;
  options.encoder = encoder;
  options.rate = "25";
  options.frames = 100;
  options.audio = true;
  options.inBandParameterSets = true;
  options.singleThreaded = true;
  options.format = format;
  options.extraArguments = std::move(extra);
  return options;
}

// Takes the options by value and returns a copy with the sound turned off.
EncodeOptions silent(EncodeOptions options) {
  options.audio = false;
  return options;
}

std::vector<InterleavedCase> cases() {
  CameraLayoutOptions second;
  CameraLayoutOptions telemetry;
  // Half-second chunks with the telemetry written first.
  telemetry.chunkSeconds = 0.5;
  telemetry.telemetry = "gpmd";
  telemetry.telemetryFirst = true;
  return {
      {"H264_AAC_OneSecond", recording("libx264", {"-ac", "2"}), second, MediaHeader::wide},
      {"HEVC_AAC_TelemetryHalfSecond", recording("libx265", {"-ac", "1"}), telemetry,
       MediaHeader::zeroSize},
      {"MOV_H264_PCM_Timecode",
       recording("libx264", {"-c:a", "pcm_s16le", "-timecode", "10:00:00:00"}, "mov"), second,
       MediaHeader::wide},
      {"MOV_HEVC_PCM_TelemetryHalfSecond", recording("libx265", {"-c:a", "pcm_s16le"}, "mov"),
       telemetry, MediaHeader::wide},
      // A camera without sound: the timecode's few bytes are all that lie between two chunks.
      {"MOV_H264_TimecodeOnly", silent(recording("libx264", {"-timecode", "10:00:00:00"}, "mov")),
       second, MediaHeader::wide},
  };
}

// How the end of the recording was lost.
enum class Ending {
  cutInsidePicture,
  zerosAtUnitBoundary11K,
  zerosAtUnitBoundary1M,
  zerosInsideUnit11K,
  zerosToEndOfMediaData,
  zerosThenGarbage,
  lookalikeLengthInSound,
};

// What make produced: the damaged file, and how many video samples a faithful repair must return.
struct Made {
  fs::path damaged;
  std::size_t complete = 0;  // video samples lying whole before the end of the data written
};

// Reads count bytes as a big-endian number. For example, 00 00 00 01 gives 1. It assumes at +
// count is within the buffer.
std::int64_t be(const Bytes& bytes, std::size_t at, int count) {
  std::int64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Writes the low count bytes of value big-endian, the last byte first, over bytes already in the
// buffer.
void putBe(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

class InterleavedRecordings : public ::testing::TestWithParam<InterleavedCase> {
 protected:
  // Encodes the case, lays it out as the camera does, and records the sample map, the bounds of
  // the media data and the reference hashes. Every damaged variant is built from these.
  void SetUp() override {
    const InterleavedCase& c = GetParam();
    const std::string extension = c.options.format == "mov" ? ".mov" : ".mp4";
    fixtures::encode(c.options, folder / ("encoded" + extension));
    fixtures::cameraLayout(folder / ("encoded" + extension), original, c.layout);
    bytes = fixtures::readFile(original);
    samples = fixtures::laidSamples(original);
    // The layout writes one 64-bit media-data header right before the first sample.
    const std::string mdat = "mdat";
    const auto found = std::search(bytes.begin(), bytes.end(), mdat.begin(), mdat.end());
    ASSERT_NE(found, bytes.end());
    // The four-byte size field comes just before the "mdat" type.
    mdatStart = static_cast<std::size_t>(found - bytes.begin()) - 4;
    // A size of 1 means a 64-bit size follows the type, eight bytes after the header's start.
    ASSERT_EQ(be(bytes, mdatStart, 4), 1);
    // The 64-bit size counts the whole box from its header, so start plus size is the end of the
    // media data.
    mdatEnd = mdatStart + static_cast<std::size_t>(be(bytes, mdatStart + 8, 8));
    originalHashes = fixtures::frameHashes(original);
    fs::create_directory(output);
  }

  // The video samples in file order.
  std::vector<fixtures::LaidSample> video() const {
    std::vector<fixtures::LaidSample> found;
    for (const auto& sample : samples) {
      if (sample.track == 0) found.push_back(sample);
    }
    return found;
  }

  // A sample counts only if its last byte lies before end. A sample cut in half, or overwritten
  // with zeros, does not count.
  std::size_t wholeBefore(std::uint64_t end) const {
    std::size_t count = 0;
    for (const auto& sample : video()) {
      if (static_cast<std::uint64_t>(sample.offset + sample.size) <= end) ++count;
    }
    return count;
  }

  Made make(Ending ending) {
    const auto pictures = video();
    // A picture about 60 % through the recording, not the first of its chunk.
    std::size_t k = pictures.size() * 6 / 10;
    while (k + 1 < pictures.size() &&
           pictures[k - 1].offset + pictures[k - 1].size != pictures[k].offset) {
      ++k;
    }
    const auto& at = pictures[k];
    Bytes out;
    std::uint64_t written = 0;
    // Keeps the file up to cut and appends count zero bytes. Only the bytes before cut count as
    // written for the expected picture count.
    const auto zeros = [&](std::uint64_t cut, std::size_t count) {
      out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      out.resize(out.size() + count, 0);
      written = cut;
      // The media data declared as running at least to the end of the zeros, as a camera
      // preallocating its file writes it.
      const std::uint64_t declared = std::max<std::uint64_t>(mdatEnd, out.size()) - mdatStart;
      putBe(out, mdatStart + 8, declared, 8);
    };
    switch (ending) {
      case Ending::cutInsidePicture:
        written = static_cast<std::uint64_t>(at.offset + at.size / 2);
        out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
        break;
      case Ending::zerosAtUnitBoundary11K:
        zeros(static_cast<std::uint64_t>(at.offset), 11 * 1024);
        break;
      case Ending::zerosAtUnitBoundary1M:
        zeros(static_cast<std::uint64_t>(at.offset), 1024 * 1024);
        break;
      case Ending::zerosInsideUnit11K:
        zeros(static_cast<std::uint64_t>(at.offset + at.size / 2), 11 * 1024);
        break;
      case Ending::zerosToEndOfMediaData:
        out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(mdatEnd));
        // The file keeps its original media-data length, but from the chosen picture to that end
        // everything is zero. Anything after the media data is dropped.
        std::fill(out.begin() + at.offset, out.end(), 0);
        written = static_cast<std::uint64_t>(at.offset);
        break;
      case Ending::zerosThenGarbage: {
        zeros(static_cast<std::uint64_t>(at.offset), 11 * 1024);
        std::uint32_t seed = 11;
        for (int i = 0; i < 2048; ++i) {
          // A fixed seed makes the following bytes the same on every run. Setting the low bit
          // makes each byte odd, so none is zero and the zeros before them have a clear end.
          seed = seed * 1103515245u + 12345u;
          out.push_back(static_cast<std::uint8_t>((seed >> 16) | 1));
        }
        // Declared again, now that the odd bytes have lengthened the file.
        putBe(out, mdatStart + 8, std::max<std::uint64_t>(mdatEnd, out.size()) - mdatStart, 8);
        break;
      }
      case Ending::lookalikeLengthInSound: {
        written = static_cast<std::uint64_t>(at.offset + at.size / 2);
        out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
        // Every chunk of another track after a video chunk opens with what reads as a 4-byte
        // length and the header of a slice of either codec.
        for (std::size_t i = 1; i < samples.size(); ++i) {
          // Selects only the first sample of another track that directly follows a video sample.
          // That is where a reader walking video lengths would land.
          if (samples[i].track == 0 || samples[i - 1].track != 0) continue;
          const auto offset = static_cast<std::size_t>(samples[i].offset);
          // Skips chunks that the cut file no longer holds in full, and samples too small to carry
          // the eight bytes.
          if (offset + 8 > out.size() || samples[i].size < 8) continue;
          const std::uint8_t lookalike[] = {0x00, 0x00, 0x02, 0x00, 0x26, 0x01, 0xAF, 0x88};
          std::copy(std::begin(lookalike), std::end(lookalike), out.begin() + offset);
        }
        break;
      }
    }
    if (GetParam().header == MediaHeader::zeroSize) {
      // A 32-bit header of size 0 (to the end of the file) where the 64-bit one was.
      const std::uint8_t header[] = {0, 0, 0, 8, 'f', 'r', 'e', 'e',
                                     0, 0, 0, 0, 'm', 'd', 'a', 't'};
      // The replacement takes the same 16 bytes as the 64-bit header, so every sample offset stays
      // where it was.
      std::copy(std::begin(header), std::end(header), out.begin() + mdatStart);
    }
    Made made;
    made.damaged = folder / ("clip-" + std::to_string(static_cast<int>(ending)) +
                             (GetParam().options.format == "mov" ? ".mov" : ".mp4"));
    fixtures::writeFile(made.damaged, out);
    // Counted from the bytes actually written before the damage, not from the file's length with
    // its zeros.
    made.complete = wholeBefore(written);
    return made;
  }

  // Runs the command-line tool without a reference, with JSON output in English. The exit status
  // is returned through the out parameter. Output that is not JSON parses to a discarded value.
  nlohmann::json repair(const fs::path& damaged, int& status) const {
    const CommandOutput run = fixtures::run(fixtures::bundle() / "bin/clipsalve-cli",
                                            {"repair", damaged.string(), "--no-reference", "--output-dir",
                                             output.string(), "--json", "--quiet", "--lang", "en"});
    status = run.status;
    return nlohmann::json::parse(run.stdout, nullptr, false);
  }

  void expectRepaired(Ending ending, bool zeroTail) {
    const Made made = make(ending);
    int status = -1;
    const nlohmann::json answer = repair(made.damaged, status);
    ASSERT_EQ(status, 0) << answer.dump();
    ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
    const auto hashes = fixtures::frameHashes(answer["output"].get<std::string>());
    const auto boxes = fixtures::topLevelBoxes(answer["output"].get<std::string>());
    // The repaired file must be laid out with its header and index first and the media data last.
    EXPECT_TRUE(boxes.size() >= 3 && boxes[0] == "ftyp" && boxes[1] == "moov" &&
                boxes.back() == "mdat")
        << ::testing::PrintToString(boxes);
    // Exactly the pictures that lay whole before the damage, no more and no fewer.
    ASSERT_EQ(hashes.size(), made.complete) << "of " << originalHashes.size();
    EXPECT_EQ(hashes, std::vector<std::string>(
                          originalHashes.begin(),
                          originalHashes.begin() + static_cast<std::ptrdiff_t>(made.complete)));
    const auto kinds = answer["noteKinds"];
    // The zero-filled-tail note must appear exactly when the damage was zeros, and not after a
    // plain cut.
    EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "zeroFilledTail") != kinds.end(), zeroTail)
        << answer.dump();
  }

  TemporaryFolder folder{"interleaved"};
  fs::path original = folder / "original.mp4";
  fs::path output = folder / "out";
  Bytes bytes;
  std::vector<fixtures::LaidSample> samples;
  std::size_t mdatStart = 0;
  std::size_t mdatEnd = 0;
  std::vector<std::string> originalHashes;
};

TEST_P(InterleavedRecordings, CutShortGiveEveryWholePictureBitExact) {
  expectRepaired(Ending::cutInsidePicture, false);
}

TEST_P(InterleavedRecordings, SoundThatLooksLikeALengthIsNeverTakenForVideo) {
  expectRepaired(Ending::lookalikeLengthInSound, false);
}

TEST_P(InterleavedRecordings, ZeroFilledEndsAreTheEndOfTheRecording) {
  for (const Ending ending : {Ending::zerosAtUnitBoundary11K, Ending::zerosAtUnitBoundary1M,
                              Ending::zerosInsideUnit11K, Ending::zerosToEndOfMediaData}) {
    SCOPED_TRACE(static_cast<int>(ending));
    expectRepaired(ending, true);
  }
}

TEST_P(InterleavedRecordings, ZerosFollowedByOtherBytesAreRefused) {
  const Made made = make(Ending::zerosThenGarbage);
  int status = -1;
  const nlohmann::json answer = repair(made.damaged, status);
  // Zeros followed by other bytes are not a clean end. The tool must exit with status 1 and report
  // failure.
  EXPECT_EQ(status, 1) << answer.dump();
  EXPECT_EQ(answer.value("status", ""), "failed") << answer.dump();
}

// Each test instance is named after its case, such as H264_AAC_OneSecond.
INSTANTIATE_TEST_SUITE_P(CameraRecordings, InterleavedRecordings, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clipsalve
