#include "recovery/slice_header.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/parameter_sets.h"

namespace clipsalve {
namespace {

using fixtures::BitWriter;
using Bytes = std::vector<std::uint8_t>;

// The fixtures' sets: 4-bit frame numbers, 6-bit order counts, CABAC, three references in
// list 0 by default, no weighted prediction, the deblocking filter's fields present.
RecoveryCodecParameters parameters() {
  return readCodecParameters(RecoveryCodec::h264,
                             {fixtures::h264SequenceParameterSet({}),
                              fixtures::h264PictureParameterSet()});
}

// A slice of the fixtures' stream up to its order count, then `tail`.
Bytes slice(std::uint8_t header, int slice_type, int frame_num,
            const std::function<void(BitWriter&)>& tail) {
  BitWriter w;
  w.ue(0).ue(static_cast<std::uint64_t>(slice_type)).ue(0).bits(
      static_cast<std::uint64_t>(frame_num), 4);
  if ((header & 0x1F) == 5) w.ue(0);  // idr_pic_id
  w.bits(6, 6);                       // pic_order_cnt_lsb
  tail(w);
  w.trailing();
  // Slice data follows the header in a real slice: a few bytes that end nothing.
  Bytes nal = w.nal({header});
  nal.insert(nal.end(), {0x5A, 0x5B, 0x5C, 0x5D});
  return nal;
}

// The rest of a P slice's header as an encoder writes it; each case changes one of its fields.
struct PTail {
  std::function<void(BitWriter&)> lists = [](BitWriter& w) { w.flag(false).flag(false); };
  std::function<void(BitWriter&)> marking = [](BitWriter& w) { w.flag(false); };
  int cabac_init_idc = 0;
  int slice_qp_delta = 0;
  std::function<void(BitWriter&)> deblocking = [](BitWriter& w) { w.ue(0).se(-1).se(2); };

  void operator()(BitWriter& w) const {
    lists(w);  // num_ref_idx_active_override_flag … ref_pic_list_modification()
    marking(w);
    w.ue(static_cast<std::uint64_t>(cabac_init_idc)).se(slice_qp_delta);
    deblocking(w);
  }
};

TEST(RecoverySliceHeader, TheRestOfAnH264HeaderKeepsToTheStandardsRanges) {
  const RecoveryCodecParameters sets = parameters();
  constexpr std::uint8_t referenceP = 0x41;  // nal_ref_idc 2, a non-IDR slice
  struct Case {
    const char* name;
    std::uint8_t header;
    int slice_type;
    std::function<void(BitWriter&)> tail;
    bool read;
  };
  const auto p = [](auto change) {
    PTail tail;
    change(tail);
    return std::function<void(BitWriter&)>(tail);
  };
  const Case cases[] = {
      {"a P slice as encoders write it", referenceP, 5, PTail{}, true},
      {"an IDR slice", 0x65, 7,
       [](BitWriter& w) { w.flag(false).flag(false).se(4).ue(1); }, true},
      {"a B slice no picture refers to, lists overridden, filter off", 0x01, 6,
       [](BitWriter& w) {
         w.flag(true).flag(true).ue(1).ue(0).flag(false).flag(false).ue(2).se(-3).ue(1);
       },
       true},
      {"lists reordered, marking adaptive", referenceP, 5, p([](PTail& t) {
         t.lists = [](BitWriter& w) { w.flag(false).flag(true).ue(0).ue(1).ue(2).ue(0).ue(3); };
         t.marking = [](BitWriter& w) { w.flag(true).ue(1).ue(0).ue(6).ue(1).ue(0); };
       }),
       true},
      {"marking operation 13", referenceP, 5,
       p([](PTail& t) { t.marking = [](BitWriter& w) { w.flag(true).ue(13).ue(0); }; }), false},
      {"a marking difference beyond the frame numbers", referenceP, 5,
       p([](PTail& t) { t.marking = [](BitWriter& w) { w.flag(true).ue(1).ue(16).ue(0); }; }),
       false},
      {"cabac_init_idc 4", referenceP, 5, p([](PTail& t) { t.cabac_init_idc = 4; }), false},
      {"a quantiser above 51", referenceP, 5, p([](PTail& t) { t.slice_qp_delta = 26; }), false},
      {"a quantiser below 0 at 8 bits", referenceP, 5, p([](PTail& t) { t.slice_qp_delta = -27; }),
       false},
      {"quantisers at both ends", referenceP, 5, p([](PTail& t) { t.slice_qp_delta = 25; }), true},
      {"disable_deblocking_filter_idc 3", referenceP, 5,
       p([](PTail& t) { t.deblocking = [](BitWriter& w) { w.ue(3); }; }), false},
      {"a filter offset of 7", referenceP, 5,
       p([](PTail& t) { t.deblocking = [](BitWriter& w) { w.ue(0).se(7).se(0); }; }), false},
      {"a list modification of kind 4", referenceP, 5,
       p([](PTail& t) { t.lists = [](BitWriter& w) { w.flag(false).flag(true).ue(4).ue(0); }; }),
       false},
      {"more modifications than the list holds", referenceP, 5, p([](PTail& t) {
         t.lists = [](BitWriter& w) {
           w.flag(false).flag(true);
           for (int i = 0; i < 4; ++i) w.ue(0).ue(0);
           w.ue(3);
         };
       }),
       false},
      {"seventeen references in a list", referenceP, 5,
       p([](PTail& t) { t.lists = [](BitWriter& w) { w.flag(true).ue(16).flag(false); }; }),
       false},
  };
  for (const Case& c : cases) {
    const Bytes nal = slice(c.header, c.slice_type, c.header == 0x65 ? 0 : 3, c.tail);
    EXPECT_EQ(readSliceHeader(nal, sets).has_value(), c.read) << c.name;
  }
}

TEST(RecoverySliceHeader, OnlyTheFirstBytesOfAUnitAreReadAsFarAsTheyGo) {
  const RecoveryCodecParameters sets = parameters();
  PTail broken;
  broken.cabac_init_idc = 4;
  const Bytes whole = slice(0x41, 5, 3, broken);
  ASSERT_FALSE(readSliceHeader(whole, sets));
  // Cut before the faulty field, the head is all that can be judged.
  const Bytes head(whole.begin(), whole.begin() + 4);
  const auto read = readSliceHeader(head, sets);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frame_num, 3);
  EXPECT_EQ(read->pic_order_cnt_lsb, 6);
}

// Weighted prediction, as x264 writes it for P slices by default.
TEST(RecoverySliceHeader, WeightsAreReadForEveryReferenceOfTheList) {
  BitWriter pps;
  pps.ue(0).ue(0).flag(true).flag(false).ue(0).ue(1).ue(0).flag(true).bits(0, 2).se(0).se(0).se(0);
  pps.flag(true).flag(false).flag(false).trailing();
  const RecoveryCodecParameters sets = readCodecParameters(
      RecoveryCodec::h264, {fixtures::h264SequenceParameterSet({}), pps.nal({0x68})});
  const auto weighted = [&](int denominator, int weight) {
    return slice(0x41, 5, 3, [=](BitWriter& w) {
      w.flag(false).flag(false);                      // no override, lists as they stand
      w.ue(static_cast<std::uint64_t>(denominator)).ue(0);  // luma and chroma denominators
      w.flag(true).se(weight).se(-3).flag(false);     // reference 0: luma weighted
      w.flag(false).flag(true).se(1).se(0).se(2).se(-1);  // reference 1: chroma weighted
      w.flag(false).ue(0).se(0).ue(0).se(0).se(0);  // marking, cabac, qp, deblocking
    });
  };
  EXPECT_TRUE(readSliceHeader(weighted(5, 40), sets));
  EXPECT_FALSE(readSliceHeader(weighted(8, 40), sets)) << "a denominator above 7";
  EXPECT_FALSE(readSliceHeader(weighted(5, 128), sets)) << "a weight above 127";
}

}  // namespace
}  // namespace clipsalve
