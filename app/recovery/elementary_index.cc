#include "recovery/elementary_index.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recovery/bits.h"
#include "recovery/byte_source.h"
#include "recovery/media_bounds.h"
#include "recovery/source_parameters.h"
#include "support/l10n.h"

namespace clipsalve::RecoveryElementaryIndex {

namespace {

constexpr std::int64_t describedSliceBytes = 64;
// How much of the payload one search for a start code looks at in a go.
constexpr std::int64_t searchChunk = 1 << 20;

void poll(const RecoveryCancellationCheck& cancelled) {
  if (cancelled) cancelled();
}

// The first byte of the next 00 00 01 in [from, end), or end. Two zero bytes in a row are rare
// in coded video (only start codes and emulation prevention make them), so sixteen positions
// are tested at once for a zero byte followed by another, and only those few are looked at.
const std::uint8_t* findStartCode(const std::uint8_t* from, const std::uint8_t* end) {
  const std::uint8_t* p = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 18) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto pairs = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, zero), _mm_cmpeq_epi8(next, zero))));
    while (pairs != 0) {
      const int k = __builtin_ctz(pairs);
      if (p[k + 2] == 1) return p + k;
      pairs &= pairs - 1;
    }
    p += 16;
  }
#endif
  for (; end - p >= 3; ++p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  }
  return end;
}

template <typename Bytes>
std::int64_t be32(Bytes& data, std::int64_t offset) {
  const std::uint8_t* p = data.read(offset, 4).data();
  return (std::int64_t{p[0]} << 24) | (std::int64_t{p[1]} << 16) | (std::int64_t{p[2]} << 8) |
         std::int64_t{p[3]};
}

struct Scanned {
  std::vector<RecoveryScannedNAL> nals;
  RecoveryTerminalNAL terminal;
  RecoveryFraming framing = RecoveryFraming::annexB;
};

void record(Scanned& scanned, const RecoveryNAL& nal, const RecoveryCancellationCheck& cancelled) {
  const auto count = static_cast<std::int64_t>(scanned.nals.size());
  if (count % 128 == 0) poll(cancelled);
  if (count >= maximumNALUnits) throw RecoveryDJIIndex::unsupported();
  scanned.nals.push_back({nal, false});
}

// The first start code at or after `from` and before `upper`, or -1.
template <typename Bytes>
std::int64_t nextStartCode(Bytes& data, std::int64_t from, std::int64_t upper) {
  while (upper - from >= 3) {
    const auto window = data.chunk(from, std::min(searchChunk, upper - from));
    const std::uint8_t* hit = findStartCode(window.data(), window.data() + window.size());
    if (hit != window.data() + window.size()) return from + (hit - window.data());
    if (from + static_cast<std::int64_t>(window.size()) >= upper) break;
    // The next window overlaps this one by two bytes, for a start code across the boundary.
    from += static_cast<std::int64_t>(window.size()) - 2;
  }
  return -1;
}

template <typename Bytes>
void scanAnnexB(Scanned& scanned, Bytes& data, std::int64_t upper, std::int64_t prefixStart,
                std::int32_t prefixSize, bool truncated, const RecoveryCancellationCheck& cancelled) {
  for (;;) {
    const std::int64_t nalStart = prefixStart + prefixSize;
    const std::int64_t next = nextStartCode(data, nalStart, upper);
    if (next < 0) {
      // The last NAL unit has no start code after it: it runs to the end of the payload.
      if (upper - nalStart <= 0) throw RecoveryDJIIndex::unsupported();
      record(scanned, {prefixStart, upper - nalStart, 0, prefixSize}, cancelled);
      break;
    }
    std::int64_t nextPrefixStart = next;
    std::int32_t nextPrefixSize = 3;
    if (nextPrefixStart - 1 >= nalStart && data.at(nextPrefixStart - 1) == 0) {
      --nextPrefixStart;
      nextPrefixSize = 4;
    }
    if (nextPrefixStart - nalStart <= 0) throw RecoveryDJIIndex::unsupported();
    record(scanned, {prefixStart, nextPrefixStart - nalStart, 0, prefixSize}, cancelled);
    prefixStart = nextPrefixStart;
    prefixSize = nextPrefixSize;
  }
  scanned.terminal = {std::nullopt, false, truncated, true};
  scanned.framing = RecoveryFraming::annexB;
}

template <typename Bytes>
void scanLengthPrefixed(Scanned& scanned, Bytes& data, std::int64_t lower,
                        std::int64_t upper, bool truncated,
                        const RecoveryCancellationCheck& cancelled) {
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
    if (length == 0 || length > maximumNALSize) throw RecoveryDJIIndex::unsupported();
    if (length > left - 4) {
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

bool checkedPayload(const RecoveryNAL& nal, std::int64_t length, std::int64_t& payloadOffset) {
  if (nal.size < 1) return false;
  if (__builtin_add_overflow(nal.offset, std::int64_t{nal.prefixSize}, &payloadOffset)) return false;
  if (payloadOffset < 0) return false;
  std::int64_t end = 0;
  if (__builtin_add_overflow(payloadOffset, nal.size, &end)) return false;
  return end <= length;
}

}  // namespace

RecoveryNALDescription describe(const RecoveryNAL& nal, std::span<const std::uint8_t> data,
                                RecoveryCodec codec) {
  std::int64_t payloadOffset = 0;
  if (!checkedPayload(nal, static_cast<std::int64_t>(data.size()), payloadOffset)) {
    throw RecoveryDJIIndex::unsupported();
  }
  const std::uint8_t* header = data.data() + payloadOffset;
  const std::uint8_t h0 = header[0];
  if ((h0 & 0x80) != 0) throw RecoveryDJIIndex::unsupported();  // forbidden_zero_bit

  RecoveryNALDescription description;
  description.nal = nal;
  if (codec == RecoveryCodec::h264) {
    const int nal_unit_type = h0 & 0x1F;
    description.nal.type = nal_unit_type;
    if (nal_unit_type != 1 && (nal_unit_type < 5 || nal_unit_type > 13)) {
      throw RecoveryDJIIndex::unsupported();
    }
    if (nal_unit_type == 1 || nal_unit_type == 5) {
      const auto head = static_cast<std::size_t>(std::min(nal.size, describedSliceBytes));
      RecoveryBits bits(std::span<const std::uint8_t>(header, head), 1);
      const std::int64_t first_mb_in_slice = bits.ue();
      if (first_mb_in_slice > 0xFFFFFF) throw RecoveryDJIIndex::unsupported();
      description.sliceAddress = first_mb_in_slice;
      description.firstSlice = first_mb_in_slice == 0;
      description.isVCL = true;
      description.isRandomAccess = nal_unit_type == 5;
    }
    switch (nal_unit_type) {
      case 6: case 9: description.startsAccessUnit = true; break;
      case 7: case 8: case 13:
        description.isParameter = true;
        description.startsAccessUnit = true;
        break;
      case 10: case 11: description.endsStream = true; break;
      default: break;
    }
    return description;
  }

  if (nal.size < 2) throw RecoveryDJIIndex::unsupported();
  const std::uint8_t h1 = header[1];
  const int nuh_layer_id = ((h0 & 1) << 5) | (h1 >> 3);
  const int nuh_temporal_id_plus1 = h1 & 7;
  if (nuh_layer_id != 0 || nuh_temporal_id_plus1 == 0) throw RecoveryDJIIndex::unsupported();
  const int nal_unit_type = (h0 >> 1) & 0x3F;
  description.nal.type = nal_unit_type;
  const bool slice = nal_unit_type <= 9 || (nal_unit_type >= 16 && nal_unit_type <= 21);
  if (!slice && (nal_unit_type < 32 || nal_unit_type > 40)) throw RecoveryDJIIndex::unsupported();
  if (slice) {
    if (nal.size < 3) throw RecoveryDJIIndex::unsupported();
    description.isVCL = true;
    description.firstSlice = (header[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
    description.isRandomAccess = nal_unit_type >= 16;
    return description;
  }
  switch (nal_unit_type) {
    case 32: case 33: case 34:
      description.isParameter = true;
      description.startsAccessUnit = true;
      break;
    case 35: case 39: description.startsAccessUnit = true; break;
    case 36: case 37: description.endsStream = true; break;
    default: break;
  }
  return description;
}

namespace {

// describe() on bytes reached by offset: only the head that describe reads is fetched, and the
// description is the one describe() gives for the whole NAL unit.
template <typename Bytes>
RecoveryNALDescription describeIn(const RecoveryNAL& nal, Bytes& data, RecoveryCodec codec) {
  std::int64_t payloadOffset = 0;
  if (!checkedPayload(nal, data.size(), payloadOffset)) throw RecoveryDJIIndex::unsupported();
  const std::int64_t head = std::min(nal.size, describedSliceBytes);
  RecoveryNALDescription description =
      describe(RecoveryNAL{0, head, 0, 0}, data.read(payloadOffset, head), codec);
  description.nal = RecoveryNAL{nal.offset, nal.size, description.nal.type, nal.prefixSize};
  return description;
}

// The working state of one analysis: frames closed so far, the frame being built and the
// non-slice NAL units waiting to open the next one.
template <typename Bytes>
class Grouping {
 public:
  Grouping(Bytes& data, RecoveryCodec codec) : data_(data), codec_(codec) {}

  RecoveryStreamAnalysis run(std::span<const RecoveryScannedNAL> nals,
                             const RecoveryTerminalNAL& terminal, bool requireParameters,
                             const RecoveryCancellationCheck& cancelled) {
    for (std::size_t index = 0; index < nals.size(); ++index) {
      if (index % 128 == 0) poll(cancelled);
      const RecoveryNALDescription described = describeIn(nals[index].nal, data_, codec_);
      if (nals[index].metadataBefore) closeFrame();
      handle(described);
    }
    finish(terminal);
    return accept(requireParameters);
  }

 private:
  bool holdsSlice() const { return currentSlices_ > 0; }

  // Closes the frame being built when it holds a slice; the next frame starts empty.
  void closeFrame() {
    if (holdsSlice()) {
      // An exact-size copy: the scratch vector keeps its capacity for the next frame.
      frames_.push_back(RecoveryFrame{std::vector<RecoveryNAL>(current_.begin(), current_.end())});
      if (!sliceCount_) {
        sliceCount_ = currentSlices_;
      } else if (*sliceCount_ != currentSlices_) {
        uniformSlices_ = false;
      }
    }
    current_.clear();
    currentSlices_ = 0;
    lastSliceAddress_ = -1;
  }

  void handle(const RecoveryNALDescription& described) {
    const RecoveryNAL& nal = described.nal;
    if (described.isParameter) {
      collectParameterSet(nal);
    }
    if (described.startsAccessUnit && !described.isVCL) {
      closeFrame();
      pending_.push_back(nal);
    } else if (described.endsStream) {
      closeFrame();
    } else if (!described.isVCL) {
      (holdsSlice() ? current_ : pending_).push_back(nal);
    } else {
      slice(described);
    }
  }

  void collectParameterSet(const RecoveryNAL& nal) {
    if (nal.size > maximumParameterSetSize) throw RecoveryDJIIndex::unsupported();
    const auto bytes = data_.read(nal.payloadOffset(), nal.size);
    if (!started_) {
      if (static_cast<std::int64_t>(parameterList_.size()) >= maximumParameterSets ||
          parameterBytes_ + nal.size > maximumParameterBytes) {
        throw RecoveryDJIIndex::unsupported();
      }
      parameterList_.push_back({nal.type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      parameterBytes_ += nal.size;
    }
    const bool sequenceParameterSet = codec_ == RecoveryCodec::h264 ? nal.type == 7 : nal.type == 33;
    if (!sequenceParameterSet) return;
    const RecoverySourceParameters parsed = codec_ == RecoveryCodec::h264
                                                ? RecoverySourceParameters::h264(bytes)
                                                : RecoverySourceParameters::hevc(bytes);
    // Interlaced pictures cannot be rebuilt frame by frame.
    if (parsed.fieldCoded) throw RecoveryDJIIndex::unsupported();
    if (width_ != 0) {
      if (parsed.width > 0 && (parsed.width != width_ || parsed.height != height_)) {
        throw RepairFailure::message(
            L10n::engine("La définition change au cours de cette vidéo. Utilisez une vidéo de "
                         "référence correspondant aux réglages de tournage."));
      }
    } else {
      width_ = parsed.width;
      height_ = parsed.height;
      rate_ = parsed.rate;
    }
  }

  void slice(const RecoveryNALDescription& described) {
    if (described.firstSlice.value_or(false)) {
      closeFrame();
      current_.swap(pending_);
      pending_.clear();
      if (!started_) {
        firstRandomAccess_ = described.isRandomAccess;
        started_ = true;
      }
    } else if (!holdsSlice()) {
      // A picture must begin with its first slice, also after a metadata record.
      throw RecoveryDJIIndex::unsupported();
    }
    if (described.sliceAddress) {
      if (*described.sliceAddress <= lastSliceAddress_) throw RecoveryDJIIndex::unsupported();
      lastSliceAddress_ = *described.sliceAddress;
    }
    current_.push_back(described.nal);
    ++currentSlices_;
  }

  void finish(const RecoveryTerminalNAL& terminal) {
    if (terminal.metadataBefore) {
      closeFrame();
      if (!terminal.truncated) return;
    } else if (!terminal.truncated) {
      if (!holdsSlice()) return;
      if (frames_.size() >= 2 && uniformSlices_ && !terminal.unboundedAnnexB &&
          sliceCount_ && currentSlices_ == *sliceCount_) {
        closeFrame();
        return;
      }
      droppedTail_ = true;
      warnings_.push_back(
          L10n::engine("La dernière image sans limite de fin certaine a été écartée par prudence."));
      return;
    }
    // The data is cut off: the frame being built is known complete only when the cut NAL unit
    // is the first slice of the next picture.
    bool nextPictureBegan = false;
    if (terminal.nal) {
      try {
        const RecoveryNALDescription cut = describeIn(*terminal.nal, data_, codec_);
        nextPictureBegan = cut.isVCL && cut.firstSlice.value_or(false);
      } catch (const RepairFailure&) {
        nextPictureBegan = false;
      }
    }
    if (nextPictureBegan) closeFrame();
    droppedTail_ = true;
  }

  RecoveryStreamAnalysis accept(bool requireParameters) {
    if (frames_.size() < 2 || !firstRandomAccess_) throw RecoveryDJIIndex::unsupported();
    const std::vector<int> required =
        codec_ == RecoveryCodec::h264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
    const bool complete = std::all_of(required.begin(), required.end(), [&](int type) {
      return std::any_of(parameterList_.begin(), parameterList_.end(),
                         [&](const auto& entry) { return entry.first == type; });
    });
    std::vector<std::uint8_t> parameters;
    if (complete) {
      std::vector<const std::vector<std::uint8_t>*> seen;
      for (const auto& entry : parameterList_) {
        const std::vector<std::uint8_t>& bytes = entry.second;
        if (std::any_of(seen.begin(), seen.end(), [&](const auto* s) { return *s == bytes; })) {
          continue;
        }
        seen.push_back(&bytes);
        parameters.insert(parameters.end(), {0, 0, 0, 1});
        parameters.insert(parameters.end(), bytes.begin(), bytes.end());
      }
    }
    if (requireParameters && parameters.empty()) throw RecoveryDJIIndex::unsupported();
    // The index lives as long as the repair; it keeps no spare capacity.
    frames_.shrink_to_fit();
    RecoveryStreamAnalysis analysis;
    analysis.frames = std::move(frames_);
    analysis.codec = codec_;
    analysis.parameters = std::move(parameters);
    analysis.width = width_;
    analysis.height = height_;
    analysis.rate = rate_;
    analysis.droppedTail = droppedTail_;
    analysis.warnings = std::move(warnings_);
    return analysis;
  }

  Bytes& data_;
  RecoveryCodec codec_;
  std::vector<RecoveryFrame> frames_;
  std::optional<std::int64_t> sliceCount_;  // slice count of the first closed frame
  bool uniformSlices_ = true;               // every closed frame has that many
  std::vector<RecoveryNAL> current_;
  std::int64_t currentSlices_ = 0;
  std::int64_t lastSliceAddress_ = -1;
  std::vector<RecoveryNAL> pending_;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> parameterList_;
  std::int64_t parameterBytes_ = 0;
  bool firstRandomAccess_ = false;
  bool started_ = false;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  double rate_ = 0;
  bool droppedTail_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace

template <typename Bytes>
RecoveryStreamAnalysis chooseIn(std::span<const RecoveryScannedNAL> nals,
                                const RecoveryTerminalNAL& terminal, Bytes& data,
                                bool requireParameters, const RecoveryCancellationCheck& cancelled) {
  std::optional<RecoveryStreamAnalysis> chosen;
  int successes = 0;
  for (RecoveryCodec codec : {RecoveryCodec::h264, RecoveryCodec::hevc}) {
    // A cancellation passes through; any other failure only rules this codec out.
    try {
      RecoveryStreamAnalysis analysis =
          Grouping<Bytes>(data, codec).run(nals, terminal, requireParameters, cancelled);
      if (++successes == 1) chosen = std::move(analysis);
    } catch (const RepairFailure&) {
    }
  }
  if (successes != 1) throw RecoveryDJIIndex::unsupported();
  return std::move(*chosen);
}

template <typename Bytes>
RecoveryDJIIndex scanIn(Bytes& data, const RecoveryCancellationCheck& cancelled) {
  poll(cancelled);
  std::int64_t lower = 0;
  std::int64_t upper = data.size();
  bool truncated = false;
  if (const std::optional<RecoveryMediaBounds> bounds = detail::findMediaBounds(data)) {
    lower = bounds->lower;
    upper = bounds->upper;
    truncated = bounds->truncated;
  }
  if (upper - lower < 16) throw RecoveryDJIIndex::unsupported();

  // Annex B when 00 00 01 appears at payload offset 0 or 1 (a zero byte before it at offset 1
  // makes a 4-byte start code); anything else is read as length-prefixed.
  Scanned scanned;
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
  if (prefixStart) {
    scanAnnexB(scanned, data, upper, *prefixStart, prefixSize, truncated, cancelled);
  } else {
    scanLengthPrefixed(scanned, data, lower, upper, truncated, cancelled);
  }

  RecoveryStreamAnalysis analysis =
      chooseIn(std::span<const RecoveryScannedNAL>(scanned.nals), scanned.terminal, data,
               /*requireParameters=*/true, cancelled);
  RecoveryDJIIndex index;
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
  return Grouping<detail::SpanBytes>(bytes, codec).run(nals, terminal, requireParameters, cancelled);
}

RecoveryStreamAnalysis choose(std::span<const RecoveryScannedNAL> nals,
                              const RecoveryTerminalNAL& terminal,
                              std::span<const std::uint8_t> data, bool requireParameters,
                              const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return chooseIn(nals, terminal, bytes, requireParameters, cancelled);
}

RecoveryDJIIndex scan(std::span<const std::uint8_t> data,
                      const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return scanIn(bytes, cancelled);
}

RecoveryDJIIndex scan(const std::filesystem::path& url, const RecoveryCancellationCheck& cancelled) {
  RecoveryFileBytes bytes(url);
  return scanIn(bytes, cancelled);
}

}  // namespace clipsalve::RecoveryElementaryIndex

namespace clipsalve::detail {

RecoveryDJIIndex elementaryScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled) {
  return RecoveryElementaryIndex::scanIn(bytes, cancelled);
}

RecoveryDJIIndex elementaryScan(RecoveryFileBytes& bytes, const RecoveryCancellationCheck& cancelled) {
  return RecoveryElementaryIndex::scanIn(bytes, cancelled);
}

RecoveryStreamAnalysis chooseCodec(std::span<const RecoveryScannedNAL> nals,
                                   const RecoveryTerminalNAL& terminal, SpanBytes& bytes,
                                   bool requireParameters, const RecoveryCancellationCheck& cancelled) {
  return RecoveryElementaryIndex::chooseIn(nals, terminal, bytes, requireParameters, cancelled);
}

RecoveryStreamAnalysis chooseCodec(std::span<const RecoveryScannedNAL> nals,
                                   const RecoveryTerminalNAL& terminal, RecoveryFileBytes& bytes,
                                   bool requireParameters, const RecoveryCancellationCheck& cancelled) {
  return RecoveryElementaryIndex::chooseIn(nals, terminal, bytes, requireParameters, cancelled);
}

}  // namespace clipsalve::detail
