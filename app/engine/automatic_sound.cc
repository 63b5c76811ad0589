#include "engine/automatic_sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "recovery/mapped_file.h"
#include "recovery/sound_search.h"

namespace clipsalve {

namespace {

void writeAll(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), file.string());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(descriptor);
      throw std::system_error(error, std::generic_category(), file.string());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(descriptor) != 0)
    throw std::system_error(errno, std::generic_category(), file.string());
}

}  // namespace

RecoveryAutomaticSound findAutomaticSound(
    const std::filesystem::path& input, const RecoveryFrameIndex& index, double frameRate,
    bool manualRate, const std::function<std::shared_ptr<RecoveryUnnamedFile>()>& streamFile,
    const RecoveryCancellationCheck& cancelled) {
  RecoveryAutomaticSound result;
  if (index.otherStretches.empty()) return result;
  const RecoveryMappedFile file(input);
  const RecoveryFoundSound found =
      RecoverySoundSearch::find(file.bytes(), index.otherStretches, frameRate,
                                static_cast<std::int64_t>(index.frames.size()), cancelled);
  if (found.outcome == RecoveryFoundSound::Outcome::none) return result;

  RepairSound sound;
  sound.codec = "AAC";
  sound.codecName = "aac";
  if (found.outcome == RecoveryFoundSound::Outcome::notRecovered) {
    // Something lies beside the pictures that may be sound, but without the recording's own
    // description it cannot be told apart or placed with certainty.
    sound.codec.clear();
    sound.codecName.clear();
    sound.status = RepairSound::Status::notRecovered;
    sound.reason = "needsReference";
    result.sounds.push_back(sound);
    return result;
  }
  sound.sampleRate = found.sampleRate;
  sound.channels = found.channels;
  if (manualRate) {
    sound.status = RepairSound::Status::omitted;
    sound.reason = "manualFrameRate";
    result.sounds.push_back(sound);
    return result;
  }
  sound.status = found.outcome == RecoveryFoundSound::Outcome::recovered
                     ? RepairSound::Status::recovered
                     : RepairSound::Status::truncated;
  sound.duration = found.duration();
  if (sound.status == RepairSound::Status::truncated) sound.reason = "outOfStep";

  const std::shared_ptr<RecoveryUnnamedFile> stream = streamFile();
  writeAll(stream->path(), RecoverySoundSearch::adts(file.bytes(), found));
  result.mux = RecoveryMuxSound{
      stream, stream->path(),
      found.start - static_cast<double>(RecoverySoundSearch::primingSamples) / found.sampleRate,
      static_cast<std::int64_t>(sound.duration * found.sampleRate / 1024) + 1};
  result.sounds.push_back(sound);
  return result;
}

}  // namespace clipsalve
