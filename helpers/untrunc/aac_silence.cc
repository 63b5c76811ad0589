#include "untrunc/aac_silence.h"

namespace clipsalve::untrunc {
namespace {

enum Element : std::uint32_t { sce = 0, cpe = 1, lfe = 3, end = 7 };

class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if (((value >> i) & 1) != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) % 8;
    }
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

// ics_info() of a long window with no scale factor band: nothing of the spectrum is coded.
void emptyLongWindow(BitWriter& bits) {
  bits.put(0, 1);  // ics_reserved_bit
  bits.put(0, 2);  // window_sequence: ONLY_LONG_SEQUENCE
  bits.put(0, 1);  // window_shape
  bits.put(0, 6);  // max_sfb
  bits.put(0, 1);  // predictor_data_present
}

// individual_channel_stream() without spectral data; its ics_info() too unless shared.
void emptyChannelStream(BitWriter& bits, bool shared) {
  bits.put(100, 8);  // global_gain: any value, no coefficient is scaled by it
  if (!shared) emptyLongWindow(bits);
  bits.put(0, 1);  // pulse_data_present
  bits.put(0, 1);  // tns_data_present
  bits.put(0, 1);  // gain_control_data_present
}

}  // namespace

std::optional<std::vector<std::uint8_t>> silentAACFrame(
    std::span<const std::uint8_t> audioSpecificConfig) {
  if (audioSpecificConfig.size() < 2) return std::nullopt;
  const unsigned objectType = audioSpecificConfig[0] >> 3;
  const unsigned frequencyIndex =
      ((audioSpecificConfig[0] & 0x07) << 1) | (audioSpecificConfig[1] >> 7);
  // An explicit 24-bit frequency moves the channel configuration: not written here.
  if (objectType != 2 || frequencyIndex == 0xF) return std::nullopt;
  const unsigned configuration = (audioSpecificConfig[1] >> 3) & 0x0F;
  // The elements of each channel configuration, in order (Table 1.19).
  static const std::vector<std::vector<Element>> layouts = {
      {},
      {sce},
      {cpe},
      {sce, cpe},
      {sce, cpe, sce},
      {sce, cpe, cpe},
      {sce, cpe, cpe, lfe},
      {sce, cpe, cpe, cpe, lfe},
  };
  if (configuration == 0 || configuration >= layouts.size()) return std::nullopt;
  BitWriter bits;
  std::uint32_t tags[8] = {};
  for (const Element element : layouts[configuration]) {
    bits.put(element, 3);
    bits.put(tags[element]++, 4);  // element_instance_tag, counted per element type
    if (element == cpe) {
      bits.put(1, 1);  // common_window
      emptyLongWindow(bits);
      bits.put(0, 2);  // ms_mask_present
      emptyChannelStream(bits, true);
      emptyChannelStream(bits, true);
    } else {
      emptyChannelStream(bits, false);
    }
  }
  bits.put(end, 3);
  return bits.bytes();
}

}  // namespace clipsalve::untrunc
