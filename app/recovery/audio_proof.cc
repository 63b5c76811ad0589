#include "recovery/audio_proof.h"

#include <neaacdec.h>

#include "engine/repair_types.h"
#include "recovery/dji_index.h"

namespace clipsalve {

RecoveryAACProof::RecoveryAACProof(std::span<const std::uint8_t> audioSpecificConfig)
    : configuration_(audioSpecificConfig.begin(), audioSpecificConfig.end()) {
  open();
}

RecoveryAACProof::~RecoveryAACProof() {
  if (decoder_) NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
}

void RecoveryAACProof::open() {
  if (decoder_) NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
  decoder_ = NeAACDecOpen();
  if (!decoder_) throw RecoveryDJIIndex::unsupported();
  const auto handle = static_cast<NeAACDecHandle>(decoder_);
  NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(handle);
  settings->outputFormat = FAAD_FMT_16BIT;
  settings->downMatrix = 0;
  NeAACDecSetConfiguration(handle, settings);
  unsigned char channels = 0;
  if (configuration_.empty() || NeAACDecInit2(handle, configuration_.data(),
                                              static_cast<unsigned long>(configuration_.size()),
                                              &sampleRate_, &channels) != 0) {
    NeAACDecClose(handle);
    decoder_ = nullptr;
    throw RecoveryDJIIndex::unsupported();
  }
  channels_ = channels;
}

std::vector<std::uint32_t> RecoveryAACProof::frames(std::span<const std::uint8_t> bytes,
                                                    std::size_t limit) {
  // Each run starts from a fresh decoder: libfaad2 keeps state from frames that went wrong,
  // and what a frame proves must not depend on the bytes that were tried before it.
  open();
  const auto handle = static_cast<NeAACDecHandle>(decoder_);
  std::vector<std::uint32_t> sizes;
  std::size_t at = 0;
  while (sizes.size() < limit && at < bytes.size()) {
    NeAACDecFrameInfo info{};
    NeAACDecDecode(handle, &info, const_cast<unsigned char*>(bytes.data() + at),
                   static_cast<unsigned long>(bytes.size() - at));
    if (info.error != 0 || info.bytesconsumed == 0 || info.bytesconsumed > bytes.size() - at ||
        info.bytesconsumed > maximumFrameSize(channels_)) {
      break;
    }
    sizes.push_back(static_cast<std::uint32_t>(info.bytesconsumed));
    at += info.bytesconsumed;
  }
  return sizes;
}

}  // namespace clipsalve
