// The proof that bytes of a damaged file are a track's AAC frames: raw_data_block()s decoded
// one after another by libfaad2 with the track's AudioSpecificConfig (ISO/IEC 14496-3). A run
// of frames is believed only as far as every frame decodes without error; where a frame
// ends is what the decoder consumed, so the run's end is exact. Nothing is kept but sizes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace clipsalve {

class RecoveryAACProof {
 public:
  // Fails with RecoveryUnreadable when libfaad2 refuses the
  // configuration. `plainOnly`: a frame the decoder extends with spectral band replication or
  // parametric stereo the configuration does not announce is not believed (without a track's
  // own description, a plain AAC-LC configuration is all that can be proven).
  explicit RecoveryAACProof(std::span<const std::uint8_t> audioSpecificConfig,
                            bool plainOnly = false);
  ~RecoveryAACProof();
  RecoveryAACProof(const RecoveryAACProof&) = delete;
  RecoveryAACProof& operator=(const RecoveryAACProof&) = delete;

  // The sizes of the frames that decode one after another from the start of `bytes`, at most
  // `limit` of them; the run stops at the first frame that fails or would reach past the end.
  std::vector<std::uint32_t> frames(std::span<const std::uint8_t> bytes, std::size_t limit);

  int channels() const { return channels_; }
  unsigned long sampleRate() const { return sampleRate_; }

  // A frame is at most 6,144 bits per channel (ISO/IEC 14496-3, 4.5.3.1), and never empty.
  static constexpr std::size_t maximumFrameSize(int channels) {
    return static_cast<std::size_t>(channels < 1 ? 1 : channels) * 768;
  }

 private:
  void open();
  void* decoder_ = nullptr;
  std::vector<std::uint8_t> configuration_;
  unsigned long sampleRate_ = 0;
  int channels_ = 0;
  int decoderChannels_ = 0;  // as libfaad2 outputs them (mono comes out as two)
  bool plainOnly_ = false;
};

}  // namespace clipsalve
