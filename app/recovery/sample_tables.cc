/*
 * Reads a track's sample table box into chunk offsets, samples per chunk, a sample size and the
 * time-to-sample runs, and derives timing values from them. Every table count goes through
 * entryCount, which checks it against the bytes that must hold its entries before any entry is
 * read. A missing required table or a count that does not fit throws through
 * RecoveryMp4Boxes::unreadable. commonDuration and commonPresentationStep each reduce timing to
 * one typical step through mostCommon. chunkTimes replays the stored runs over chunkSamples, so it
 * only gives times after read has filled both.
 */
#include "recovery/sample_tables.h"

#include <algorithm>
#include <map>
#include <span>

#include "recovery/byte_order.h"

namespace clipsalve {
namespace {

// The value most samples share, the smallest of those that tie; 0 when there is none.
template <typename Value>
Value mostCommon(const std::map<Value, std::uint64_t>& counts) {
  // A count replaces the best only when it is strictly greater, and the map walks values in
  // ascending order, so the smallest tied value wins: counts {9: 3, 1001: 3} give 9. An empty map,
  // or one whose counts are all zero, gives 0.
  Value best = 0;
  std::uint64_t most = 0;
  for (const auto& [value, count] : counts) {
    if (count > most) {
      best = value;
      most = count;
    }
  }
  return best;
}

// A count read from a table, capped by the bytes that must hold its entries.
std::uint64_t entryCount(std::span<const std::uint8_t> p, std::size_t at, std::size_t entrySize) {
  if (p.size() < at + 4) RecoveryMp4Boxes::unreadable("a sample table is cut off");
  const std::uint64_t count = bigEndian(p, at, 4);
  // Divides the bytes left after the count field by the entry size, so a count of 2 with 12-byte
  // entries needs at least 24 bytes after the count.
  if (count > (p.size() - at - 4) / entrySize)
    RecoveryMp4Boxes::unreadable("a sample table is cut off");
  return count;
}

std::vector<std::uint64_t> readChunkOffsets(const RecoveryMp4Boxes& tables) {
  std::vector<std::uint64_t> offsets;
  std::size_t width = 4;
  // stco is taken when both tables exist; co64 entries are 8 bytes wide instead of 4.
  auto table = tables.first("stco");
  if (!table) {
    table = tables.first("co64");
    width = 8;
  }
  if (!table) RecoveryMp4Boxes::unreadable("a track has no chunk offsets");
  // The count sits after the 4 bytes of version and flags, and the entries follow it at offset 8.
  const std::uint64_t count = entryCount(table->payload, 4, width);
  RecoveryByteCursor entries(table->payload, 8);
  for (std::uint64_t i = 0; i < count; ++i) offsets.push_back(entries.number(width));
  return offsets;
}

// The samples of each of `chunks` chunks, from the runs of the sample-to-chunk table.
std::vector<std::uint32_t> readChunkSamples(const RecoveryMp4Boxes& tables, std::size_t chunks) {
  const auto stsc = tables.first("stsc");
  if (!stsc) RecoveryMp4Boxes::unreadable("a track has no sample-to-chunk table");
  const auto& p = stsc->payload;
  const std::uint64_t runs = entryCount(p, 4, 12);
  std::vector<std::uint32_t> samples(chunks, 0);
  // Each run covers chunks from its first_chunk up to the next run's first_chunk, and the last run
  // covers up to the final chunk; chunk numbers start at 1. Runs (1, 10) and (3, 5) over 4 chunks
  // give 10, 10, 5, 5. Chunks that no run reaches keep 0 samples, and chunk numbers past the count
  // are never written.
  for (std::uint64_t r = 0; r < runs; ++r) {
    const auto at = static_cast<std::size_t>(8 + 12 * r);
    const std::uint64_t first_chunk = bigEndian(p, at, 4);
    const std::uint64_t next = r + 1 < runs ? bigEndian(p, at + 12, 4) : chunks + 1;
    if (first_chunk < 1 || next <= first_chunk)
      RecoveryMp4Boxes::unreadable("the sample-to-chunk table is out of order");
    const auto samples_per_chunk = static_cast<std::uint32_t>(bigEndian(p, at + 4, 4));
    for (std::uint64_t c = first_chunk; c < next && c <= chunks; ++c)
      samples[static_cast<std::size_t>(c - 1)] = samples_per_chunk;
  }
  return samples;
}

}  // namespace

RecoverySampleTables RecoverySampleTables::read(const RecoveryMp4Box& stbl, int& budget) {
  const RecoveryMp4Boxes tables(stbl.payload, budget);
  RecoverySampleTables read;
  read.chunkOffsets = readChunkOffsets(tables);
  read.chunkSamples = readChunkSamples(tables, read.chunkOffsets.size());
  if (const auto stsz = tables.first("stsz")) {
    if (stsz->payload.size() < 12) RecoveryMp4Boxes::unreadable("the sample size table is cut off");
    read.constantSampleSize = static_cast<std::uint32_t>(bigEndian(stsz->payload, 4, 4));
    read.sharedSampleSize = read.constantSampleSize;
    // A stsz sample_size of 0 means each sample has its own entry. sharedSampleSize keeps that
    // size only when every entry matches the first, and becomes 0 on the first mismatch or when
    // there are no entries.
    if (read.constantSampleSize == 0) {
      const std::uint64_t sample_count = entryCount(stsz->payload, 8, 4);
      RecoveryByteCursor entry(stsz->payload, 12);
      for (std::uint64_t i = 0; i < sample_count; ++i) {
        const auto entry_size = static_cast<std::uint32_t>(entry.u32());
        if (i > 0 && entry_size != read.sharedSampleSize) {
          read.sharedSampleSize = 0;
          break;
        }
        read.sharedSampleSize = entry_size;
      }
    }
  }
  const auto stts = tables.first("stts");
  if (!stts) RecoveryMp4Boxes::unreadable("a track has no time-to-sample table");
  // timing keeps the runs as stored, zero counts and zero deltas included, for chunkTimes to
  // replay.
  const std::uint64_t entries = entryCount(stts->payload, 4, 8);
  RecoveryByteCursor entry(stts->payload, 8);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint32_t sample_count = entry.u32();
    const std::uint32_t sample_delta = entry.u32();
    read.timing.emplace_back(sample_count, sample_delta);
  }
  return read;
}

std::uint32_t RecoverySampleTables::commonDuration(const RecoveryMp4Box& stts) {
  const auto& p = stts.payload;
  if (p.size() < 8) RecoveryMp4Boxes::unreadable("the time-to-sample table is cut off");
  const std::uint64_t entries = bigEndian(p, 4, 4);
  if (entries > (p.size() - 8) / 8)
    RecoveryMp4Boxes::unreadable("the time-to-sample table is cut off");
  std::map<std::uint32_t, std::uint64_t> samples;
  RecoveryByteCursor entry(p, 8);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint32_t sample_count = entry.u32();
    const std::uint32_t sample_delta = entry.u32();
    // Samples are weighted by their count, not by entry: runs (1, 12000) and (3, 9) give 9. Zero
    // deltas are not counted.
    if (sample_delta > 0) samples[sample_delta] += sample_count;
  }
  return mostCommon(samples);
}

std::uint32_t RecoverySampleTables::commonPresentationStep(const RecoveryMp4Box& stbl,
                                                          int& budget) {
  // A few minutes of pictures tell the step as well as a whole recording does.
  constexpr std::uint64_t maximumSamples = 100'000;
  const RecoveryMp4Boxes tables(stbl.payload, budget);
  const auto ctts = tables.first("ctts");
  const auto stts = tables.first("stts");
  // Without composition offsets, decoding order is presentation order, and 0 tells readVideo to
  // keep commonDuration's value.
  if (!ctts || !stts) return 0;
  std::vector<std::int64_t> decoding;
  const std::uint64_t timings = entryCount(stts->payload, 4, 8);
  RecoveryByteCursor timing(stts->payload, 8);
  std::int64_t time = 0;
  for (std::uint64_t i = 0; i < timings && decoding.size() < maximumSamples; ++i) {
    const std::uint32_t sample_count = timing.u32();
    const std::uint32_t sample_delta = timing.u32();
    for (std::uint32_t k = 0; k < sample_count && decoding.size() < maximumSamples; ++k) {
      decoding.push_back(time);
      time += sample_delta;
    }
  }
  // Version 0 offsets are unsigned and version 1 signed; both fit 32 signed bits in practice.
  const std::uint64_t offsets = entryCount(ctts->payload, 4, 8);
  RecoveryByteCursor offset(ctts->payload, 8);
  std::vector<std::int64_t> shown;
  shown.reserve(decoding.size());
  // Offsets pair with decoding times sample by sample. Samples past the end of either table are
  // left out, so the steps come only from samples that both tables cover.
  for (std::uint64_t i = 0; i < offsets && shown.size() < decoding.size(); ++i) {
    const std::uint32_t sample_count = offset.u32();
    const auto sample_offset = static_cast<std::int32_t>(offset.u32());
    for (std::uint32_t k = 0; k < sample_count && shown.size() < decoding.size(); ++k)
      shown.push_back(decoding[shown.size()] + sample_offset);
  }
  // Sorting puts the presentation times in display order. Equal times give a step of 0 and are
  // skipped, and the upper bound keeps each step within the 32 bits returned. Shown times 0, 3000,
  // 6000, 9000 give 3000.
  std::sort(shown.begin(), shown.end());
  std::map<std::int64_t, std::uint64_t> steps;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    const std::int64_t step = shown[i] - shown[i - 1];
    if (step > 0 && step <= 0xFFFFFFFF) ++steps[step];
  }
  return static_cast<std::uint32_t>(mostCommon(steps));
}

std::vector<std::uint64_t> RecoverySampleTables::chunkTimes() const {
  std::vector<std::uint64_t> times;
  times.reserve(chunkSamples.size());
  std::uint64_t time = 0;
  std::size_t run = 0;
  std::uint64_t usedInRun = 0;
  for (const std::uint32_t count : chunkSamples) {
    // Each chunk's time is the decoding time of its first sample, recorded before its samples are
    // consumed from the runs. With runs (3, 1024), (5, 512) and chunks of 2, 2, 2 samples, the
    // times are 0, 2048, then 2048 + 1024 + 512 = 3584.
    times.push_back(time);
    for (std::uint64_t left = count; left > 0;) {
      // When the runs are used up, time stops advancing and every later chunk gets the last time.
      if (run >= timing.size()) break;
      const std::uint64_t available = timing[run].first - usedInRun;
      const std::uint64_t step = std::min(left, available);
      time += step * timing[run].second;
      usedInRun += step;
      left -= step;
      // A run with count 0 is passed over here at once, since nothing can be taken from it.
      if (usedInRun == timing[run].first) {
        ++run;
        usedInRun = 0;
      }
    }
  }
  return times;
}

}  // namespace clipsalve
