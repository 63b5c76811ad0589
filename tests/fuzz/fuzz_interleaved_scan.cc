// The elementary index's walk over other tracks' chunks, over arbitrary payloads: read from
// memory and read from a file by offset (with the long stretches from a mapping), which must
// agree; every frame it gives lies inside the file, in order, and so does every stretch of other
// bytes it stepped over. The search for sound in those stretches keeps inside them too.
//
// An input that opens with "KNOWN", a 16-bit big-endian length and that many bytes of Annex B
// parameter sets is walked with those sets, as settings learned from a healthy clip walk a file
// that carries none: the interleaves where a picture stands alone between other tracks' samples
// (ffmpeg's own, action cameras') are reached this way.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_setup.h"
#include "recovery/codec_parameters.h"
#include "recovery/elementary_index.h"
#include "recovery/interleaved_scan.h"
#include "recovery/sound_search.h"
#include "recovery/unreadable.h"
#include "scan_checks.h"

using namespace clipsalve;

namespace {

std::optional<RecoveryFrameIndex> scanMemory(std::span<const std::uint8_t> bytes,
                                             const RecoveryCodecParameters* known) {
  try {
    return RecoveryElementaryIndex::scanInterleaved(bytes, nullptr, known);
  } catch (const RecoveryUnreadable&) {
    return std::nullopt;
  }
}

// The NAL units of an Annex B run, without their start codes.
std::vector<std::vector<std::uint8_t>> annexBUnits(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k + 3 <= bytes.size(); ++k) {
    if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1) starts.push_back(k + 3);
  }
  for (std::size_t s = 0; s < starts.size(); ++s) {
    std::size_t end = s + 1 < starts.size() ? starts[s + 1] - 3 : bytes.size();
    while (end > starts[s] && bytes[end - 1] == 0) --end;
    if (end > starts[s]) units.emplace_back(bytes.begin() + starts[s], bytes.begin() + end);
  }
  return units;
}

// The parameter sets an input opens with, and the file after them.
std::optional<RecoveryCodecParameters> knownSets(std::span<const std::uint8_t>& bytes) {
  static constexpr char marker[] = {'K', 'N', 'O', 'W', 'N'};
  if (bytes.size() < 8 || !std::equal(std::begin(marker), std::end(marker), bytes.begin())) {
    return std::nullopt;
  }
  const std::size_t length = (std::size_t{bytes[5]} << 8) | bytes[6];
  const bool hevc = (bytes[7] & 1) != 0;
  if (bytes.size() < 8 + length) return std::nullopt;
  const auto sets = bytes.subspan(8, length);
  bytes = bytes.subspan(8 + length);
  try {
    return readCodecParameters(hevc ? RecoveryCodec::hevc : RecoveryCodec::h264, annexBUnits(sets));
  } catch (const RecoveryParameterSetsUnreadable&) {
    return std::nullopt;
  }
}

std::optional<RecoveryFrameIndex> scanFile(std::span<const std::uint8_t> bytes,
                                           const RecoveryCodecParameters* known) {
  static const std::string path =
      "/dev/shm/clipsalve-fuzz-interleaved-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  std::fclose(file);
  try {
    return RecoveryElementaryIndex::scanInterleaved(std::filesystem::path(path), nullptr, known);
  } catch (const RecoveryUnreadable&) {
    return std::nullopt;
  }
}

// Stretches lie inside the file in order, each after as many pictures as came before it; the
// sound found in them is frames inside them.
void checkStretches(const RecoveryFrameIndex& index, std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::int64_t>(data.size());
  std::int64_t previousEnd = 0;
  std::int64_t previousPictures = 0;
  for (const RecoveryOtherStretch& stretch : index.otherStretches) {
    if (stretch.begin < previousEnd || stretch.end <= stretch.begin || stretch.end > length)
      std::abort();
    if (stretch.pictures < previousPictures ||
        stretch.pictures > static_cast<std::int64_t>(index.frames.size()))
      std::abort();
    previousEnd = stretch.end;
    previousPictures = stretch.pictures;
  }
  const RecoveryFoundSound sound = RecoverySoundSearch::find(
      data, index.otherStretches, 25, static_cast<std::int64_t>(index.frames.size()));
  if (sound.offsets.size() != sound.sizes.size()) std::abort();
  for (std::size_t k = 0; k < sound.offsets.size(); ++k) {
    const bool inside = std::any_of(index.otherStretches.begin(), index.otherStretches.end(),
                                    [&](const auto& stretch) {
                                      return sound.offsets[k] >= stretch.begin &&
                                             sound.offsets[k] + sound.sizes[k] <= stretch.end;
                                    });
    if (!inside || sound.sizes[k] == 0) std::abort();
  }
  if (!sound.sizes.empty()) (void)RecoverySoundSearch::adts(data, sound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const std::optional<RecoveryCodecParameters> sets = knownSets(bytes);
  const RecoveryCodecParameters* known = sets ? &*sets : nullptr;
  const std::optional<RecoveryFrameIndex> fromMemory = scanMemory(bytes, known);
  if (fromMemory) {
    fuzzing::checkIndex(*fromMemory, bytes);
    checkStretches(*fromMemory, bytes);
  }
  const std::optional<RecoveryFrameIndex> fromFile = scanFile(bytes, known);
  if (fromMemory.has_value() != fromFile.has_value()) std::abort();
  if (fromMemory && (fromMemory->frames != fromFile->frames ||
                     fromMemory->parameterSets != fromFile->parameterSets ||
                     fromMemory->truncatedTail != fromFile->truncatedTail ||
                     fromMemory->zeroFilledTail != fromFile->zeroFilledTail ||
                     fromMemory->otherStretches != fromFile->otherStretches)) {
    std::abort();
  }
  return 0;
}
