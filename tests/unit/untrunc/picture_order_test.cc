// The presentation timeline from picture order counts: whole periods are shown in count order,
// and the last period keeps only the decoding-order prefix whose pictures are certain.
#include <gtest/gtest.h>

#include "untrunc/picture_order.h"

namespace clipsalve::untrunc::testing {
namespace {

struct TimelineCase {
  std::string name;
  std::vector<std::int32_t> counts;
  std::vector<bool> starts;
  int reorderDepth;
  std::int64_t kept;
  std::int64_t delay;
  std::vector<std::uint32_t> offsets;
};

TEST(PlanTimeline, KeepsAPresentationPrefixAndOrdersByCount) {
  const std::vector<TimelineCase> cases = {
      {"no reordering keeps all", {0, 2, 4, 6}, {true, false, false, false}, 0, 4, 0, {0, 0, 0, 0}},
      // I0 P8 B4 b2 b6: a decoder holding two pictures back has output only 0, 2 and 4; the next
      // picture could come between 6 and 8. No longer prefix than I0 shows certain pictures only.
      {"b-pyramid tail is cut to a certain prefix",
       {0, 8, 4, 2, 6},
       {true, false, false, false, false},
       2,
       1,
       0,
       {0}},
      // A whole period before an IDR is kept in full and ordered by count; in the last one the
      // picture still held back is left out.
      {"whole periods are kept",
       {0, 6, 2, 4, 0, 2},
       {true, false, false, false, true, false},
       1,
       5,
       1,
       {1, 3, 0, 0, 1}},
      {"duplicate counts keep decoding order", {0, 2, 2}, {true, false, false}, 0, 3, 0, {0, 0, 0}},
      {"nothing certain keeps nothing", {0, 4}, {true, false}, 4, 0, 0, {}},
  };
  for (const TimelineCase& c : cases) {
    const Timeline timeline = planTimeline(c.counts, c.starts, c.reorderDepth);
    EXPECT_EQ(timeline.keptPictures, c.kept) << c.name;
    EXPECT_EQ(timeline.delay, c.delay) << c.name;
    EXPECT_EQ(timeline.compositionOffsets, c.offsets) << c.name;
  }
}

TEST(PlanTimeline, AFullBPyramidGroupBeforeTheCutIsKept) {
  // I0 P8 B4 b2 b6 P16 B12 b10 b14 (cut): with depth 2 the first group 0..8 is certain.
  const Timeline timeline =
      planTimeline({0, 8, 4, 2, 6, 16, 12, 10, 14},
                   {true, false, false, false, false, false, false, false, false}, 2);
  EXPECT_EQ(timeline.keptPictures, 5);
  EXPECT_EQ(timeline.delay, 2);
  // Slots 0 4 2 1 3 against decoding indexes 0..4, plus the delay.
  EXPECT_EQ(timeline.compositionOffsets, (std::vector<std::uint32_t>{2, 5, 2, 0, 1}));
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
