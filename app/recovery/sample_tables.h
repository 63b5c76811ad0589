// A track's sample tables as far as its chunks go ("stco" or "co64", "stsc", "stsz", "stts"):
// where each chunk lies, how many samples it holds, the one size its samples share when they
// do, and the samples' durations. Read from a reference's "stbl" box, each count capped by the
// bytes that must hold its entries; the reference movie learns its interleave from them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "recovery/mp4_boxes.h"

namespace clipsalve {

struct RecoverySampleTables {
  std::vector<std::uint64_t> chunkOffsets;
  std::vector<std::uint32_t> chunkSamples;  // samples in each chunk
  std::uint32_t constantSampleSize = 0;     // stsz sample_size, 0 when sizes vary
  // The one size every sample has: stsz's sample_size, or the one size its table lists for
  // each sample (a camera lists its one 4-byte timecode sample so); 0 when sizes differ.
  std::uint32_t sharedSampleSize = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> timing;  // stts: sample_count, delta

  // Fails with RecoveryUnreadable (movie) when a table is missing or cut off, or when the
  // sample-to-chunk runs are out of order.
  static RecoverySampleTables read(const RecoveryMp4Box& stbl, int& budget);

  // The duration that most samples of an "stts" box have: a last sample cut short by the
  // encoder does not decide. 0 when no sample has a duration; fails when the box is cut off.
  static std::uint32_t commonDuration(const RecoveryMp4Box& stts);

  // The step at which most samples of a track with composition offsets ("ctts") are shown: the
  // most common difference between consecutive presentation times. A phone may decode its
  // reordered pictures at uneven steps while showing them at even ones. 0 when the track has
  // no composition offsets; fails when a table is cut off.
  static std::uint32_t commonPresentationStep(const RecoveryMp4Box& stbl, int& budget);

  // The decoding time, in ticks, of every chunk's first sample.
  std::vector<std::uint64_t> chunkTimes() const;
};

}  // namespace clipsalve
