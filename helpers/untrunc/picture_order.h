// Picture order counts of H.264 (pic_order_cnt_type 0, 1 and 2) and H.265, derived picture by
// picture in decoding order as the standards do, and the presentation timeline built from them:
// a constant frame duration, pictures shown in order of their counts, and a tail cut where the
// pictures still missing could have been shown before the ones we hold.
#pragma once

#include <cstdint>
#include <vector>

#include "untrunc/codec_parameters.h"
#include "untrunc/slice_header.h"

namespace clipsalve::untrunc {

class PictureOrderCounter {
 public:
  explicit PictureOrderCounter(const CodecParameters& parameters) : parameters_(&parameters) {}

  struct Count {
    std::int64_t value = 0;
    bool startsPeriod = false;  // the count starts afresh here (IDR; H.265 IDR, BLA, first CRA)
  };

  // Whether a picture whose first slice is `slice` may follow the pictures counted so far:
  // H.264 frame_num must go on from the previous reference picture unless gaps are allowed.
  bool follows(const SliceHeader& slice) const;
  // Counts the picture whose first slice is `slice`; call once per picture, in decoding order.
  Count next(const SliceHeader& slice);

 private:
  const CodecParameters* parameters_;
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

struct Timeline {
  std::int64_t keptPictures = 0;  // a prefix of the pictures in decoding order
  std::int64_t delay = 0;         // frames by which presentation lags decoding
  // Per kept picture: presentation slot − decoding index + delay (never negative).
  std::vector<std::uint32_t> compositionOffsets;
  bool reordered = false;  // some offset differs from the delay
};

// `counts` and `periodStarts` per picture in decoding order. Every period but the last is whole;
// so is the last when `lastPeriodWhole` (the stream ended cleanly). Otherwise only the pictures
// of the last period that a decoder holding `reorderDepth` pictures back would already have
// output are certain, and the kept pictures are the longest decoding-order prefix that shows
// exactly a presentation-order prefix.
Timeline planTimeline(const std::vector<std::int32_t>& counts,
                      const std::vector<bool>& periodStarts, int reorderDepth,
                      bool lastPeriodWhole = false);

}  // namespace clipsalve::untrunc
