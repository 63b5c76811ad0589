#include "recovery/audio_proof.h"

#include <neaacdec.h>

#include "recovery/unreadable.h"

namespace clipsalve {

RecoveryAACProof::RecoveryAACProof(std::span<const std::uint8_t> audioSpecificConfig,
                                   bool plainOnly)
    : configuration_(audioSpecificConfig.begin(), audioSpecificConfig.end()),
      plainOnly_(plainOnly) {
  open();
}

RecoveryAACProof::~RecoveryAACProof() {
  if (decoder_) NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
}

void RecoveryAACProof::open() {
  if (decoder_) NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
  decoder_ = NeAACDecOpen();
  if (!decoder_) throw RecoveryUnreadable::inStream();
  const auto handle = static_cast<NeAACDecHandle>(decoder_);
  NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(handle);
  settings->outputFormat = FAAD_FMT_16BIT;
  settings->downMatrix = 0;
  // Below 24 kHz libfaad2 otherwise assumes an implicit SBR extension and doubles the rate.
  if (plainOnly_) settings->dontUpSampleImplicitSBR = 1;
  NeAACDecSetConfiguration(handle, settings);
  unsigned char channels = 0;
  if (configuration_.empty() || NeAACDecInit2(handle, configuration_.data(),
                                              static_cast<unsigned long>(configuration_.size()),
                                              &sampleRate_, &channels) != 0) {
    NeAACDecClose(handle);
    decoder_ = nullptr;
    throw RecoveryUnreadable::inStream();
  }
  channels_ = channels;
  decoderChannels_ = channels;
  // channelConfiguration: the four bits after the 5-bit object type and 4-bit frequency index.
  if (plainOnly_ && configuration_.size() >= 2) channels_ = (configuration_[1] >> 3) & 0xF;
}

std::vector<std::uint32_t> RecoveryAACProof::frames(std::span<const std::uint8_t> bytes,
                                                    std::size_t limit) {
  // Each run starts from a fresh decoder: libfaad2 keeps state from frames that went wrong,
  // and what a frame proves must not depend on the bytes that were tried before it.
  open();
  const auto handle = static_cast<NeAACDecHandle>(decoder_);
  std::vector<std::uint32_t> sizes;
  std::size_t at = 0;
  // raw_data_block() opens with id_syn_ele: an encoder starts the frames of a track with the
  // same channel element (a fill or data element may come first, as in a priming frame). A
  // program config element or an end element in that place, or a channel element other than
  // the run's, is other bytes that happen to decode.
  constexpr int ID_SCE = 0, ID_CPE = 1, ID_DSE = 4, ID_PCE = 5, ID_END = 7;
  int channelElement = -1;
  while (sizes.size() < limit && at < bytes.size()) {
    const int element = bytes[at] >> 5;
    if (element == ID_PCE || element == ID_END) break;
    if (element < ID_DSE) {
      if (channelElement >= 0 && element != channelElement) break;
      // A plain mono or stereo configuration is one single or one pair element per frame
      // (channelConfiguration 1 and 2, Table 1.19); libfaad2 itself plays mono as two channels.
      if (plainOnly_ && element != (channels_ == 1 ? ID_SCE : ID_CPE)) break;
      channelElement = element;
    }
    NeAACDecFrameInfo info{};
    NeAACDecDecode(handle, &info, const_cast<unsigned char*>(bytes.data() + at),
                   static_cast<unsigned long>(bytes.size() - at));
    if (info.error != 0 || info.bytesconsumed == 0 || info.bytesconsumed > bytes.size() - at ||
        info.bytesconsumed > maximumFrameSize(channels_)) {
      break;
    }
    // A frame that decodes to another layout than the track's (a program config element
    // that other bytes happen to spell) is not the track's.
    if (info.samples > 0 && (info.channels != decoderChannels_ || info.samplerate != sampleRate_))
      break;
    if (plainOnly_ && (info.sbr != NO_SBR || info.ps != 0)) break;
    sizes.push_back(static_cast<std::uint32_t>(info.bytesconsumed));
    at += info.bytesconsumed;
  }
  return sizes;
}

}  // namespace clipsalve
