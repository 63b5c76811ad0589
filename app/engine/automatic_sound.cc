/*
 * Turns what RecoverySoundSearch finds in the index's non-video stretches into sound entries for
 * the repair result and, when the sound is usable, into an ADTS work file for the mux. The work
 * file comes with the time its first sample plays and its AAC frame count. Nothing is searched
 * when the index has no other stretches, and an empty result means no sound was found.
 */
#include "engine/automatic_sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "recovery/mapped_file.h"
#include "recovery/sound_search.h"
#include "support/posix_file.h"

namespace clipsalve {

namespace {

void writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  // The work file is opened without O_CREAT, so it must already exist; O_TRUNC drops anything it
  // held.
  RecoveryDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (descriptor.fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
  if (!writeAll(descriptor.fd, bytes.data(), bytes.size()))
    throw std::system_error(errno, std::generic_category(), file.string());
  // The descriptor is released and closed here so that a failing close throws instead of going
  // unnoticed.
  if (::close(descriptor.release()) != 0)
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
  // An empty outcome means nothing between the pictures looked like sound, so the result keeps no
  // entry at all.
  if (!found.outcome) return result;

  RepairSound sound;
  sound.displayName = "AAC";
  sound.codecName = "aac";
  if (found.outcome == RecoverySoundStatus::notRecovered) {
    // Something lies beside the pictures that may be sound, but without the recording's own
    // description it cannot be told apart or placed with certainty.
    sound.displayName.clear();
    sound.codecName.clear();
    sound.status = RepairSound::Status::notRecovered;
    sound.reason = RecoverySoundReason::needsReference;
    result.sounds.push_back(sound);
    return result;
  }
  sound.sampleRate = found.sampleRate;
  sound.channels = found.channels;
  // With a hand-set rate the sound is still reported with its rate and channels, but as omitted,
  // and no stream file is written.
  if (manualRate) {
    sound.status = RepairSound::Status::omitted;
    sound.reason = RecoverySoundReason::manualFrameRate;
    result.sounds.push_back(sound);
    return result;
  }
  sound.status = *found.outcome;
  sound.duration = found.duration();
  if (sound.status == RepairSound::Status::truncated) sound.reason = RecoverySoundReason::outOfStep;

  const std::shared_ptr<RecoveryUnnamedFile> stream = streamFile();
  writeFile(stream->path(), RecoverySoundSearch::adts(file.bytes(), found));
  // The offset moves the start back by the priming samples, and each AAC frame holds 1024 samples.
  // For example, 10 s at 48000 Hz gives 468.75, truncated to 468, plus one frame: 469.
  result.mux = RecoveryMuxSound{
      stream, stream->path(),
      found.start - static_cast<double>(RecoverySoundSearch::primingSamples) / found.sampleRate,
      static_cast<std::int64_t>(sound.duration * found.sampleRate / 1024) + 1};
  result.sounds.push_back(sound);
  return result;
}

}  // namespace clipsalve
