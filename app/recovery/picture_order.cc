/*
 * Derives picture order counts slice by slice, following the H.264 rules (all three
 * pic_order_cnt_type modes) and the H.265 rules. The previous-picture state is kept between calls,
 * so next() must be called once per picture, in decoding order. orderStepOf() finds the smallest
 * gap between counts within each period. planTimeline() turns the counts into presentation slots.
 * It trims an unfinished last period to the pictures whose order is certain, then derives each
 * picture's composition offset and the shared delay.
 */
#include "recovery/picture_order.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <queue>
#include <unordered_set>

#include "recovery/nal_unit_types.h"

namespace clipsalve {

// Checks whether an H.264 non-IDR slice's frame_num continues the last reference frame: it must be
// equal, or one more modulo MaxFrameNum. For example, with log2_max_frame_num 4, frame_num 0
// follows 15. H.265 slices and IDR slices always follow; before the first picture, nothing else
// does.
bool RecoveryPictureOrderCounter::follows(const RecoverySliceHeader& slice) const {
  if (parameters_->codec != RecoveryCodec::h264 || slice.nal_unit_type == AvcNalUnitType::idrSlice)
    return true;
  if (!seenFirst_) return false;
  const auto pps = parameters_->avcPictures.find(slice.pic_parameter_set_id);
  const AvcSequence& sps = parameters_->avcSequences.at(pps->second.seq_parameter_set_id);
  if (sps.gaps_in_frame_num_value_allowed_flag) return true;
  const std::int64_t maxFrameNum = std::int64_t{1} << sps.log2_max_frame_num;
  return slice.frame_num == prevRefFrameNum_ ||
         slice.frame_num == (prevRefFrameNum_ + 1) % maxFrameNum;
}

RecoveryPictureOrderCounter::Count RecoveryPictureOrderCounter::next(
    const RecoverySliceHeader& slice) {
  Count count;
  if (parameters_->codec == RecoveryCodec::h264) {
    const auto pps = parameters_->avcPictures.find(slice.pic_parameter_set_id);
    const AvcSequence& sps = parameters_->avcSequences.at(pps->second.seq_parameter_set_id);
    const bool idr = slice.nal_unit_type == AvcNalUnitType::idrSlice;
    const bool reference = slice.nal_ref_idc != 0;
    const std::int64_t maxFrameNum = std::int64_t{1} << sps.log2_max_frame_num;
    count.startsPeriod = idr;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    // For pic_order_cnt_type 0, the msb steps by one lsb range when the lsb jumps by at least half
    // of it. For example, with maxLsb 16, a previous lsb of 14 and an lsb of 2, the gap is 12 ≥ 8,
    // so msb rises by 16 and the count is 18.
    if (sps.pic_order_cnt_type == 0) {
      if (idr) {
        prevPicOrderCntMsb_ = 0;
        prevPicOrderCntLsb_ = 0;
      }
      const std::int64_t maxLsb = std::int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
      const std::int64_t lsb = slice.pic_order_cnt_lsb;
      std::int64_t msb = prevPicOrderCntMsb_;
      if (lsb < prevPicOrderCntLsb_ && prevPicOrderCntLsb_ - lsb >= maxLsb / 2) {
        msb = prevPicOrderCntMsb_ + maxLsb;
      } else if (lsb > prevPicOrderCntLsb_ && lsb - prevPicOrderCntLsb_ > maxLsb / 2) {
        msb = prevPicOrderCntMsb_ - maxLsb;
      }
      top = msb + lsb;
      bottom = top + slice.delta_pic_order_cnt_bottom;
      // Only reference pictures anchor the msb and lsb of later pictures.
      if (reference) {
        prevPicOrderCntMsb_ = msb;
        prevPicOrderCntLsb_ = lsb;
      }
    } else {
      std::int64_t frameNumOffset = 0;
      if (!idr) {
        // frameNumOffset grows by MaxFrameNum when frame_num wraps below the previous picture's
        // frame_num.
        frameNumOffset = prevFrameNum_ > slice.frame_num ? prevFrameNumOffset_ + maxFrameNum
                                                         : prevFrameNumOffset_;
      }
      // Type 1 builds the expected count from the cycle of offsets. For example, offsets {2, 4}
      // sum to 6. With absFrameNum 3, that is one full cycle (6) plus offset[0] (2), which gives
      // 8.
      if (sps.pic_order_cnt_type == 1) {
        const auto cycle = static_cast<std::int64_t>(sps.offset_for_ref_frame.size());
        std::int64_t absFrameNum = cycle != 0 ? frameNumOffset + slice.frame_num : 0;
        // A non-reference picture counts from the frame before it.
        if (!reference && absFrameNum > 0) --absFrameNum;
        std::int64_t expectedPicOrderCnt = 0;
        if (absFrameNum > 0) {
          const std::int64_t expectedDeltaPerPicOrderCntCycle = std::accumulate(
              sps.offset_for_ref_frame.begin(), sps.offset_for_ref_frame.end(), std::int64_t{0});
          const std::int64_t picOrderCntCycleCnt = (absFrameNum - 1) / cycle;
          const std::int64_t frameNumInPicOrderCntCycle = (absFrameNum - 1) % cycle;
          expectedPicOrderCnt = picOrderCntCycleCnt * expectedDeltaPerPicOrderCntCycle;
          for (std::int64_t i = 0; i <= frameNumInPicOrderCntCycle; ++i) {
            expectedPicOrderCnt += sps.offset_for_ref_frame[static_cast<std::size_t>(i)];
          }
        }
        if (!reference) expectedPicOrderCnt += sps.offset_for_non_ref_pic;
        top = expectedPicOrderCnt + slice.delta_pic_order_cnt[0];
        bottom = top + sps.offset_for_top_to_bottom_field + slice.delta_pic_order_cnt[1];
      } else {
        // Type 2 gives a reference picture 2 × (frameNumOffset + frame_num) and a non-reference
        // picture one less. For example, frame_num 3 gives 6 or 5, so output order equals decoding
        // order.
        std::int64_t tempPicOrderCnt = 0;
        if (!idr) tempPicOrderCnt = 2 * (frameNumOffset + slice.frame_num) - (reference ? 0 : 1);
        top = bottom = tempPicOrderCnt;
      }
      prevFrameNumOffset_ = frameNumOffset;
    }
    prevFrameNum_ = slice.frame_num;
    if (idr) prevRefFrameNum_ = 0;
    // An IDR resets the last reference frame_num; since every IDR also has nal_ref_idc ≠ 0, the
    // next line then stores its own frame_num.
    if (reference) prevRefFrameNum_ = slice.frame_num;
    // A frame's count is the smaller of its top and bottom field counts.
    count.value = std::min(top, bottom);
  } else {
    const auto pps = parameters_->hevcPictures.find(slice.pic_parameter_set_id);
    const HevcSequence& sps = parameters_->hevcSequences.at(pps->second.pps_seq_parameter_set_id);
    const int type = slice.nal_unit_type;
    const bool irap = HevcNalUnitType::isIrap(type);
    // IDR and BLA pictures, and a CRA picture that opens the stream, start a new count.
    const bool noRaslOutput = irap && (type < HevcNalUnitType::CRA_NUT || !seenFirst_);
    count.startsPeriod = noRaslOutput;
    const std::int64_t maxLsb = std::int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
    const std::int64_t lsb = slice.slice_pic_order_cnt_lsb;
    std::int64_t msb = 0;
    // When noRaslOutput is set, msb stays 0 and the count is just the lsb. Otherwise prevTid0Pic_
    // is split into its lsb and msb. For example, with maxLsb 256 and prevTid0Pic_ 300, prevLsb is
    // 44 and prevMsb is 256. An lsb of 250 is 206 above 44, which exceeds 128, so msb is 0 and the
    // count is 250.
    if (!noRaslOutput) {
      const std::int64_t prevLsb = prevTid0Pic_ & (maxLsb - 1);
      const std::int64_t prevMsb = prevTid0Pic_ - prevLsb;
      if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
        msb = prevMsb + maxLsb;
      } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
        msb = prevMsb - maxLsb;
      } else {
        msb = prevMsb;
      }
    }
    count.value = msb + lsb;
    // Sub-layer non-reference pictures, RADL and RASL pictures never anchor the next count.
    if (slice.temporalId == 0 && !HevcNalUnitType::isSubLayerNonReference(type) &&
        !HevcNalUnitType::isLeading(type)) {
      prevTid0Pic_ = count.value;
    }
  }
  seenFirst_ = true;
  return count;
}

// Periods begin at each true entry of periodStarts; the first index always begins one.
// periodStarts must be as long as counts. The result is the smallest positive gap between sorted
// counts over all periods. For example, counts 0, 4, 2 give 2, which H.264 keeps but H.265 turns
// into 0. Counts with no positive gap also give 0.
std::int64_t orderStepOf(const std::vector<std::int32_t>& counts,
                         const std::vector<bool>& periodStarts, RecoveryCodec codec) {
  std::int64_t step = 0;
  std::size_t begin = 0;
  while (begin < counts.size()) {
    std::size_t end = begin + 1;
    while (end < counts.size() && !periodStarts[end]) ++end;
    std::vector<std::int32_t> sorted(counts.begin() + static_cast<std::ptrdiff_t>(begin),
                                     counts.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const std::int64_t difference = std::int64_t{sorted[i]} - sorted[i - 1];
      if (difference > 0 && (step == 0 || difference < step)) step = difference;
    }
    begin = end;
  }
  const std::int64_t largest = codec == RecoveryCodec::h264 ? 2 : 1;
  return step <= largest ? step : 0;
}

// Within each period, pictures are ranked by count, with ties broken by decoding index. Each
// picture's slot is its rank plus the number of pictures kept from earlier periods.
RecoveryTimeline planTimeline(const std::vector<std::int32_t>& counts,
                              const std::vector<bool>& periodStarts, int reorderDepth,
                              bool lastPeriodWhole, std::int64_t orderStep) {
  RecoveryTimeline timeline;
  const auto total = static_cast<std::int64_t>(counts.size());
  std::vector<std::int64_t> slots(counts.size(), 0);
  std::int64_t begin = 0;
  std::int64_t kept = 0;
  while (begin < total) {
    std::int64_t end = begin + 1;
    while (end < total && !periodStarts[static_cast<std::size_t>(end)]) ++end;
    std::int64_t usable = end - begin;
    if (end == total && !lastPeriodWhole) {
      // What a decoder holding `reorderDepth` pictures back has already output is certain;
      // the pictures still held could be preceded by ones that never reached the file.
      std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> waiting;
      std::vector<std::int32_t> certain;
      // This replays a decoder that holds back reorderDepth pictures: every picture beyond the
      // depth releases the smallest count held. For example, with depth 1, counts 0, 2, 1, 3
      // release 0, 1 and 2.
      for (std::int64_t i = begin; i < end; ++i) {
        waiting.push(counts[static_cast<std::size_t>(i)]);
        if (static_cast<int>(waiting.size()) > reorderDepth) {
          certain.push_back(waiting.top());
          waiting.pop();
        }
      }
      // The longest decoding-order prefix whose counts are exactly the smallest certain ones.
      std::sort(certain.begin(), certain.end());
      usable = 0;
      std::int32_t highest = std::numeric_limits<std::int32_t>::min();
      // Continuing that example, the prefix of length 3 (0, 2, 1) is usable, because it holds
      // exactly the 3 smallest certain counts. The prefix of length 4 stops at count 3, which was
      // never released.
      for (std::int64_t m = 1; m <= end - begin; ++m) {
        const std::int32_t value = counts[static_cast<std::size_t>(begin + m - 1)];
        if (!std::binary_search(certain.begin(), certain.end(), value)) break;
        highest = std::max(highest, value);
        const auto upTo =
            std::upper_bound(certain.begin(), certain.end(), highest) - certain.begin();
        if (upTo == m) usable = m;
      }
      if (orderStep > 0) {
        // Counts that run from the first without a hole prove that nothing can be missing
        // between them, however many pictures a decoder would still hold back.
        std::unordered_set<std::int32_t> seen;
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        std::int64_t highest64 = std::numeric_limits<std::int64_t>::min();
        bool aligned = true;
        // For example, with orderStep 2 and counts 0, 4, 2, the third picture spans 4 = 2 × 2, so
        // all 3 are usable at any depth. A repeated count ends the scan, and a count off the step
        // grid stops every later extension.
        for (std::int64_t m = 1; m <= end - begin; ++m) {
          const std::int32_t value = counts[static_cast<std::size_t>(begin + m - 1)];
          if (!seen.insert(value).second) break;
          if ((value - std::int64_t{counts[static_cast<std::size_t>(begin)]}) % orderStep != 0)
            aligned = false;
          lowest = std::min<std::int64_t>(lowest, value);
          highest64 = std::max<std::int64_t>(highest64, value);
          if (aligned && (highest64 - lowest) == (m - 1) * orderStep && m > usable) usable = m;
        }
      }
    }
    std::vector<std::pair<std::int32_t, std::int64_t>> order;
    for (std::int64_t i = begin; i < begin + usable; ++i) {
      order.emplace_back(counts[static_cast<std::size_t>(i)], i);
    }
    std::stable_sort(order.begin(), order.end());
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      slots[static_cast<std::size_t>(order[rank].second)] = kept + static_cast<std::int64_t>(rank);
    }
    kept += usable;
    // A period that is not fully usable ends the timeline; the pictures after it are dropped.
    if (usable < end - begin) break;
    begin = end;
  }
  timeline.keptPictures = kept;
  // The delay is the largest distance a picture's slot lies before its decoding index, which keeps
  // every offset non-negative. For example, slots 0, 2, 1 give a delay of 1 and offsets 1, 2, 0.
  for (std::int64_t i = 0; i < kept; ++i) {
    timeline.delay = std::max(timeline.delay, i - slots[static_cast<std::size_t>(i)]);
  }
  timeline.compositionOffsets.resize(static_cast<std::size_t>(kept));
  for (std::int64_t i = 0; i < kept; ++i) {
    const std::int64_t offset = slots[static_cast<std::size_t>(i)] - i + timeline.delay;
    timeline.compositionOffsets[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(offset);
    // Any offset other than the delay means some picture is shown out of decoding order.
    if (offset != timeline.delay) timeline.reordered = true;
  }
  return timeline;
}

}  // namespace clipsalve
