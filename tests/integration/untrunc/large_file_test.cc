// A damaged recording larger than 4 GiB, made sparse so it costs little disk: real pictures each
// followed by a 64 MiB filler unit whose middle is a hole. The rebuilt file passes 4 GiB too,
// stays sparse, indexes its chunks with 64-bit offsets and shows the original's pictures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::Bytes;
using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

class SparseWriter {
 public:
  explicit SparseWriter(const fs::path& file)
      : fd_(::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + file.string());
  }
  ~SparseWriter() { ::close(fd_); }
  void write(const Bytes& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(position_)) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write failed");
    }
    position_ += bytes.size();
  }
  void hole(std::uint64_t size) { position_ += size; }
  void finish() {
    if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0)
      throw std::runtime_error("truncate failed");
  }
  std::uint64_t position() const { return position_; }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

Bytes bigEndian(std::uint64_t value, int count) {
  Bytes bytes;
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

TEST(LargeRecording, PastFourGiBIsRebuiltWith64BitOffsetsAndStaysSparse) {
  TemporaryFolder folder("untrunc-large");
  EncodeOptions options;
  options.frames = 80;
  options.keyframeInterval = 40;
  auto pictures = fixtures::encodeAccessUnits(options);
  ASSERT_EQ(pictures.size(), 80u);
  options.frames = 20;
  options.inBandParameterSets = false;
  fixtures::encode(options, folder / "reference.mp4");

  constexpr std::uint64_t fillerSize = 64ull * 1024 * 1024 - 64;
  // Chunks hold a second (25 pictures); the chunk of pictures 75 on starts past 4 GiB.
  constexpr int paddedPictures = 77;
  {
    SparseWriter file(folder / "big.mp4");
    const std::string ftyp("ftypisom\0\0\2\0isomiso2", 20);
    Bytes header = bigEndian(24, 4);
    header.insert(header.end(), ftyp.begin(), ftyp.begin() + 20);
    file.write(header);
    Bytes mdat = bigEndian(1, 4);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    const Bytes declared = bigEndian(8ull << 30, 8);  // more than the file holds: cut short
    mdat.insert(mdat.end(), declared.begin(), declared.end());
    file.write(mdat);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      for (const Bytes& nal : pictures[i].nals) {
        file.write(bigEndian(nal.size(), 4));
        // The last picture is cut in its middle.
        if (i + 1 == pictures.size()) {
          file.write(Bytes(nal.begin(), nal.begin() + static_cast<std::ptrdiff_t>(nal.size() / 2)));
          break;
        }
        file.write(nal);
      }
      if (i < paddedPictures) {
        file.write(bigEndian(fillerSize, 4));
        file.write({0x0C, 0xFF});
        file.hole(fillerSize - 3);
        file.write({0x80});
      }
    }
    file.finish();
  }
  ASSERT_GT(fs::file_size(folder / "big.mp4"), 4ull << 30);
  fs::create_directory(folder / "out");

  const CommandOutput run =
      runHelper({"-n", "-s", "-dst", (folder / "out").string(), (folder / "reference.mp4").string(),
                 (folder / "big.mp4").string()});
  ASSERT_EQ(run.status, 0) << run.stderr;
  const fs::path fixed = folder / "out" / "big_fixed.mp4";
  struct stat status {};
  ASSERT_EQ(::stat(fixed.c_str(), &status), 0);
  EXPECT_GT(static_cast<std::uint64_t>(status.st_size), 4ull << 30);
  EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 256ull << 20)
      << "the holes were filled";

  // The movie box is at the end; its chunk offsets are 64-bit. Every sample read back through
  // them holds exactly the picture's NAL units and its filler: a decoder reading the file (which
  // would take minutes over 4 GiB of holes) gets the original's pictures.
  const int fd = ::open(fixed.c_str(), O_RDONLY);
  const auto readAt = [&](std::uint64_t offset, std::size_t size) {
    Bytes bytes(size);
    EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)),
              static_cast<ssize_t>(size));
    return bytes;
  };
  const Bytes tail = readAt(static_cast<std::uint64_t>(status.st_size) - 16 * 1024, 16 * 1024);
  const std::string text(tail.begin(), tail.end());
  const auto number = [&](std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
      value = (value << 8) | tail.at(at + static_cast<std::size_t>(i));
    return value;
  };
  const std::size_t co64 = text.find("co64");
  ASSERT_NE(co64, std::string::npos);
  EXPECT_EQ(text.find("stco"), std::string::npos);
  const std::size_t stsz = text.find("stsz");
  ASSERT_NE(stsz, std::string::npos);
  const std::uint64_t samples = number(stsz + 12, 4);
  ASSERT_EQ(samples, 79u);
  const std::uint64_t chunks = number(co64 + 8, 4);
  ASSERT_EQ(chunks, 4u);  // 25 + 25 + 25 + 4
  EXPECT_GT(number(co64 + 12 + 3 * 8, 8), 4ull << 30);
  for (std::uint64_t i = 0, offset = 0; i < samples; ++i) {
    if (i % 25 == 0) offset = number(co64 + 12 + (i / 25) * 8, 8);
    const std::uint64_t size = number(stsz + 16 + i * 4, 4);
    std::vector<Bytes> expected = pictures[i].nals;
    std::uint64_t position = offset;
    for (const Bytes& nal : expected) {
      ASSERT_EQ(readAt(position, 4), bigEndian(nal.size(), 4)) << "picture " << i;
      ASSERT_EQ(readAt(position + 4, nal.size()), nal) << "picture " << i;
      position += 4 + nal.size();
    }
    if (i < paddedPictures) {
      ASSERT_EQ(readAt(position, 6), (Bytes{0x03, 0xFF, 0xFF, 0xC0, 0x0C, 0xFF}))
          << "picture " << i;
      position += 4 + fillerSize;
    }
    EXPECT_EQ(position, offset + size) << "picture " << i;
    offset += size;
  }
  ::close(fd);
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
