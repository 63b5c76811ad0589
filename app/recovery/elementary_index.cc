#include "recovery/elementary_index.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include "recovery/bits.h"
#include "recovery/byte_source.h"
#include "recovery/grouping.h"
#include "recovery/interleaved_scan.h"
#include "recovery/media_bounds.h"
#include "recovery/nal_unit_types.h"
#include "recovery/source_parameters.h"
#include "recovery/start_code.h"
#include "recovery/unreadable.h"
#include "support/l10n.h"

namespace clipsalve::RecoveryElementaryIndex {

namespace {

// How much of the payload one search for a start code looks at in a go.
constexpr std::int64_t searchChunk = 1 << 18;
// What of a NAL unit's start the search keeps at hand for its description: a slice's head, or a
// whole parameter set of common size.
constexpr std::int64_t retainedHead = 256;

void poll(const RecoveryCancellationCheck& cancelled) {
  if (cancelled) cancelled();
}

template <typename Bytes>
std::int64_t be32(Bytes& data, std::int64_t offset) {
  return static_cast<std::int64_t>(detail::bigEndianAt(data, offset, 4));
}

// A scan in progress: each complete NAL unit goes on to the analyses as soon as it is found,
// while its header is still in the window just read; then how the data ends.
struct Scanned {
  detail::CodecChoice<detail::SpanBytes>* fromMemory = nullptr;
  detail::CodecChoice<RecoveryFileBytes>* fromFile = nullptr;
  std::int64_t count = 0;
  RecoveryTerminalNAL terminal;
  RecoveryFraming framing = RecoveryFraming::annexB;

  void add(const RecoveryScannedNAL& nal) {
    if (fromMemory) fromMemory->add(nal);
    if (fromFile) fromFile->add(nal);
  }
};

void record(Scanned& scanned, const RecoveryNAL& nal, const RecoveryCancellationCheck& cancelled) {
  if (scanned.count % 128 == 0) poll(cancelled);
  if (scanned.count >= maximumNALUnits) throw RecoveryUnreadable::inStream();
  ++scanned.count;
  scanned.add({nal, false});
}

// The first start code at or after `from` and before `upper`, or -1.
template <typename Bytes>
std::int64_t nextStartCode(Bytes& data, std::int64_t from, std::int64_t upper) {
  while (upper - from >= 3) {
    const auto window = data.chunk(from, std::min(searchChunk, upper - from));
    const std::uint8_t* hit = detail::findStartCode(window.data(), window.data() + window.size());
    if (hit != window.data() + window.size()) return from + (hit - window.data());
    if (from + static_cast<std::int64_t>(window.size()) >= upper) break;
    // The next window overlaps this one by two bytes, for a start code across the boundary.
    from += static_cast<std::int64_t>(window.size()) - 2;
  }
  return -1;
}

template <typename Bytes>
void scanAnnexB(Scanned& scanned, Bytes& data, std::int64_t upper, std::int64_t prefixStart,
                std::int32_t prefixSize, bool truncated,
                const RecoveryCancellationCheck& cancelled) {
  for (;;) {
    const std::int64_t nalStart = prefixStart + prefixSize;
    const std::int64_t next = nextStartCode(data, nalStart, upper);
    if (next < 0) {
      // The last NAL unit has no start code after it: it runs to the end of the payload.
      if (upper - nalStart <= 0) throw RecoveryUnreadable::inStream();
      record(scanned, {prefixStart, upper - nalStart, 0, prefixSize}, cancelled);
      break;
    }
    std::int64_t nextPrefixStart = next;
    std::int32_t nextPrefixSize = 3;
    if (nextPrefixStart - 1 >= nalStart && data.at(nextPrefixStart - 1) == 0) {
      --nextPrefixStart;
      nextPrefixSize = 4;
    }
    if (nextPrefixStart - nalStart <= 0) throw RecoveryUnreadable::inStream();
    record(scanned, {prefixStart, nextPrefixStart - nalStart, 0, prefixSize}, cancelled);
    // The next NAL unit's head is in the search window now; its description reads it only
    // once the search has found where it ends, perhaps several windows further on.
    data.retain(next + 3, retainedHead);
    prefixStart = nextPrefixStart;
    prefixSize = nextPrefixSize;
  }
  scanned.terminal = {std::nullopt, false, truncated, true};
  scanned.framing = RecoveryFraming::annexB;
}

// Whether two bytes can open a NAL unit of H.264 (one of the types a stream carries) or of
// H.265 (base layer, a temporal sub-layer).
bool unitHeaderOfEitherCodec(std::uint8_t first, std::uint8_t second) {
  if ((first & 0x80) != 0) return false;
  const bool avc = AvcNalUnitType::isKnown(first & 0x1F);
  const bool hevc = (first & 1) == 0 && (second >> 3) == 0 && (second & 7) != 0;
  return avc || hevc;
}

template <typename Bytes>
void scanLengthPrefixed(Scanned& scanned, Bytes& data, std::int64_t lower, std::int64_t upper,
                        bool truncated, const RecoveryCancellationCheck& cancelled) {
  std::int64_t pos = lower;
  for (;;) {
    const std::int64_t left = upper - pos;
    if (left == 0) {
      scanned.terminal = {std::nullopt, false, truncated, false};
      break;
    }
    if (left < 4) {
      scanned.terminal = {std::nullopt, false, true, false};
      break;
    }
    const std::int64_t length = be32(data, pos);
    if (length == 0 || length > maximumNALSize) throw RecoveryUnreadable::inStream();
    if (length > left - 4) {
      // A unit cut by the end of the data still shows a header of the stream. Where neither
      // codec could have written the bytes after the length, the length was another track's
      // (a timecode sample's, before the next video chunk), and the walk that steps over other
      // tracks takes over.
      if (left > 5 && !unitHeaderOfEitherCodec(data.at(pos + 4), data.at(pos + 5))) {
        throw RecoveryUnreadable::inStream();
      }
      std::optional<RecoveryNAL> cut;
      if (left > 4) cut = RecoveryNAL{pos, left - 4, 0, 4};
      scanned.terminal = {cut, false, true, false};
      break;
    }
    record(scanned, {pos, length, 0, 4}, cancelled);
    pos += 4 + length;
  }
  scanned.framing = RecoveryFraming::lengthPrefixed;
}

}  // namespace

RecoveryNALDescription describe(const RecoveryNAL& nal, std::span<const std::uint8_t> data,
                                RecoveryCodec codec) {
  std::int64_t payloadOffset = 0;
  if (!detail::checkedPayload(nal, static_cast<std::int64_t>(data.size()), payloadOffset)) {
    throw RecoveryUnreadable::inStream();
  }
  const std::uint8_t* header = data.data() + payloadOffset;
  const std::uint8_t h0 = header[0];
  if ((h0 & 0x80) != 0) throw RecoveryUnreadable::inStream();  // forbidden_zero_bit

  RecoveryNALDescription description;
  description.nal = nal;
  if (codec == RecoveryCodec::h264) {
    const int nal_unit_type = h0 & 0x1F;
    description.nal.type = nal_unit_type;
    if (!AvcNalUnitType::isKnown(nal_unit_type)) throw RecoveryUnreadable::inStream();
    if (AvcNalUnitType::isSlice(nal_unit_type)) {
      const auto head = static_cast<std::size_t>(std::min(nal.size, detail::describedSliceBytes));
      RecoveryBits bits(std::span<const std::uint8_t>(header, head), 1);
      const std::int64_t first_mb_in_slice = bits.ue();
      if (first_mb_in_slice > 0xFFFFFF) throw RecoveryUnreadable::inStream();
      description.sliceAddress = first_mb_in_slice;
      description.firstSlice = first_mb_in_slice == 0;
      description.isVCL = true;
      description.isRandomAccess = nal_unit_type == AvcNalUnitType::idrSlice;
    }
    switch (nal_unit_type) {
      case AvcNalUnitType::sei:
      case AvcNalUnitType::accessUnitDelimiter:
        description.startsAccessUnit = true;
        break;
      case AvcNalUnitType::sequenceParameterSet:
      case AvcNalUnitType::pictureParameterSet:
      case AvcNalUnitType::sequenceParameterSetExtension:
        description.isParameter = true;
        description.startsAccessUnit = true;
        break;
      case AvcNalUnitType::endOfSequence:
      case AvcNalUnitType::endOfStream:
        description.endsStream = true;
        break;
      default:
        break;
    }
    return description;
  }

  if (nal.size < 2) throw RecoveryUnreadable::inStream();
  const std::uint8_t h1 = header[1];
  const int nuh_layer_id = ((h0 & 1) << 5) | (h1 >> 3);
  const int nuh_temporal_id_plus1 = h1 & 7;
  if (nuh_layer_id != 0 || nuh_temporal_id_plus1 == 0) throw RecoveryUnreadable::inStream();
  const int nal_unit_type = (h0 >> 1) & 0x3F;
  description.nal.type = nal_unit_type;
  const bool slice = HevcNalUnitType::isSlice(nal_unit_type);
  if (!HevcNalUnitType::isKnown(nal_unit_type)) throw RecoveryUnreadable::inStream();
  if (slice) {
    if (nal.size < 3) throw RecoveryUnreadable::inStream();
    description.isVCL = true;
    description.firstSlice = (header[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
    description.isRandomAccess = HevcNalUnitType::isRandomAccess(nal_unit_type);
    return description;
  }
  switch (nal_unit_type) {
    case HevcNalUnitType::VPS_NUT:
    case HevcNalUnitType::SPS_NUT:
    case HevcNalUnitType::PPS_NUT:
      description.isParameter = true;
      description.startsAccessUnit = true;
      break;
    case HevcNalUnitType::AUD_NUT:
    case HevcNalUnitType::PREFIX_SEI_NUT:
      description.startsAccessUnit = true;
      break;
    case HevcNalUnitType::EOS_NUT:
    case HevcNalUnitType::EOB_NUT:
      description.endsStream = true;
      break;
    default:
      break;
  }
  return description;
}

template <typename Bytes>
RecoveryStreamAnalysis chooseIn(std::span<const RecoveryScannedNAL> nals,
                                const RecoveryTerminalNAL& terminal, Bytes& data,
                                bool requireParameters,
                                const RecoveryCancellationCheck& cancelled) {
  detail::CodecChoice<Bytes> choice(data, requireParameters, cancelled);
  for (const RecoveryScannedNAL& nal : nals) choice.add(nal);
  return choice.end(terminal);
}

template <typename Bytes>
RecoveryFrameIndex scanIn(Bytes& data, const RecoveryCancellationCheck& cancelled) {
  poll(cancelled);
  const RecoveryMediaBounds payload = detail::payloadBounds(data);
  const std::int64_t lower = payload.lower;
  const std::int64_t upper = payload.upper;
  const bool truncated = payload.truncated;
  if (upper - lower < 16) throw RecoveryUnreadable::inStream();

  // Annex B when 00 00 01 appears at payload offset 0 or 1 (a zero byte before it at offset 1
  // makes a 4-byte start code); anything else is read as length-prefixed.
  detail::CodecChoice<Bytes> choice(data, /*requireParameters=*/true, cancelled);
  Scanned scanned;
  if constexpr (std::is_same_v<Bytes, RecoveryFileBytes>) {
    scanned.fromFile = &choice;
  } else {
    scanned.fromMemory = &choice;
  }
  std::optional<std::int64_t> prefixStart;
  std::int32_t prefixSize = 3;
  {
    const auto payload = data.read(lower, 5);
    for (int i = 0; i + 2 < 5; ++i) {
      if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1) {
        if (i <= 1) {
          const bool fourBytes = i == 1 && payload[0] == 0;
          prefixStart = fourBytes ? lower : lower + i;
          prefixSize = fourBytes ? 4 : 3;
        }
        break;
      }
    }
  }
  RecoveryStreamAnalysis analysis;
  if (prefixStart) {
    scanAnnexB(scanned, data, upper, *prefixStart, prefixSize, truncated, cancelled);
    analysis = choice.end(scanned.terminal);
  } else {
    try {
      scanLengthPrefixed(scanned, data, lower, upper, truncated, cancelled);
      analysis = choice.end(scanned.terminal);
    } catch (const RecoveryUnreadable&) {
      if (scanned.count >= maximumNALUnits) throw;
      // Not one unit after another to the end: chunks of other tracks lie between the video's,
      // or the recording ends in zeros. The walk that steps over them decides.
      return detail::interleavedScan(data, cancelled, nullptr);
    }
  }
  RecoveryFrameIndex index;
  index.frames = std::move(analysis.frames);
  index.width = analysis.width;
  index.height = analysis.height;
  index.frameRate = analysis.rate;
  index.truncatedTail = analysis.droppedTail;
  index.skippedMetadataBytes = 0;
  index.codec = analysis.codec;
  index.parameterSets = std::move(analysis.parameters);
  index.framing = scanned.framing;
  index.warnings = std::move(analysis.warnings);
  return index;
}

RecoveryStreamAnalysis analyse(std::span<const RecoveryScannedNAL> nals,
                               const RecoveryTerminalNAL& terminal,
                               std::span<const std::uint8_t> data, RecoveryCodec codec,
                               bool requireParameters, const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  detail::Grouping<detail::SpanBytes> grouping(bytes, codec);
  for (std::size_t index = 0; index < nals.size(); ++index) {
    grouping.add(nals[index], static_cast<std::int64_t>(index), cancelled);
  }
  return grouping.end(terminal, requireParameters);
}

RecoveryStreamAnalysis choose(std::span<const RecoveryScannedNAL> nals,
                              const RecoveryTerminalNAL& terminal,
                              std::span<const std::uint8_t> data, bool requireParameters,
                              const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return chooseIn(nals, terminal, bytes, requireParameters, cancelled);
}

RecoveryFrameIndex scan(std::span<const std::uint8_t> data,
                        const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return scanIn(bytes, cancelled);
}

RecoveryFrameIndex scan(const std::filesystem::path& url,
                        const RecoveryCancellationCheck& cancelled) {
  RecoveryFileBytes bytes(url);
  return scanIn(bytes, cancelled);
}

}  // namespace clipsalve::RecoveryElementaryIndex

namespace clipsalve::detail {

RecoveryFrameIndex elementaryScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled) {
  return RecoveryElementaryIndex::scanIn(bytes, cancelled);
}

RecoveryFrameIndex elementaryScan(RecoveryFileBytes& bytes,
                                  const RecoveryCancellationCheck& cancelled) {
  return RecoveryElementaryIndex::scanIn(bytes, cancelled);
}

}  // namespace clipsalve::detail
