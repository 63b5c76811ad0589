#include "recovery/mapped_file.h"

#include <gtest/gtest.h>

#include <system_error>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

using namespace fixtures;

TEST(RecoveryMappedFile, MapsTheWholeFileReadOnly) {
  TemporaryFolder folder;
  Bytes bytes(100'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  writeFile(folder / "clip.mp4", bytes);
  const std::string digest = fileDigest(folder / "clip.mp4");
  {
    RecoveryMappedFile file(folder / "clip.mp4");
    EXPECT_TRUE(std::equal(file.bytes().begin(), file.bytes().end(), bytes.begin(), bytes.end()));
    RecoveryMappedFile moved(std::move(file));
    EXPECT_EQ(moved.size(), bytes.size());
    EXPECT_TRUE(file.bytes().empty());
  }
  EXPECT_EQ(fileDigest(folder / "clip.mp4"), digest);

  writeFile(folder / "empty.mp4", {});
  EXPECT_TRUE(RecoveryMappedFile(folder / "empty.mp4").bytes().empty());
  EXPECT_THROW(RecoveryMappedFile(folder / "missing.mp4"), std::system_error);
  EXPECT_THROW(RecoveryMappedFile(folder.path()), std::system_error);
}

}  // namespace
}  // namespace clipsalve
