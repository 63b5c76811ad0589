#include "recovery/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "fixtures/parameter_sets.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"

namespace clipsalve {
namespace {

using namespace fixtures;

TEST(RecoveryFileBytes, ReadsByOffset) {
  TemporaryFolder folder;
  Bytes bytes(50'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  writeFile(folder / "clip.mp4", bytes);
  RecoveryFileBytes file(folder / "clip.mp4");
  EXPECT_EQ(file.size(), 50'000);
  for (const auto& [offset, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 4}, {10, 100}, {4000, 200}, {49'990, 10}, {0, 50'000}, {123, 20'000}, {49'999, 1}}) {
    const auto span = file.read(offset, count);
    ASSERT_EQ(static_cast<std::int64_t>(span.size()), count);
    EXPECT_TRUE(std::equal(span.begin(), span.end(), bytes.begin() + offset))
        << offset << " " << count;
  }
  EXPECT_EQ(file.chunk(49'000, 1 << 20).size(), 1000u);
  // Small reads elsewhere between the steps of a search, each step still the file's bytes.
  for (const auto& [searchAt, readAt] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 45'000}, {100, 44'000}, {30'000, 5}, {30'001, 29'999}, {48'000, 47'999}}) {
    const auto chunk = file.chunk(searchAt, 20'000);
    ASSERT_FALSE(chunk.empty());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin() + searchAt)) << searchAt;
    const auto small = file.read(readAt, 64);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), bytes.begin() + readAt)) << readAt;
  }
  EXPECT_EQ(file.at(7), bytes[7]);
  EXPECT_THROW(file.read(49'999, 2), std::system_error);

  // A file that becomes shorter while it is read.
  RecoveryFileBytes shrinking(folder / "clip.mp4");
  std::filesystem::resize_file(folder / "clip.mp4", 10'000);
  EXPECT_THROW(shrinking.read(20'000, 10), std::system_error);
  EXPECT_THROW(RecoveryFileBytes(folder / "missing.mp4"), std::system_error);
  EXPECT_THROW(RecoveryFileBytes(folder.path()), std::system_error);
}

std::vector<std::pair<std::int64_t, std::int64_t>> layout(const RecoveryFrameIndex& index) {
  std::vector<std::pair<std::int64_t, std::int64_t>> result;
  for (const RecoveryFrame& frame : index.frames) {
    for (const RecoveryNAL& nal : frame.nals)
      result.emplace_back(nal.offset, nal.size * 16 + nal.prefixSize);
  }
  return result;
}

// Start codes across the boundaries of the windows in which the file is searched find the same
// NAL units as a search of the bytes in memory.
TEST(RecoveryFileBytes, ScansOfFilesMatchScansOfMemory) {
  TemporaryFolder folder;
  H264SequenceOptions options;
  options.timing = H264Timing{1, 50};
  for (int shift = 0; shift < 128; ++shift) {
    PayloadBuilder builder;
    EncodedAccessUnit first{
        {h264SequenceParameterSet(options), h264PictureParameterSet(), h264Slice(5, 0, 40)}, true};
    builder.annexB(first);
    // Filler that puts the next start code near 1 MiB from the start of the file and from the
    // start of the filler, where the windows in which the file is searched end.
    builder.annexB({{h264Unit(12, (1u << 20) - static_cast<std::size_t>(shift) - 1)}, false});
    for (int i = 0; i < 3; ++i) builder.annexB({{h264Slice(1, 0, 30)}, false});
    const Bytes& bytes = builder.bytes();
    writeFile(folder / "clip.h264", bytes);
    const RecoveryFrameIndex fromMemory = RecoveryElementaryIndex::scan(bytes, nullptr);
    const RecoveryFrameIndex fromFile =
        RecoveryElementaryIndex::scan(folder / "clip.h264", nullptr);
    EXPECT_EQ(layout(fromFile), layout(fromMemory)) << shift;
    EXPECT_EQ(fromFile.frames.size(), 3u) << shift;
    EXPECT_EQ(fromFile.parameterSets, fromMemory.parameterSets);
    EXPECT_EQ(RecoveryDJIIndex::scan(folder / "clip.h264", nullptr).frames, fromMemory.frames);
  }
}

}  // namespace
}  // namespace clipsalve
