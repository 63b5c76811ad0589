// Any bytes as a damaged media payload, walked with small real parameter sets of each codec,
// with and without stepping over foreign bytes: the walk and the timeline built from what it
// finds must stay inside the data and end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recovery/codec_parameters.h"
#include "recovery/picture_order.h"
#include "recovery/stream_walker.h"

namespace {

using namespace clipsalve;

RecoveryCodecParameters parametersFor(bool hevc) {
  if (hevc) {
    return readCodecParameters(
        RecoveryCodec::hevc,
        {{0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
          0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0x95, 0x98, 0x09},
         {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
          0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0x56, 0x69, 0x24, 0xca, 0xf0,
          0x16, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0c, 0x84},
         {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x22, 0x40}});
  }
  return readCodecParameters(RecoveryCodec::h264, {{0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x44, 0x26,
                                                    0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00,
                                                    0x00, 0x03, 0x00, 0xc8, 0x3c, 0x48, 0x96, 0x58},
                                                   {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const RecoveryCodecParameters avc = parametersFor(false);
  static const RecoveryCodecParameters hevc = parametersFor(true);
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  RecoveryWalkOptions options;
  options.stepOver = (control & 1) != 0;
  options.nalLengthSize = (control & 6) == 2 ? 2 : 4;
  if ((control & 32) != 0) {
    // Other tracks as a reference shows them: records of 16 bytes and a timecode of 4, in
    // place only after a picture, and a telemetry track of 100 to 3,000 bytes.
    options.otherChunks = [](const RecoveryChunkEnds& from, RecoveryStepPass pass,
                             std::vector<RecoveryChunkEnds>& ends) {
      if (pass != RecoveryStepPass::inPlace || from.kind == RecoveryChunkEnds::afterPicture)
        ends.push_back({from.low + 16, from.high + 16, 0});
      ends.push_back({from.low + 4, from.high + 4, 1});
      if (pass == RecoveryStepPass::ranges) ends.push_back({from.low + 100, from.high + 3000, 2});
    };
    options.videoMayFollow = [](int kind, RecoveryStepPass pass) {
      return pass != RecoveryStepPass::inPlace || kind != 1;
    };
  }
  std::vector<std::int32_t> counts;
  std::vector<bool> starts;
  std::int64_t total = 0;
  walkPayload(payload, 0, static_cast<std::int64_t>(payload.size()), (control & 8) != 0,
              (control & 16) != 0 ? hevc : avc, options, [&](const RecoveryWalkedPicture& picture) {
                for (const RecoveryByteRange& range : picture.ranges) {
                  if (range.begin < 0 || range.end > static_cast<std::int64_t>(payload.size()) ||
                      range.begin >= range.end) {
                    __builtin_trap();
                  }
                }
                total += picture.size;
                counts.push_back(static_cast<std::int32_t>(picture.pictureOrder));
                starts.push_back(picture.startsPeriod);
              });
  if (total > static_cast<std::int64_t>(payload.size())) __builtin_trap();
  const RecoveryTimeline timeline = planTimeline(counts, starts, (control >> 5) & 7);
  if (timeline.keptPictures > static_cast<std::int64_t>(counts.size())) __builtin_trap();
  return 0;
}
