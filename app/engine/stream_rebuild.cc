#include "engine/stream_rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "engine/repair_engine.h"
#include "recovery/dji_index.h"
#include "support/l10n.h"
#include "support/posix_file.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kChunk = 1'048'576;
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
// Written data is handed to the disk every 8 MiB, so the final flush has little left to do.
constexpr std::int64_t kWritebackWindow = 8 * kChunk;

// The tool reading the stream stopped reading it; its own status says why.
struct ReaderGone {};

// Writes the stream into a file at explicit offsets, by two roads, or into a pipe in order.
// NAL units that lie back to back in the source behind four-byte prefixes already have the
// output's layout, but for the prefixes: into a file, such a run is copied by the kernel (no pass
// through our memory) and its prefixes are then overwritten with start codes. Everything else,
// and everything that goes into a pipe, passes through a 1 MiB buffer that payloads are read
// into directly. Both roads copy at most 1 MiB between two cancellation checks.
class StreamWriter {
 public:
  enum class Output { file, pipe };

  StreamWriter(int in, int out, Output kind, const fs::path& source, const fs::path& destination,
               const std::function<void()>& checkCancellation)
      : in_(in),
        out_(out),
        source_(source),
        destination_(destination),
        check_(checkCancellation),
        buffer_(static_cast<std::size_t>(kChunk)),
        pipe_(kind == Output::pipe),
        kernelCopy_(kind == Output::file) {}

  void write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      if (used_ == buffer_.size()) flushBuffer();
      const std::size_t part = std::min(size, buffer_.size() - used_);
      std::copy_n(data, part, buffer_.data() + used_);
      used_ += part;
      data += part;
      size -= part;
    }
  }

  void add(const RecoveryNAL& nal) {
    if (kernelCopy_ && nal.prefixSize == 4) {
      if (run_.prefixes.empty() || nal.offset != run_.end) {
        flushRun();
        run_.begin = nal.offset;
      }
      run_.prefixes.push_back(nal.offset - run_.begin);
      run_.end = nal.end();
      return;
    }
    flushRun();
    write(kStartCode, sizeof kStartCode);
    if (pipe_ && splice_) {
      spliceIntoPipe(nal.payloadOffset(), nal.size);
      return;
    }
    copyThroughBuffer(nal.payloadOffset(), nal.size);
  }

  // Between frames: keeps the pending run, and the memory it needs, small.
  void frameEnded() {
    if (run_.end - run_.begin >= kWritebackWindow) flushRun();
  }

  void finish() {
    flushRun();
    flushBuffer();
  }

 private:
  struct Run {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::vector<std::int64_t> prefixes;  // offsets of the prefixes within the run
  };

  [[noreturn]] void sourceChanged() {
    throw RepairFailure::message(
        L10n::engine("Le fichier source a changé pendant la récupération."));
  }

  void pwriteAll(const std::uint8_t* data, std::size_t size, std::int64_t at) {
    if (!clipsalve::writeAll(out_, data, size, at)) throw fileError(errno, destination_);
  }

  // Starts the disk's work on what is written so far, without waiting for it.
  void startWriteback() {
    if (position_ - writtenBack_ < kWritebackWindow) return;
    ::sync_file_range(out_, writtenBack_, position_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
    writtenBack_ = position_;
  }

  void writeAll(const std::uint8_t* data, std::size_t size) {
    if (clipsalve::writeAll(out_, data, size)) return;
    if (errno == EPIPE) throw ReaderGone();
    throw fileError(errno, destination_);
  }

  void flushBuffer() {
    if (pipe_) {
      writeAll(buffer_.data(), used_);
      position_ += static_cast<std::int64_t>(used_);
      used_ = 0;
      return;
    }
    pwriteAll(buffer_.data(), used_, position_);
    position_ += static_cast<std::int64_t>(used_);
    used_ = 0;
    startWriteback();
  }

  void copyThroughBuffer(std::int64_t offset, std::int64_t remaining) {
    while (remaining > 0) {
      check_();
      if (used_ == buffer_.size()) flushBuffer();
      const std::size_t wanted = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining, static_cast<std::int64_t>(buffer_.size() - used_)));
      const ssize_t count = ::pread(in_, buffer_.data() + used_, wanted, offset);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) throw fileError(errno, source_);
      if (count == 0) sourceChanged();
      used_ += static_cast<std::size_t>(count);
      offset += count;
      remaining -= count;
    }
  }

  // Into a pipe, a payload's pages go from the page cache to the pipe without passing through
  // our memory; where the source's file system cannot, the rest goes through the buffer.
  void spliceIntoPipe(std::int64_t offset, std::int64_t remaining) {
    flushBuffer();
    loff_t from = offset;
    while (remaining > 0) {
      check_();
      const std::size_t wanted = static_cast<std::size_t>(std::min(remaining, kChunk));
      const ssize_t count = ::splice(in_, &from, out_, nullptr, wanted, SPLICE_F_MORE);
      if (count > 0) {
        remaining -= count;
        position_ += count;
        continue;
      }
      if (count == 0) sourceChanged();
      if (errno == EINTR) continue;
      if (errno == EPIPE) throw ReaderGone();
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        throw fileError(errno, source_);
      }
      splice_ = false;
      copyThroughBuffer(from, remaining);
      return;
    }
  }

  void flushRun() {
    if (run_.prefixes.empty()) return;
    flushBuffer();
    const std::int64_t start = position_;
    loff_t from = run_.begin;
    loff_t to = position_;
    while (from < run_.end) {
      check_();
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::int64_t>(run_.end - from, kChunk));
      const ssize_t count = ::copy_file_range(in_, &from, out_, &to, wanted, 0);
      if (count > 0) continue;
      if (count == 0) sourceChanged();
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        throw fileError(errno, destination_);
      }
      // This pair of file systems has no kernel copy: the rest goes through the buffer.
      kernelCopy_ = false;
      position_ = to;
      copyThroughBuffer(from, run_.end - from);
      flushBuffer();
      to = position_;
      from = run_.end;
    }
    for (std::int64_t prefix : run_.prefixes)
      pwriteAll(kStartCode, sizeof kStartCode, start + prefix);
    position_ = start + (run_.end - run_.begin);
    run_.prefixes.clear();
    startWriteback();
  }

  int in_, out_;
  const fs::path& source_;
  const fs::path& destination_;
  const std::function<void()>& check_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::int64_t position_ = 0;  // where the buffer's first byte goes
  std::int64_t writtenBack_ = 0;
  bool pipe_;
  bool kernelCopy_;
  bool splice_ = true;
  Run run_;
};

}  // namespace

void RepairEngine::writeStream(int in, int out, bool intoPipe, const fs::path& source,
                               const fs::path& destination, const RecoveryFrameIndex& index,
                               std::span<const std::uint8_t> parameters,
                               std::optional<std::int64_t> frameLimit,
                               const ProgressHandler& progress) {
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A larger pipe lets the tool read a picture or more at each wake-up; the default also works.
  if (intoPipe) ::fcntl(out, F_SETPIPE_SZ, static_cast<int>(kChunk));
  const std::function<void()> check = [this] { runner_.checkCancellation(); };
  StreamWriter writer(in, out, intoPipe ? StreamWriter::Output::pipe : StreamWriter::Output::file,
                      source, destination, check);
  writer.write(parameters.data(), parameters.size());

  const std::int64_t total = static_cast<std::int64_t>(index.frames.size());
  const std::int64_t count = frameLimit ? std::clamp<std::int64_t>(*frameLimit, 0, total) : total;
  for (std::int64_t i = 0; i < count; ++i) {
    runner_.checkCancellation();
    for (const RecoveryNAL& nal : index.frames[static_cast<std::size_t>(i)].nals) writer.add(nal);
    writer.frameEnded();
    if (i % kRebuildProgressInterval == 0 && progress) {
      progress(RepairProgress(0.28 + 0.25 * static_cast<double>(i + 1) / static_cast<double>(total),
                              L10n::engine("Récupération des images"),
                              L10n::engine("%d / %d images", i + 1, total)));
    }
  }
  writer.finish();
}

void RepairEngine::reconstruct(const fs::path& source, const RecoveryFrameIndex& index,
                               std::span<const std::uint8_t> parameters,
                               const fs::path& destination, std::optional<std::int64_t> frameLimit,
                               const ProgressHandler& progress) {
  {
    const int created = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (created < 0)
      throw RepairFailure::message(L10n::engine("Impossible de créer la vidéo temporaire."));
    ::close(created);
  }
  RecoveryDescriptor in{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) throw fileError(errno, source);
  RecoveryDescriptor out{::open(destination.c_str(), O_WRONLY | O_CLOEXEC)};
  if (out.fd < 0) throw fileError(errno, destination);
  writeStream(in.fd, out.fd, false, source, destination, index, parameters, frameLimit, progress);
  if (::fsync(out.fd) != 0) throw fileError(errno, destination);
}

void RepairEngine::reconstructInto(int pipe, const fs::path& source,
                                   const RecoveryFrameIndex& index,
                                   std::span<const std::uint8_t> parameters,
                                   const ProgressHandler& progress) {
  RecoveryDescriptor in{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) throw fileError(errno, source);
  try {
    writeStream(in.fd, pipe, true, source, source, index, parameters, std::nullopt, progress);
  } catch (const ReaderGone&) {
    // The tool ended early; its status and messages tell the caller what went wrong.
  }
}

}  // namespace clipsalve
