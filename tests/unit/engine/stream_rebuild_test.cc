/*
 * Tests RepairEngine's rebuild of a raw video stream. The output is the parameter bytes, then the
 * payload of each indexed NAL, each payload behind a four-byte 0,0,0,1 start code and read from
 * the source file. reconstruct writes to a destination path; reconstructInto writes to a file
 * descriptor. The fixture writes an 8 MiB source whose byte i is i % 251, builds indices with
 * indexOf, and recomputes the wanted output with expected. French sentences are expected, so SetUp
 * sets the language override and TearDown clears it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include "engine/repair_engine.h"
#include "fixtures/fixtures.h"
#include "recovery/dji_index.h"
#include "support/l10n.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

// An index over a synthetic source whose every byte tells its offset, so a misplaced copy shows.
class StreamRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // 8 MiB covers the largest index used here. The period of 251 is not a power of two, so a copy
    // shifted by any block size would give different bytes.
    std::vector<std::uint8_t> bytes(8 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    fixtures::writeFile(source, bytes);
    L10n::setLanguageOverride("fr");
  }
  void TearDown() override { L10n::setLanguageOverride(std::nullopt); }

  // With a prefix size of 4, a NAL's payload is taken from offset + 4 on.
  static RecoveryNAL nal(std::int64_t offset, std::int64_t size) {
    RecoveryNAL n;
    n.offset = offset;
    n.size = size;
    n.prefixSize = 4;
    return n;
  }
  // Frames of the given NAL sizes, laid out one after the other from offset 100.
  static RecoveryFrameIndex indexOf(const std::vector<std::vector<std::int64_t>>& frames) {
    RecoveryFrameIndex index;
    // NALs sit back to back from offset 100. Each one takes 4 prefix bytes plus its payload, so
    // sizes 10, 20 start at 100 and 114.
    std::int64_t offset = 100;
    for (const auto& sizes : frames) {
      RecoveryFrame frame;
      for (std::int64_t size : sizes) {
        frame.nals.push_back(nal(offset, size));
        offset += 4 + size;
      }
      index.frames.push_back(frame);
    }
    return index;
  }
  // What the rebuild must write for an index, computed independently.
  std::vector<std::uint8_t> expected(const RecoveryFrameIndex& index,
                                     const std::vector<std::uint8_t>& parameters,
                                     std::size_t frames) {
    const std::vector<std::uint8_t> bytes = fixtures::readFile(source);
    std::vector<std::uint8_t> out = parameters;
    // The limit stops at the index's end, so a limit beyond the frame count writes every frame.
    for (std::size_t f = 0; f < frames && f < index.frames.size(); ++f) {
      for (const RecoveryNAL& n : index.frames[f].nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), bytes.begin() + n.offset + 4, bytes.begin() + n.offset + 4 + n.size);
      }
    }
    return out;
  }

  fixtures::TemporaryFolder folder;
  const fs::path source = folder / "damaged.mp4";
  const fs::path destination = folder / "images.h264";
  RepairEngine engine{"/nonexistent"};
};

TEST_F(StreamRebuild, WritesParametersThenEveryNalWithAStartCode) {
  const RecoveryFrameIndex index = indexOf({{10, 20}, {30}, {40}});
  const std::vector<std::uint8_t> parameters = {0, 0, 0, 1, 0x67, 1, 2, 3, 4};
  engine.reconstruct(source, index, parameters, destination, std::nullopt, nullptr);
  const auto written = fixtures::readFile(destination);
  // 125 = 9 parameter bytes + 4 start codes × 4 + payloads of 10 + 20 + 30 + 40.
  EXPECT_EQ(written.size(), 125u);
  EXPECT_EQ(written, expected(index, parameters, 3));
}

TEST_F(StreamRebuild, FrameLimits) {
  std::vector<std::vector<std::int64_t>> sizes(100, std::vector<std::int64_t>{50, 7});
  const RecoveryFrameIndex index = indexOf(sizes);
  const std::vector<std::uint8_t> parameters = {0, 0, 0, 1, 0x68, 9};
  // A limit of 2 gives 2 frames, 500 gives all 100, 0 gives only the parameters, and no limit
  // gives all. The destination is rewritten on each pass.
  for (const auto& [limit, frames] :
       std::vector<std::pair<std::optional<std::int64_t>, std::size_t>>{
           {2, 2}, {500, 100}, {0, 0}, {std::nullopt, 100}}) {
    engine.reconstruct(source, index, parameters, destination, limit, nullptr);
    EXPECT_EQ(fixtures::readFile(destination), expected(index, parameters, frames));
  }
}

// Annex B sources with three-byte start codes, and NAL units with gaps between them, take the
// buffered road; mixed with runs the kernel copies, the output must be the same bytes.
TEST_F(StreamRebuild, MixedLayoutsGiveTheSameBytes) {
  RecoveryFrameIndex index = indexOf({{10, 20}, {3000}, {40, 50, 60}, {2 << 20}, {7}});
  // Payloads are read from payloadOffset(), so a three-byte prefix and shifted offsets change
  // where they come from. The output still puts a four-byte start code before each.
  index.frames[1].nals[0].prefixSize = 3;  // a three-byte start code
  index.frames[2].nals[1].offset += 5;     // metadata before it
  index.frames[2].nals[2].offset += 5;
  const std::vector<std::uint8_t> parameters = {0, 0, 0, 1, 0x67, 0x42};
  engine.reconstruct(source, index, parameters, destination, std::nullopt, nullptr);
  const std::vector<std::uint8_t> bytes = fixtures::readFile(source);
  std::vector<std::uint8_t> want = parameters;
  for (const RecoveryFrame& frame : index.frames) {
    for (const RecoveryNAL& n : frame.nals) {
      want.insert(want.end(), {0, 0, 0, 1});
      want.insert(want.end(), bytes.begin() + n.payloadOffset(),
                  bytes.begin() + n.payloadOffset() + n.size);
    }
  }
  EXPECT_EQ(fixtures::readFile(destination), want);
}

TEST_F(StreamRebuild, CopiesLargeNalUnitsWhole) {
  // NALs of several MiB, one of them three bytes past a power of two, must arrive whole and in
  // order.
  const RecoveryFrameIndex index = indexOf({{3 << 20}, {5}, {(2 << 20) + 3}});
  engine.reconstruct(source, index, {}, destination, std::nullopt, nullptr);
  EXPECT_EQ(fixtures::readFile(destination), expected(index, {}, 3));
}

TEST_F(StreamRebuild, ProgressAfterEvery32ndFrame) {
  std::vector<std::vector<std::int64_t>> sizes(65, std::vector<std::int64_t>{10});
  std::vector<RepairProgress> reports;
  engine.reconstruct(source, indexOf(sizes), {}, destination, std::nullopt,
                     [&](const RepairProgress& p) { reports.push_back(p); });
  // With 65 frames, progress is reported after frame 1, after frame 33 (32 frames later) and after
  // the last frame.
  ASSERT_EQ(reports.size(), 3u);
  const std::pair<int, std::string> expectedReports[] = {
      {1, "1 / 65 images"}, {33, "33 / 65 images"}, {65, "65 / 65 images"}};
  for (std::size_t i = 0; i < 3; ++i) {
    // The fraction is 0.28 + 0.25 × frames done / 65. After frame 33 that is 0.28 + 0.25 × 33 / 65
    // ≈ 0.4069.
    EXPECT_DOUBLE_EQ(*reports[i].fraction, 0.28 + 0.25 * expectedReports[i].first / 65.0);
    EXPECT_EQ(reports[i].stage, "Récupération des images");
    EXPECT_EQ(reports[i].detail, expectedReports[i].second);
  }
}

TEST_F(StreamRebuild, ASourceThatShrankOrACancelStopsTheCopy) {
  const RecoveryFrameIndex index = indexOf({{1000}, {1000}});
  // At 1,500 bytes the first payload (104 to 1,104) is still there, but the second (1,108 to
  // 2,108) runs past the end.
  fs::resize_file(source, 1500);
  try {
    engine.reconstruct(source, index, {}, destination, std::nullopt, nullptr);
    FAIL();
  } catch (const RepairFailure& failure) {
    EXPECT_EQ(failure.description(), "Le fichier source a changé pendant la récupération.");
  }
  // After cancel(), the next reconstruct throws RecoveryCancelled instead of copying.
  engine.cancel();
  EXPECT_THROW(engine.reconstruct(source, indexOf({{10}}), {}, destination, std::nullopt, nullptr),
               RecoveryCancelled);
  try {
    // Resetting the runner clears the cancellation, so this call gets as far as creating the
    // destination, whose folder does not exist.
    engine.runner().reset();
    engine.reconstruct(source, index, {}, folder / "absent/images.h264", std::nullopt, nullptr);
    FAIL();
  } catch (const RepairFailure& failure) {
    EXPECT_EQ(failure.description(), "Impossible de créer la vidéo temporaire.");
  }
}

// Into a pipe, payloads are spliced from the source's pages: the bytes must be those written
// into a file, whatever the layout, and a source that shrank still fails plainly.
TEST_F(StreamRebuild, IntoAPipeTheSameBytesAsIntoAFile) {
  RecoveryFrameIndex index = indexOf({{10, 20}, {3000}, {40, 50, 60}, {3 << 20}, {7}});
  index.frames[1].nals[0].prefixSize = 3;
  index.frames[2].nals[1].offset += 5;
  index.frames[2].nals[2].offset += 5;
  const std::vector<std::uint8_t> parameters = {0, 0, 0, 1, 0x67, 0x42};
  engine.reconstruct(source, index, parameters, destination, std::nullopt, nullptr);
  // A reader thread drains the pipe while the engine writes; without it, writing more than the
  // pipe holds would block. The write end is closed after the call, even on failure, so the reader
  // sees end of file. Any exception is held until the thread is joined, then rethrown.
  const auto throughPipe = [&](const RecoveryFrameIndex& of) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
      std::uint8_t chunk[65536];
      ssize_t count = 0;
      while ((count = ::read(ends[0], chunk, sizeof chunk)) > 0) {
        received.insert(received.end(), chunk, chunk + count);
      }
    });
    std::exception_ptr error;
    try {
      engine.reconstructInto(ends[1], source, of, parameters, nullptr);
    } catch (...) {
      error = std::current_exception();
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    if (error) std::rethrow_exception(error);
    return received;
  };
  // The pipe must receive the same bytes as the file written above from the same index.
  EXPECT_EQ(throughPipe(index), fixtures::readFile(destination));

  // At 1 MiB the 3 MiB NAL runs past the end of the source, so the pipe path must report the
  // changed source too.
  fs::resize_file(source, 1 << 20);
  try {
    throughPipe(index);
    FAIL();
  } catch (const RepairFailure& failure) {
    EXPECT_EQ(failure.description(), "Le fichier source a changé pendant la récupération.");
  }
}

}  // namespace
}  // namespace clipsalve
