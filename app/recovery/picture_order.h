// Picture order counts of H.264 (pic_order_cnt_type 0, 1 and 2) and H.265, derived picture by
// picture in decoding order as the standards do, and the presentation timeline built from them:
// a constant frame duration, pictures shown in order of their counts, and a tail cut where the
// pictures still missing could have been shown before the ones we hold.
#pragma once

#include <cstdint>
#include <vector>

#include "recovery/codec_parameters.h"
#include "recovery/slice_header.h"

namespace clipsalve {

class RecoveryPictureOrderCounter {
 public:
  explicit RecoveryPictureOrderCounter(const RecoveryCodecParameters& parameters)
      : parameters_(&parameters) {}

  struct Count {
    std::int64_t value = 0;
    bool startsPeriod = false;  // the count starts afresh here (IDR; H.265 IDR, BLA, first CRA)
  };

  // Whether a picture whose first slice is `slice` may follow the pictures counted so far:
  // H.264 frame_num must go on from the previous reference picture unless gaps are allowed.
  bool follows(const RecoverySliceHeader& slice) const;
  // Counts the picture whose first slice is `slice`; call once per picture, in decoding order.
  Count next(const RecoverySliceHeader& slice);

 private:
  const RecoveryCodecParameters* parameters_;
  bool seenFirst_ = false;
  // H.264
  std::int64_t prevPicOrderCntMsb_ = 0;
  std::int64_t prevPicOrderCntLsb_ = 0;
  std::int64_t prevFrameNumOffset_ = 0;
  std::int64_t prevFrameNum_ = 0;
  std::int64_t prevRefFrameNum_ = 0;
  // H.265
  std::int64_t prevTid0Pic_ = 0;
};

struct RecoveryTimeline {
  std::int64_t keptPictures = 0;  // a prefix of the pictures in decoding order
  std::int64_t delay = 0;         // frames by which presentation lags decoding
  // Per kept picture: presentation slot − decoding index + delay (never negative).
  std::vector<std::uint32_t> compositionOffsets;
  bool reordered = false;  // some offset differs from the delay
};

// `counts` and `periodStarts` per picture in decoding order. Every period but the last is whole;
// so is the last when `lastPeriodWhole` (the stream ended cleanly). Otherwise the kept pictures
// of the last period are the longest decoding-order prefix that shows a presentation-order
// prefix without a hole, as the counts prove it: either its counts run from the period's first
// in steps of `orderStep` with none missing (when the step is known), or they are exactly what
// a decoder holding `reorderDepth` pictures back would already have output.
RecoveryTimeline planTimeline(const std::vector<std::int32_t>& counts,
                              const std::vector<bool>& periodStarts, int reorderDepth,
                              bool lastPeriodWhole = false, std::int64_t orderStep = 0);

// The stream's picture order count step per picture as the counts show it: the smallest
// difference between two counts of one period. 0 when it is not proven: larger than a frame's
// step can be (2 for H.264 frames, 1 for H.265), or no two pictures of a period.
std::int64_t orderStepOf(const std::vector<std::int32_t>& counts,
                         const std::vector<bool>& periodStarts, RecoveryCodec codec);

}  // namespace clipsalve
