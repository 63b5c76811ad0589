#include "recovery/mapped_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>

#include "fixtures/fixtures.h"
#include "recovery/file_bytes.h"

namespace clipsalve {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;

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

// A FIFO put where a recording was is refused at once by both readers: opening it must not wait
// for a writer that never comes.
TEST(RecoveryMappedFile, AFifoIsRefusedWithoutWaiting) {
  TemporaryFolder folder;
  const fs::path fifo = folder / "clip.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool mapped : {true, false}) {
    auto opened = std::async(std::launch::async, [&] {
      try {
        if (mapped) {
          RecoveryMappedFile file(fifo);
        } else {
          RecoveryFileBytes file(fifo);
        }
        return std::string("opened");
      } catch (const std::system_error&) {
        return std::string("refused");
      }
    });
    if (opened.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      // Let the stuck open go, so the test can end and say what happened.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(opened.get(), "refused") << (mapped ? "mapped" : "read by offset");
  }
}

}  // namespace
}  // namespace clipsalve
