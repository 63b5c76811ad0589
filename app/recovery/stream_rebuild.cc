/*
 * Writes the rebuilt raw stream. The parameter bytes go first, then every NAL unit of the indexed
 * frames in order, each behind a four-byte start code. Payloads are read with pread from the
 * source straight into free space of the Output buffer. Output writes the buffer out when it is
 * full and at the end. Descriptor closes both files on every exit, including exceptions.
 * Cancellation is checked before each frame and before each read.
 */
#include "recovery/stream_rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "engine/repair_engine.h"
#include "recovery/dji_index.h"
#include "support/l10n.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::system_error errorAt(int number, const fs::path& path) {
  return std::system_error(number, std::generic_category(), path.string());
}

// Gathers the output in a 1 MiB buffer that NAL payloads are read into directly, so each byte
// is copied once on its way in and once on its way out, with few system calls.
class Output {
 public:
  static constexpr std::size_t kCapacity = 1 << 20;

  Output(int fd, const fs::path& path) : fd_(fd), path_(path), buffer_(kCapacity) {}

  // Splits data of any size into buffer-sized parts, flushing each time the buffer fills.
  void write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      if (used_ == kCapacity) flush();
      const std::size_t part = std::min(size, kCapacity - used_);
      std::copy_n(data, part, buffer_.data() + used_);
      used_ += part;
      data += part;
      size -= part;
    }
  }

  // Free space at the end of the buffer, flushing first when it is full.
  std::span<std::uint8_t> space() {
    if (used_ == kCapacity) flush();
    return std::span<std::uint8_t>(buffer_.data() + used_, kCapacity - used_);
  }
  // The caller must have written `size` bytes into the span space() returned, and no more than its
  // length.
  void commit(std::size_t size) { used_ += size; }

  // write may take fewer bytes than asked, so the loop resumes after the written part. EINTR
  // retries, and any other error throws with the path.
  void flush() {
    const std::uint8_t* data = buffer_.data();
    std::size_t size = used_;
    while (size > 0) {
      const ssize_t count = ::write(fd_, data, size);
      if (count < 0) {
        if (errno == EINTR) continue;
        throw errorAt(errno, path_);
      }
      data += count;
      size -= static_cast<std::size_t>(count);
    }
    used_ = 0;
  }

 private:
  int fd_;
  // A reference, so the path must outlive the Output.
  const fs::path& path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

void RepairEngine::reconstruct(const fs::path& source, const RecoveryDJIIndex& index,
                               std::span<const std::uint8_t> parameters, const fs::path& destination,
                               std::optional<std::int64_t> frameLimit, const ProgressHandler& progress) {
  {
    // Creates or empties the destination, with mode 0644, before it is reopened for writing below.
    const int created = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (created < 0) throw RepairFailure::message(L10n::engine("Impossible de créer la vidéo temporaire."));
    ::close(created);
  }
  Descriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw errorAt(errno, source);
  Descriptor out{::open(destination.c_str(), O_WRONLY | O_CLOEXEC)};
  if (out.fd < 0) throw errorAt(errno, destination);
  ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Output output(out.fd, destination);
  // The parameter bytes come before every frame, so a decoder meets them first.
  output.write(parameters.data(), parameters.size());

  const std::int64_t total = static_cast<std::int64_t>(index.frames.size());
  // For example, a limit of 500 with 300 indexed frames writes 300, and a negative limit writes
  // none.
  const std::int64_t count = frameLimit ? std::clamp<std::int64_t>(*frameLimit, 0, total) : total;
  static constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
  constexpr std::int64_t kChunk = 1'048'576;

  for (std::int64_t i = 0; i < count; ++i) {
    runner_.checkCancellation();
    for (const RecoveryNAL& nal : index.frames[static_cast<std::size_t>(i)].nals) {
      output.write(startCode, sizeof startCode);
      std::int64_t offset = nal.payloadOffset();
      std::int64_t remaining = nal.size;
      while (remaining > 0) {
        runner_.checkCancellation();
        const std::span<std::uint8_t> space = output.space();
        // At most 1 MiB per read, and no more than the free space. space() flushes a full buffer,
        // so that space is never empty.
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(std::min(remaining, kChunk)), space.size());
        const ssize_t read = ::pread(in.fd, space.data(), wanted, offset);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) throw errorAt(errno, source);
        // End of file before the indexed bytes: the source is shorter than the index says.
        if (read == 0) {
          throw RepairFailure::message(L10n::engine("Le fichier source a changé pendant la récupération."));
        }
        output.commit(static_cast<std::size_t>(read));
        offset += read;
        remaining -= read;
      }
    }
    // Reported on the first frame and every kRebuildProgressInterval-th after it, scaled to
    // 0.28–0.53 over all indexed frames. For example, the first of 100 frames gives 0.2825.
    if (i % kRebuildProgressInterval == 0 && progress) {
      progress(RepairProgress(0.28 + 0.25 * static_cast<double>(i + 1) / static_cast<double>(total),
                              L10n::engine("Récupération des images"),
                              L10n::engine("%d / %d images", i + 1, total)));
    }
  }
  output.flush();
  // Flushed and synced before returning, so the file holds every byte once this returns.
  if (::fsync(out.fd) != 0) throw errorAt(errno, destination);
}

}  // namespace clipsalve
