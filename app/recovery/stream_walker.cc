#include "recovery/stream_walker.h"

#include <cstdlib>

#include <algorithm>
#include <array>
#include <optional>

#include "recovery/bits.h"
#include "recovery/byte_order.h"
#include "recovery/elementary_index.h"
#include "recovery/joined_units.h"
#include "recovery/media_bounds.h"
#include "recovery/metadata_record.h"
#include "recovery/nal_unit_types.h"
#include "recovery/picture_order.h"
#include "recovery/read_window.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

constexpr std::int64_t maximumNALSize = RecoveryElementaryIndex::maximumNALSize;
// Supplemental information is small; a larger "SEI" is more likely other bytes.
constexpr std::int64_t maximumSEISize = 4 * 1024 * 1024;
// Stepping over other tracks' chunks: how many may come one after another between two
// pictures, how many separate spans of offsets are followed, and how many offsets are tried.
constexpr int maximumStepChunks = 8;
constexpr std::size_t maximumStepSpans = 256;
constexpr std::int64_t maximumStepSearch = 16 * 1024 * 1024;
// A picture that restarts the count and stands alone is proven by the next one, looked for this
// far past it (the other tracks' samples between two pictures), through at most
// maximumLeadingUnits units that may open it.
constexpr std::int64_t maximumSuccessorSearch = 256 * 1024;
// A prefix NAL unit is its header and a few flags: it ends within the head the walk reads.
constexpr std::int64_t maximumPrefixSize = 64;

enum class UnitKind { slice, opener, endOfStream, other };

struct Unit {
  std::int64_t offset = 0;
  std::int64_t end = 0;
  int type = 0;  // nal_unit_type
  UnitKind kind = UnitKind::other;
  bool randomAccess = false;
  RecoverySliceHeader slice;
};

// The units gathered for a picture.
struct Gathered {
  std::vector<RecoveryByteRange> ranges;  // adjacent units merged
  std::vector<RecoveryNAL> nals;
  std::int64_t size = 0;

  void add(const Unit& unit, int prefixSize) {
    if (!ranges.empty() && ranges.back().end == unit.offset) {
      ranges.back().end = unit.end;
    } else {
      ranges.push_back({unit.offset, unit.end});
    }
    nals.push_back(
        RecoveryNAL{unit.offset, unit.end - unit.offset - prefixSize, unit.type, prefixSize});
    size += unit.end - unit.offset;
  }

  void clear() {
    ranges.clear();
    nals.clear();
    size = 0;
  }
};

// Whether a unit fits where it stands; copied to try a chain of units without committing.
struct GroupState {
  explicit GroupState(const RecoveryCodecParameters& parameters) : counter(parameters) {}
  bool started = false;  // a random-access picture has opened the stream
  bool open = false;     // the picture being built holds a slice
  int slices = 0;
  RecoverySliceHeader first;
  std::int64_t lastAddress = -1;
  RecoveryPictureOrderCounter counter;
  RecoveryPictureOrderCounter::Count order;
  std::int64_t orderJump = 0;  // |count − previous picture's count|; 0 when the count restarted
  std::int64_t orderStep = 0;  // the smallest non-zero jump seen: the stream's count per picture
  std::int64_t largestJump = 0;
};

bool quickHeader(const std::uint8_t* h, std::int64_t size, RecoveryCodec codec) {
  if ((h[0] & 0x80) != 0) return false;
  if (codec == RecoveryCodec::h264) {
    const int type = h[0] & 0x1F;
    return AvcNalUnitType::isKnown(type) || type == AvcNalUnitType::prefix;
  }
  if (size < 2) return false;
  if ((h[0] & 1) != 0 || (h[1] >> 3) != 0 || (h[1] & 7) == 0) return false;
  const int type = (h[0] >> 1) & 0x3F;
  return HevcNalUnitType::isKnown(type);
}

// sei_rbsp(): messages whose sizes add up exactly to the NAL unit, then the stop bit.
bool validSEI(std::span<const std::uint8_t> nal, int headerSize) {
  if (static_cast<std::int64_t>(nal.size()) > maximumSEISize) return false;
  try {
    const RecoveryBits bits(nal, headerSize);
    const auto& rbsp = bits.bytes();
    std::size_t at = 0;
    const auto value = [&](std::size_t& position) -> std::optional<std::size_t> {
      std::size_t total = 0;
      while (position < rbsp.size() && rbsp[position] == 0xFF) {
        total += 255;
        ++position;
      }
      if (position >= rbsp.size()) return std::nullopt;
      return total + rbsp[position++];
    };
    do {
      if (!value(at)) return false;  // payloadType
      const auto size = value(at);
      if (!size || *size > rbsp.size() - at) return false;
      at += *size;
    } while (at + 1 < rbsp.size());
    return at + 1 == rbsp.size() && rbsp[at] == 0x80;
  } catch (const RecoveryUnreadable&) {
    return false;
  }
}

// filler_data_rbsp(): 0xFF bytes, then the stop bit. Only its two ends are looked at: filler can
// run to many megabytes, and its bytes are copied, never interpreted.
bool validFiller(std::int64_t size, std::uint8_t first, std::uint8_t last, int headerSize) {
  return size > headerSize && last == 0x80 && (first == 0xFF || size == headerSize + 1);
}

class Walker {
 public:
  Walker(std::span<const std::uint8_t> data, std::int64_t lower, std::int64_t upper, bool truncated,
         const RecoveryCodecParameters& parameters, const RecoveryWalkOptions& options,
         const std::function<void(const RecoveryWalkedPicture&)>& sink)
      : window_(data, options.file, options.readSize),
        data_(data),
        lower_(lower),
        upper_(upper),
        truncated_(truncated),
        parameters_(parameters),
        options_(options),
        sink_(sink),
        state_(parameters),
        dataEnd_(options.zeroTailEnds ? zeroTailStart(data, lower, upper) : upper) {}

  RecoveryWalkSummary run() {
    std::int64_t pos = lower_;
    bool afterRecord = false;
    const int n = options_.nalLengthSize;
    while (true) {
      report(pos);
      if (pos >= dataEnd_ && dataEnd_ < upper_) {
        // Nothing was written from here on: the recording ends at a unit boundary.
        if (afterRecord) {
          closePicture();
        } else {
          closeIfUniform();
        }
        summary_.zeroTail = true;
        break;
      }
      if (dataEnd_ < upper_ && upper_ - pos >= n) {
        const std::int64_t declared = readLength(pos);
        if (declared >= 1 && pos + n + declared > dataEnd_ && declared <= maximumNALSize &&
            (dataEnd_ - pos - n <= 0 ||
             quickHeader(window_.at(pos + n, std::min<std::int64_t>(dataEnd_ - pos - n, 2)),
                         dataEnd_ - pos - n, parameters_.codec)) &&
            (!options_.stepOver || videoAfterOtherBytes(pos, dataEnd_ - pos - n) < 0)) {
          // The unit's bytes run into the zeros, so it was cut there.
          if (afterRecord || cutUnitStartsPicture(pos, dataEnd_ - pos - n)) closePicture();
          dropPicture();
          summary_.zeroTail = true;
          break;
        }
      }
      const std::int64_t remaining = upper_ - pos;
      if (remaining == 0) {
        // The data ends where a unit ends: the last picture is whole when it has as many
        // slices as every picture before it.
        if (afterRecord) {
          closePicture();
        } else {
          closeIfUniform();
        }
        summary_.cleanEnd = !truncated_ && !summary_.droppedTail;
        break;
      }
      if (remaining < n) {
        if (afterRecord) closePicture();
        dropPicture();
        break;
      }
      const std::int64_t length = readLength(pos);
      if (length >= 1 && length <= maximumNALSize && length > remaining - n &&
          (remaining == n ||
           quickHeader(window_.at(pos + n, std::min<std::int64_t>(remaining - n, 2)), remaining - n,
                       parameters_.codec)) &&
          (!options_.stepOver || videoAfterOtherBytes(pos, remaining - n) < 0)) {
        // The data ends inside this unit: it proves the picture before it whole only when its
        // header shows it starts a new picture. Another track's bytes that merely look like a
        // long length are stepped over like any others when video follows them.
        if (afterRecord || cutUnitStartsPicture(pos, remaining - n)) {
          closePicture();
        }
        dropPicture();
        break;
      }
      const auto unit = examine(pos, state_);
      // Where the walk steps over other tracks, any new picture may stand at the start of
      // another track's chunk whose first bytes merely look like a unit: it must prove itself
      // like a resynchronisation does.
      // So must a further slice of the picture there: another track's bytes read as a slice
      // that goes on with it (an IDR picture's numbers are mostly zeros) can be long enough to
      // swallow the pictures after it.
      if (unit && (!options_.stepOver || !options_.proveEveryPicture ||
                   (opensPicture(*unit) ? chainStartsAt(pos) : !swallowsPictures(*unit)))) {
        take(*unit);
        pos = unit->end;
        afterRecord = false;
        continue;
      }
      if (const auto end = metadataRecord(pos)) {
        summary_.metadataBytes += *end - pos;
        closePicture();
        pos = *end;
        afterRecord = true;
        continue;
      }
      if (!options_.stepOver) {
        summary_.stoppedAt = pos;
        if (afterRecord) closePicture();
        closeIfUniform();
        break;
      }
      std::int64_t next = -1;
      if (options_.chunkEnd && !options_.otherChunks) {
        const auto end = options_.chunkEnd(pos);
        if (end && *end > pos && *end < upper_ && chainStartsAt(*end)) next = *end;
      }
      if (next < 0) next = videoAfterOtherBytes(pos);
      if (next < 0) {
        // Zeros where a unit would start, then other bytes to the end, are neither a zero-filled
        // end nor a chunk of another track the walk can vouch for.
        if (options_.zeroTailEnds && upper_ - pos >= n && readLength(pos) == 0) {
          summary_.unexplainedTail = true;
        }
        summary_.skippedBytes += upper_ - pos;
        if (afterRecord) closePicture();
        closeIfUniform();
        if (options_.otherBytes) options_.otherBytes(pos, upper_, true);
        break;
      }
      // Another track's chunk holds whole samples, and the chain found after it opens a new
      // picture, so the picture before the chunk is whole.
      summary_.skippedBytes += next - pos;
      largestOtherBytes_ = std::max(largestOtherBytes_, next - pos);
      closePicture();
      if (options_.otherBytes) options_.otherBytes(pos, next, false);
      pos = next;
      afterRecord = false;
    }
    report(upper_);
    return summary_;
  }

 private:
  std::int64_t readLength(std::int64_t pos) const {
    return lengthPrefix(window_.at(pos, options_.nalLengthSize));
  }

  // The length prefix of a unit whose first bytes are `bytes`, as the stream writes it.
  std::int64_t lengthPrefix(const std::uint8_t* bytes) const {
    return static_cast<std::int64_t>(
        bigEndian({bytes, static_cast<std::size_t>(options_.nalLengthSize)}));
  }

  // The unit at `pos` if it is a NAL unit of the reference's stream that fits `state`.
  std::optional<Unit> examine(std::int64_t pos, const GroupState& state) const {
    const std::optional<Unit>& unit = classified(pos);
    if (!unit || unit->kind != UnitKind::slice) return unit;
    const RecoverySliceHeader& slice = unit->slice;
    if (slice.firstSlice) {
      if (!state.started && !unit->randomAccess) return std::nullopt;
      if (!state.counter.follows(slice)) return std::nullopt;
      return unit;
    }
    if (!state.open) return std::nullopt;
    const RecoverySliceHeader& first = state.first;
    if (slice.pic_parameter_set_id != first.pic_parameter_set_id ||
        slice.nal_unit_type != first.nal_unit_type || slice.address <= state.lastAddress) {
      return std::nullopt;
    }
    if (parameters_.codec == RecoveryCodec::h264 &&
        (slice.frame_num != first.frame_num || slice.idr_pic_id != first.idr_pic_id ||
         slice.pic_order_cnt_lsb != first.pic_order_cnt_lsb ||
         (slice.nal_ref_idc == 0) != (first.nal_ref_idc == 0))) {
      return std::nullopt;
    }
    if (parameters_.codec == RecoveryCodec::hevc && !slice.dependent_slice_segment_flag &&
        slice.slice_pic_order_cnt_lsb != first.slice_pic_order_cnt_lsb) {
      return std::nullopt;
    }
    return unit;
  }

  // What examine() knows of the unit at `pos` whatever comes before it. A resynchronising walk
  // looks at the same units again and again (a chain ahead, then each unit as it is taken), so
  // the last few answers are kept.
  const std::optional<Unit>& classified(std::int64_t pos) const {
    for (const Classified& known : classified_) {
      if (known.pos == pos) return known.unit;
    }
    Classified& slot = classified_[nextClassified_];
    nextClassified_ = (nextClassified_ + 1) % classified_.size();
    slot.pos = pos;
    slot.unit = classify(pos);
    return slot.unit;
  }

  std::optional<Unit> classify(std::int64_t pos) const {
    const int n = options_.nalLengthSize;
    if (upper_ - pos < n) return std::nullopt;
    const std::int64_t size = readLength(pos);
    if (size < 1 || size > maximumNALSize || size > upper_ - pos - n) return std::nullopt;
    std::optional<Unit> unit = readUnit(pos + n, size);
    // Bytes that are no NAL unit as a whole may hold several joined by start codes, which a
    // decoder reads one by one.
    if (!unit) unit = readJoinedUnits(pos + n, size);
    if (unit) {
      unit->offset = pos;
      unit->end = pos + n + size;
    }
    return unit;
  }

  // What the NAL unit of `size` bytes at `at` is, read alone; its offset and end are the
  // caller's to set.
  std::optional<Unit> readUnit(std::int64_t at, std::int64_t size) const {
    // The classification reads no more than the first 64 bytes of a unit.
    const std::int64_t headSize = std::min<std::int64_t>(size, 64);
    const std::span<const std::uint8_t> head(window_.at(at, headSize),
                                             static_cast<std::size_t>(headSize));
    if (!quickHeader(head.data(), size, parameters_.codec)) return std::nullopt;
    // A sub-layer the stream's sequence parameter sets do not have is not the stream's.
    if (parameters_.codec == RecoveryCodec::hevc &&
        (head[1] & 7) - 1 > parameters_.highestTemporalId()) {
      return std::nullopt;
    }
    RecoveryNALDescription description;
    try {
      description = RecoveryElementaryIndex::describe(RecoveryNAL{0, headSize, 0, 0}, head,
                                                      parameters_.codec);
    } catch (const RecoveryUnreadable&) {
      return std::nullopt;
    }
    // The whole unit, for the few kinds whose every byte is checked; read only when needed.
    const auto whole = [&] {
      return std::span<const std::uint8_t>(window_.at(at, size), static_cast<std::size_t>(size));
    };
    Unit unit;
    unit.type = description.nal.type;
    unit.randomAccess = description.isRandomAccess;
    const bool h264 = parameters_.codec == RecoveryCodec::h264;
    const int type = description.nal.type;
    const int nal_ref_idc = h264 ? (head[0] >> 5) & 3 : 0;
    const int headerSize = h264 ? 1 : 2;

    if (description.isVCL) {
      const auto slice = readSliceHeader(head, parameters_);
      if (!slice) return std::nullopt;
      // An IDR picture's frame_num is 0 (H.264, 7.4.3).
      if (h264 && slice->nal_unit_type == AvcNalUnitType::idrSlice && slice->frame_num != 0) {
        return std::nullopt;
      }
      unit.kind = UnitKind::slice;
      unit.slice = *slice;
      return unit;
    }
    if (description.isParameter) {
      // Copies in the stream must be the reference's own: another camera mode is not rebuilt.
      if (!parameters_.isKnownSet(whole())) return std::nullopt;
      unit.kind = UnitKind::opener;
      return unit;
    }
    if (description.endsStream) {
      if (size != headerSize || nal_ref_idc != 0) return std::nullopt;
      unit.kind = UnitKind::endOfStream;
      return unit;
    }
    if (h264 && nal_ref_idc != 0) return std::nullopt;  // SEI, delimiter, filler
    const bool delimiter = h264 ? type == AvcNalUnitType::accessUnitDelimiter
                                : type == HevcNalUnitType::AUD_NUT;
    const bool sei = h264 ? type == AvcNalUnitType::sei : HevcNalUnitType::isSei(type);
    const bool filler = h264 ? type == AvcNalUnitType::fillerData : type == HevcNalUnitType::FD_NUT;
    if (delimiter) {
      // primary_pic_type / pic_type, then the stop bit.
      if (size != headerSize + 1 || (head.back() & 0x1F) != 0x10 ||
          (!h264 && (head.back() >> 5) > 2)) {
        return std::nullopt;
      }
    } else if (sei) {
      // Messages are whole bytes, so the unit ends with the stop bit alone: a cheap test that
      // spares reading megabytes another track's bytes declare.
      if (size <= headerSize || window_.byte(at + size - 1) != 0x80) return std::nullopt;
      if (!validSEI(whole(), headerSize)) return std::nullopt;
    } else if (filler) {
      const std::uint8_t first = size > headerSize ? head[static_cast<std::size_t>(headerSize)] : 0;
      const std::uint8_t last = window_.byte(at + size - 1);
      if (!validFiller(size, first, last, headerSize)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    unit.kind = description.startsAccessUnit ? UnitKind::opener : UnitKind::other;
    return unit;
  }

  // The NAL units joined by start codes in the `size` bytes at `at`, read as a decoder reads
  // them (joined_units.h): units that may come before a slice, each judged as it would be
  // alone, then at most the slice they come before, which makes the whole a slice of the
  // picture. A prefix NAL unit belongs to the slice that follows it: one with no slice after it
  // in its length is refused, as is a unit that starts an access unit before a slice that does
  // not open a picture. The slice is read from its head like any other; whatever follows it in
  // the same length stays in its sample and is not looked at.
  std::optional<Unit> readJoinedUnits(std::int64_t at, std::int64_t size) const {
    const bool h264 = parameters_.codec == RecoveryCodec::h264;
    const std::int64_t end = at + size;
    std::optional<Unit> leading;  // what the units before the slice make of the length
    bool prefix = false;
    std::int64_t p = at;
    for (std::size_t k = 0; k < maximumJoinedUnits && p < end; ++k) {
      const std::uint8_t* h = window_.at(p, std::min<std::int64_t>(end - p, 2));
      if (!quickHeader(h, end - p, parameters_.codec)) return std::nullopt;
      const int nal_unit_type = h264 ? h[0] & 0x1F : (h[0] >> 1) & 0x3F;
      const bool slice =
          h264 ? AvcNalUnitType::isSlice(nal_unit_type) : HevcNalUnitType::isSlice(nal_unit_type);
      if (slice) {
        // A length that opens with a slice has been judged as that slice.
        if (k == 0) return std::nullopt;
        // The slice ends at the next start code, which its head may show, or with the length.
        const std::int64_t headSize = std::min<std::int64_t>(end - p, 64);
        const auto inHead = static_cast<std::int64_t>(joinedUnitEnd(std::span<const std::uint8_t>(
            window_.at(p, headSize), static_cast<std::size_t>(headSize))));
        std::optional<Unit> unit = readUnit(p, inHead < headSize ? inHead : end - p);
        if (!unit || unit->kind != UnitKind::slice) return std::nullopt;
        if (leading && leading->kind == UnitKind::opener && !unit->slice.firstSlice) {
          return std::nullopt;
        }
        return unit;
      }
      const bool isPrefix = h264 && nal_unit_type == AvcNalUnitType::prefix;
      // Any other unit ends within what such a unit may hold: its end is found before it is read.
      const std::int64_t reach = std::min(end - p, isPrefix ? maximumPrefixSize : maximumSEISize);
      const auto unitSize = static_cast<std::int64_t>(joinedUnitEnd(
          std::span<const std::uint8_t>(window_.at(p, reach), static_cast<std::size_t>(reach))));
      if (unitSize == reach && reach < end - p) return std::nullopt;
      if (isPrefix) {
        // nal_unit_header_svc_extension() (or _mvc_extension()) fills the three bytes after the
        // first; prefix_nal_unit_rbsp() may follow, or, as phones write it, nothing.
        if (unitSize < 4) return std::nullopt;
        prefix = true;
      } else {
        const std::optional<Unit> unit = readUnit(p, unitSize);
        if (!unit || unit->kind == UnitKind::slice || unit->kind == UnitKind::endOfStream) {
          return std::nullopt;
        }
        if (!leading || (leading->kind == UnitKind::other && unit->kind == UnitKind::opener)) {
          leading = unit;
        }
      }
      p += unitSize;
      if (p == end) break;
      // The start code, or zeros to the end of the length; a longer run of zeros is no video.
      const std::int64_t zerosSize = std::min<std::int64_t>(end - p, 64);
      const auto startCode = startCodeAfterUnit(std::span<const std::uint8_t>(
          window_.at(p, zerosSize), static_cast<std::size_t>(zerosSize)));
      if (!startCode) return std::nullopt;
      if (static_cast<std::int64_t>(*startCode) == zerosSize && zerosSize < end - p) {
        return std::nullopt;
      }
      p += static_cast<std::int64_t>(*startCode);
    }
    if (p < end || prefix) return std::nullopt;
    return leading;
  }

  static bool opensPicture(const Unit& unit) {
    return unit.kind == UnitKind::opener || (unit.kind == UnitKind::slice && unit.slice.firstSlice);
  }

  // Updates the grouping state for a unit; says whether it closes the picture being built and
  // whether it opens a new one.
  static void advance(GroupState& state, const Unit& unit, bool& closes, bool& opens) {
    closes = false;
    opens = false;
    switch (unit.kind) {
      case UnitKind::slice:
        if (unit.slice.firstSlice) {
          closes = state.open;
          opens = true;
          state.open = true;
          state.slices = 1;
          state.first = unit.slice;
          state.lastAddress = 0;
          {
            const RecoveryPictureOrderCounter::Count previous = state.order;
            const bool counted = state.started;
            state.order = state.counter.next(unit.slice);
            state.orderJump = 0;
            if (counted && !state.order.startsPeriod) {
              state.orderJump = std::abs(state.order.value - previous.value);
              if (state.orderJump > 0 &&
                  (state.orderStep == 0 || state.orderJump < state.orderStep)) {
                state.orderStep = state.orderJump;
              }
              state.largestJump = std::max(state.largestJump, state.orderJump);
            }
          }
          state.started = true;
        } else {
          ++state.slices;
          state.lastAddress = unit.slice.address;
        }
        break;
      case UnitKind::opener:
      case UnitKind::endOfStream:
        closes = state.open;
        state.open = false;
        break;
      case UnitKind::other:
        break;
    }
  }

  void take(const Unit& unit) {
    const bool startsNew = unit.kind == UnitKind::opener || unit.kind == UnitKind::endOfStream ||
                           (unit.kind == UnitKind::slice && unit.slice.firstSlice);
    // The picture's own fields are read before advance() replaces them.
    if (startsNew && state_.open) emit(state_.slices);
    bool closes = false;
    bool opens = false;
    advance(state_, unit, closes, opens);
    largestUnit_ = std::max(largestUnit_, unit.end - unit.offset);
    const int n = options_.nalLengthSize;
    if (opens) {
      current_ = std::move(pending_);
      pending_.clear();
      current_.add(unit, n);
      currentRandomAccess_ = unit.randomAccess;
    } else if (unit.kind == UnitKind::slice || (unit.kind == UnitKind::other && state_.open)) {
      current_.add(unit, n);
    } else if (unit.kind != UnitKind::endOfStream) {
      pending_.add(unit, n);
    }
  }

  void emit(int slices) {
    RecoveryWalkedPicture picture;
    picture.ranges = current_.ranges;
    picture.nals = current_.nals;
    picture.size = current_.size;
    picture.randomAccess = currentRandomAccess_;
    picture.firstSlice = state_.first;
    picture.pictureOrder = state_.order.value;
    picture.startsPeriod = state_.order.startsPeriod;
    sink_(picture);
    ++summary_.pictures;
    if (closedSlices_ == -1) {
      closedSlices_ = slices;
    } else if (closedSlices_ != slices) {
      closedSlices_ = -2;
    }
    current_.clear();
  }

  void closePicture() {
    if (!state_.open) return;
    emit(state_.slices);
    state_.open = false;
  }

  void dropPicture() {
    if (state_.open) summary_.droppedTail = true;
    state_.open = false;
    current_.clear();
  }

  // A picture with nothing after it is whole only when every picture before it had the same
  // number of slices and it has as many.
  void closeIfUniform() {
    if (state_.open && summary_.pictures >= 2 && closedSlices_ == state_.slices) {
      closePicture();
    } else {
      dropPicture();
    }
  }

  bool cutUnitStartsPicture(std::int64_t pos, std::int64_t present) const {
    std::int64_t at = pos + options_.nalLengthSize;
    const std::int64_t end = at + present;
    // Prefix NAL units joined by start codes to what follows say nothing of their own: the
    // unit after them does.
    for (std::size_t k = 0; k < maximumJoinedUnits && at < end; ++k) {
      const std::int64_t headSize = std::min<std::int64_t>(end - at, 64);
      const std::span<const std::uint8_t> head(window_.at(at, headSize),
                                               static_cast<std::size_t>(headSize));
      if (parameters_.codec != RecoveryCodec::h264 || (head[0] & 0x9F) != AvcNalUnitType::prefix) {
        return headStartsPicture(head, end - at);
      }
      const std::size_t size = joinedUnitEnd(head);
      if (size == head.size()) return false;
      const auto startCode = startCodeAfterUnit(head.subspan(size));
      if (!startCode || size + *startCode == head.size()) return false;
      at += static_cast<std::int64_t>(size + *startCode);
    }
    return false;
  }

  // Whether a unit cut short, of which `present` bytes remain, reads as a slice that goes on
  // with the stream: one that opens the next picture or continues the open one, with the frame
  // number H.264 gives it there (7.4.3), or a unit that opens a picture.
  bool cutUnitReadsAsSlice(std::int64_t pos, std::int64_t present) const {
    if (present < 2) return false;
    const std::int64_t headSize = std::min<std::int64_t>(present, 64);
    const std::span<const std::uint8_t> head(window_.at(pos + options_.nalLengthSize, headSize),
                                             static_cast<std::size_t>(headSize));
    if (!quickHeader(head.data(), present, parameters_.codec)) return false;
    try {
      const auto description = RecoveryElementaryIndex::describe(
          RecoveryNAL{0, headSize, 0, 0}, head, parameters_.codec);
      if (!description.isVCL) return cutUnitStartsPicture(pos, present);
      const auto slice = readSliceHeader(head, parameters_);
      if (!slice || !state_.started || description.isRandomAccess) return slice.has_value();
      if (!slice->firstSlice) return state_.open && slice->frame_num == state_.first.frame_num;
      return framesGoOn(state_, *slice);
    } catch (const RecoveryUnreadable&) {
      return false;
    }
  }

  // Whether a unit of which `present` bytes remain, whose head is `head`, opens a picture.
  bool headStartsPicture(std::span<const std::uint8_t> head, std::int64_t present) const {
    if (!quickHeader(head.data(), present, parameters_.codec)) return false;
    try {
      const auto description = RecoveryElementaryIndex::describe(
          RecoveryNAL{0, static_cast<std::int64_t>(head.size()), 0, 0}, head, parameters_.codec);
      if (description.isVCL) {
        const auto slice = readSliceHeader(head, parameters_);
        return slice && slice->firstSlice;
      }
      return description.startsAccessUnit;
    } catch (const RecoveryUnreadable&) {
      return false;
    }
  }

  std::optional<std::int64_t> metadataRecord(std::int64_t pos) const {
    // A record opens with filler or with the key of field 1, 2 or 3 holding bytes: the first
    // byte alone turns most other bytes away without touching the mapping.
    const std::uint8_t first = window_.byte(pos);
    const int key = first & 0x7F;
    if (first != 0x44 && key != 0x0A && key != 0x12 && key != 0x1A) return std::nullopt;
    return metadataRecordEnd(data_, pos, upper_);
  }

  // Where video resumes after other bytes that begin at `pos`: through the other tracks'
  // chunks when the caller knows them, else at the first chain found after `pos`. The answer
  // for the last offset asked is kept: the walk asks twice at a unit that runs past the end.
  // `cutPresent`: the bytes left of a unit that runs past the end of the data; -1 elsewhere.
  std::int64_t videoAfterOtherBytes(std::int64_t pos, std::int64_t cutPresent = -1) {
    const bool atCut = cutPresent >= 0;
    if (stepAsked_ == pos && stepAskedAtCut_ == atCut) return stepAnswer_;
    stepAsked_ = pos;
    stepAskedAtCut_ = atCut;
    // A unit that runs past the end of the data and reads as a slice that goes on with the
    // stream is most likely the picture the cut went through, and a search through its bytes
    // could take some of them for a picture: where the walk knows the other tracks, only their
    // chunks lead past it, and a search looks no further than the other tracks' bytes have
    // ever reached between two pictures (nowhere in a stream that showed none).
    std::int64_t until = -1;
    if (atCut && options_.searchWhenChunksFail && cutUnitReadsAsSlice(pos, cutPresent))
      until = largestOtherBytes_ > 0 ? pos + std::max<std::int64_t>(4096, 2 * largestOtherBytes_)
                                     : pos;
    const bool search = until != pos;
    if (options_.otherChunks) {
      stepAnswer_ = -1;
      for (const RecoveryStepPass pass :
           {RecoveryStepPass::inPlace, RecoveryStepPass::anyOrder, RecoveryStepPass::ranges}) {
        stepAnswer_ = throughOtherChunks(pos, pass);
        if (stepAnswer_ >= 0) break;
      }
      if (stepAnswer_ < 0 && options_.searchWhenChunksFail && search)
        stepAnswer_ = findChain(pos + 1, until);
    } else {
      stepAnswer_ = search ? findChain(pos + 1, until) : -1;
    }
    return stepAnswer_;
  }

  // The nearest proven picture that chunks of the other tracks, one after another from `pos`,
  // lead to; -1 when none does within a few chunks. The offsets reached are kept as spans, so
  // a track whose chunks vary in size is followed by the range of its sizes.
  std::int64_t throughOtherChunks(std::int64_t pos, RecoveryStepPass pass) {
    const int opening = summary_.pictures == 0 && !state_.open ? RecoveryChunkEnds::atStart
                                                               : RecoveryChunkEnds::afterPicture;
    std::vector<RecoveryChunkEnds> frontier = {{pos, pos, opening}};
    std::vector<RecoveryChunkEnds> ends;
    std::int64_t searched = 0;
    for (int depth = 0; depth < maximumStepChunks && !frontier.empty(); ++depth) {
      ends.clear();
      for (const RecoveryChunkEnds& span : frontier) options_.otherChunks(span, pass, ends);
      // The spans reached, in order, merged by what ends there, within the data, past where
      // the stretch began.
      for (RecoveryChunkEnds& end : ends) {
        end.low = std::max(end.low, pos + 1);
        end.high = std::min(end.high, dataEnd_ - 1);
      }
      std::erase_if(ends, [](const RecoveryChunkEnds& end) { return end.low > end.high; });
      std::sort(ends.begin(), ends.end(),
                [](const RecoveryChunkEnds& a, const RecoveryChunkEnds& b) {
                  return a.kind != b.kind ? a.kind < b.kind : a.low < b.low;
                });
      frontier.clear();
      for (const RecoveryChunkEnds& end : ends) {
        if (!frontier.empty() && end.kind == frontier.back().kind &&
            end.low <= frontier.back().high + 1) {
          frontier.back().high = std::max(frontier.back().high, end.high);
        } else if (frontier.size() < maximumStepSpans) {
          frontier.push_back(end);
        }
      }
      // The nearest picture among the spans reached.
      std::int64_t nearest = -1;
      for (const RecoveryChunkEnds& span : frontier) {
        if (options_.videoMayFollow && !options_.videoMayFollow(span.kind, pass)) continue;
        if (nearest >= 0 && span.low >= nearest) continue;
        searched += span.high - span.low + 1;
        if (searched > maximumStepSearch) return nearest;
        const std::int64_t high = nearest >= 0 ? std::min(span.high, nearest - 1) : span.high;
        const std::int64_t found = span.low == high ? (chainStartsAt(span.low) ? span.low : -1)
                                                    : findChain(span.low, high);
        if (found >= 0) nearest = found;
      }
      if (nearest >= 0) return nearest;
    }
    return -1;
  }

  // The first offset of [from, until] where a chain of valid units starts a new picture.
  std::int64_t findChain(std::int64_t from, std::int64_t until = -1) {
    if (until < 0) until = dataEnd_;
    const int n = options_.nalLengthSize;
    // Offsets are tried from a block of bytes held at once; a candidate's proof reads elsewhere,
    // so the block is fetched again after one.
    const std::uint8_t* block = nullptr;
    std::int64_t blockBase = 0;
    std::int64_t blockEnd = 0;
    std::int64_t reported = -1;
    for (std::int64_t o = from; o + n < dataEnd_ && o <= until; ++o) {
      if ((o >> 20) != reported) {
        reported = o >> 20;
        report(o);
      }
      if (o + n + 2 > blockEnd) {
        const std::int64_t wanted =
            std::min(std::max<std::int64_t>(options_.readSize / 2, 64), upper_ - o);
        block = window_.at(o, wanted);
        blockBase = o;
        blockEnd = o + wanted;
      }
      if (n == 4) {
        // A unit of at most 64 MiB has a four-byte length whose first byte is at most 4: most
        // offsets of another track's bytes are passed over here.
        const std::int64_t last = std::min(blockEnd - n - 2, dataEnd_ - n - 1);
        while (o < last && block[o - blockBase] > 4) ++o;
      }
      const std::uint8_t* bytes = block + (o - blockBase);
      const std::int64_t length = lengthPrefix(bytes);
      if (length < 1 || length > maximumNALSize || length > upper_ - o - n) continue;
      // At the payload's very end, a one-byte unit has nothing after its header in the block.
      if (o + n + std::min<std::int64_t>(length, 2) > blockEnd) {
        blockEnd = 0;
        if (!quickHeader(window_.at(o + n, std::min<std::int64_t>(length, 2)), length,
                         parameters_.codec)) {
          continue;
        }
      } else if (!quickHeader(bytes + n, length, parameters_.codec) ||
                 (o + n + 3 <= blockEnd && !mayOpenPicture(bytes + n, length))) {
        continue;
      }
      blockEnd = 0;
      if (chainStartsAt(o)) return o;
    }
    return -1;
  }

  // Whether a unit whose first three bytes are `h` can begin a chain as examine() would judge
  // it: the first slice of a picture, or a unit that may come before one. Spares the search the
  // far reads of a chain for most of another track's offsets.
  bool mayOpenPicture(const std::uint8_t* h, std::int64_t size) const {
    const auto knownSize = [&] {
      return std::any_of(
          parameters_.rawSets.begin(), parameters_.rawSets.end(),
          [&](const auto& set) { return static_cast<std::int64_t>(set.size()) == size; });
    };
    if (parameters_.codec == RecoveryCodec::h264) {
      const int type = h[0] & 0x1F;
      const int nal_ref_idc = (h[0] >> 5) & 3;
      // A first slice: first_mb_in_slice 0.
      if (AvcNalUnitType::isSlice(type)) return size >= 2 && (h[1] & 0x80) != 0;
      if (type == AvcNalUnitType::sei || type == AvcNalUnitType::accessUnitDelimiter) {
        return nal_ref_idc == 0;
      }
      if (AvcNalUnitType::isParameterSet(type)) return knownSize();
      if (type == AvcNalUnitType::prefix) return size >= 4;  // before the slice it belongs to
      return false;  // end of sequence or stream, filler
    }
    const int type = (h[0] >> 1) & 0x3F;
    if (HevcNalUnitType::isSlice(type)) return size >= 3 && (h[2] & 0x80) != 0;
    if (HevcNalUnitType::isParameterSet(type)) return knownSize();
    return type == HevcNalUnitType::AUD_NUT || type == HevcNalUnitType::PREFIX_SEI_NUT;
  }

  // How far a picture's order count may lie from the one before it and still continue the
  // stream: a few pictures either way, or as far as the stream's own groups of pictures have
  // jumped.
  std::int64_t orderReach(const GroupState& state) const {
    const std::int64_t step = state.orderStep > 0                        ? state.orderStep
                              : parameters_.codec == RecoveryCodec::h264 ? 2
                                                                         : 1;
    return std::max(step * 2 * (parameters_.reorderDepth() + 2), 2 * state.largestJump);
  }

  // Whether the units from `o` on are believed to be the reference's video. Normally several
  // must join up exactly. Muxers also write chunks of a single picture between chunks of other
  // tracks; a shorter run is believed only when it makes a whole picture that continues the
  // stream: no unit longer than the stream has shown (with a 1 MiB floor: another track's bytes
  // read as a length rarely start with that many zero bits), and a picture order count within
  // a few pictures of the last one.
  bool chainStartsAt(std::int64_t o) const {
    GroupState state = state_;
    state.open = false;  // the bytes before were not video
    const GroupState before = state;
    const std::int64_t longest = std::max<std::int64_t>(1024 * 1024, 2 * largestUnit_);
    bool picture = false;
    bool continues = true;
    // The run's picture restarts the count and nothing else spoke against it.
    bool restarts = false;
    // A unit longer than the stream has shown: believed only where the next pictures follow
    // it promptly and exactly (a camera's first IDR picture can be larger than any before it).
    bool tooLong = false;
    std::optional<Unit> opening;
    std::optional<RecoverySliceHeader> pictureSlice;
    std::int64_t position = o;
    for (int k = 0; k < resyncChain; ++k) {
      if (position == upper_) return k >= 1;
      const auto unit = examine(position, state);
      if (!unit) {
        // A picture of a single unit, proven by its header alone, may be another track's bytes
        // read as a unit long enough to swallow the very picture it imitates.
        if (k == 1 && opening->kind == UnitKind::slice && opening->slice.firstSlice &&
            swallowsItsPicture(*opening, before, state)) {
          return false;
        }
        const auto followedExactly = [&] {
          const std::int64_t within = std::max<std::int64_t>(4096, 2 * largestOtherBytes_);
          return pictureSlice &&
                 followedPromptly(position, state, *pictureSlice, within) == Followed::exactly;
        };
        if (k >= 1 && picture && continues) return !tooLong || followedExactly();
        // A picture that restarts the count, alone between other tracks' samples (a recorder
        // that writes every sample as its own chunk): the next picture, a few samples of the
        // other tracks further on, must continue its count, as a picture of the same stream.
        return k >= 1 && restarts && continuedAfter(position, state) &&
               (!tooLong || followedExactly());
      }
      if (k == 0) opening = unit;
      if (k == 0 && !(unit->kind == UnitKind::opener ||
                      (unit->kind == UnitKind::slice && unit->slice.firstSlice))) {
        return false;
      }
      if (unit->end - unit->offset > longest) tooLong = true;
      const std::int64_t reach = orderReach(state);
      bool closes = false;
      bool opens = false;
      advance(state, *unit, closes, opens);
      if (unit->kind == UnitKind::slice && unit->slice.firstSlice && !pictureSlice) {
        pictureSlice = unit->slice;
        // H.264 without gaps: the picture that goes on with the stream after other tracks'
        // bytes carries the frame number one on from the last picture's (7.4.3). Bytes that
        // merely parse as a slice header rarely do.
        if (options_.searchWhenChunksFail && !unit->randomAccess &&
            !framesGoOn(before, unit->slice)) {
          return false;
        }
      }
      if (opens) {
        // A picture that starts the count afresh has no order to check against the stream's:
        // alone, it is only a well-formed header, which another track's bytes can imitate.
        const bool fits =
            state.orderJump <= reach && !(options_.proveEveryPicture && state.order.startsPeriod);
        if (!picture) {
          picture = true;
          restarts = continues && state.orderJump <= reach && options_.proveEveryPicture &&
                     state.order.startsPeriod;
          if (!fits) continues = false;
        } else if (!fits) {
          // The run's own picture is whole; what follows it may be the next track's chunk
          // imitating a picture, and is judged when the walk gets there.
          if (options_.proveEveryPicture) return continues;
          continues = false;
        }
      }
      position = unit->end;
    }
    return true;
  }

  // Whether `first`, the only unit of a picture proven by its header alone, is another track's
  // bytes that swallow the picture they imitate: bytes just before a picture can read as a unit
  // whose header continues the count (with a short frame number, a header in eight or two does),
  // long enough to run into the picture itself. That picture then begins inside it, within as
  // many bytes as other tracks have shown between two pictures, continues the count from
  // `before` (the stream before `first`), and the stream goes on after it more surely than
  // after `first`. (A picture's own slice data may spell a header that fits by chance; the
  // stream seldom goes on after that more surely than after the picture itself.)
  bool swallowsItsPicture(const Unit& first, const GroupState& before,
                          const GroupState& afterFirst) const {
    const int n = options_.nalLengthSize;
    const std::int64_t within = std::max<std::int64_t>(4096, 2 * largestOtherBytes_);
    const Followed own = followedPromptly(first.end, afterFirst, first.slice, within);
    if (own == Followed::exactly) return false;
    const std::int64_t until = std::min(first.end, first.offset + within) - n - 3;
    const std::int64_t reach = orderReach(before);
    const std::uint8_t* block = nullptr;
    std::int64_t blockBase = 0;
    std::int64_t blockEnd = 0;
    for (std::int64_t p = first.offset + 1; p < until; ++p) {
      if (p + n + 3 > blockEnd) {
        blockBase = p;
        blockEnd = std::min(until + n + 3, p + std::max<std::int64_t>(options_.readSize / 2, 64));
        block = window_.at(blockBase, blockEnd - blockBase);
      }
      const std::uint8_t* bytes = block + (p - blockBase);
      if (n == 4 && bytes[0] > 4) continue;
      const std::int64_t length = lengthPrefix(bytes);
      if (length < 3 || length > maximumNALSize || length > upper_ - p - n ||
          !quickHeader(bytes + n, length, parameters_.codec) ||
          !mayOpenPicture(bytes + n, length)) {
        continue;
      }
      blockEnd = 0;  // what follows reads elsewhere
      const auto nested = examine(p, before);
      if (!nested || nested->kind != UnitKind::slice || !nested->slice.firstSlice) continue;
      GroupState after = before;
      bool closes = false;
      bool opens = false;
      advance(after, *nested, closes, opens);
      // Where the stream goes on after `first` too, though less surely (a random-access
      // picture comes right after its end), the picture must lie wholly inside it.
      if (opens && after.orderJump <= reach && (own == Followed::no || nested->end <= first.end) &&
          followedPromptly(nested->end, after, nested->slice, within) > own) {
        return true;
      }
    }
    return false;
  }

  // Whether `unit`, a further slice of the picture being built, swallows the pictures after
  // it, as swallowsItsPicture() judges a picture's only unit.
  bool swallowsPictures(const Unit& unit) const {
    if (unit.kind != UnitKind::slice) return false;
    GroupState after = state_;
    bool closes = false;
    bool opens = false;
    advance(after, unit, closes, opens);
    return swallowsItsPicture(unit, state_, after);
  }

  // How surely the stream goes on right after the picture `state` holds, whose first slice is
  // `slice` and whose units end at `from`: with its next slice there, or with the next picture
  // there or after no more than `within` bytes of other tracks. `exactly` when that picture
  // continues the count exactly (H.264: the frame number one on from a reference picture's),
  // `afresh` when it is a random-access picture (or, H.265, one whose count lies a few pictures
  // on) or when the data ends first; and, `depth` times over, the picture after it likewise
  // (slice data imitates a header that fits now and then, seldom two in a row).
  enum class Followed { no, afresh, exactly };
  Followed followedPromptly(std::int64_t from, const GroupState& state,
                            const RecoverySliceHeader& slice, std::int64_t within,
                            int depth = 1) const {
    const int n = options_.nalLengthSize;
    const std::optional<std::int64_t> frameNum = nextFrameNum(slice);
    const std::int64_t reach = orderReach(state);
    const std::int64_t until = std::min(dataEnd_, from + within);
    const std::uint8_t* block = nullptr;
    std::int64_t blockBase = 0;
    std::int64_t blockEnd = 0;
    for (std::int64_t o = from; o < until; ++o) {
      if (dataEnd_ - o < n + 3) return Followed::afresh;
      if (o + n + 3 > blockEnd) {
        blockBase = o;
        blockEnd = std::min(dataEnd_, std::max(until + n + 3, o + n + 3));
        blockEnd = std::min(blockEnd, o + std::max<std::int64_t>(options_.readSize / 2, 64));
        block = window_.at(blockBase, blockEnd - blockBase);
      }
      const std::uint8_t* bytes = block + (o - blockBase);
      if (n == 4 && bytes[0] > 4) continue;
      const std::int64_t length = lengthPrefix(bytes);
      if (length < 1 || length > maximumNALSize) continue;
      if (length > upper_ - o - n) {
        if (o == from) return Followed::afresh;  // the data ends inside the next unit
        continue;
      }
      if (!quickHeader(bytes + n, length, parameters_.codec) ||
          (length >= 3 && !mayOpenPicture(bytes + n, length) && o > from)) {
        continue;
      }
      blockEnd = 0;  // what follows reads elsewhere
      GroupState next = state;
      next.open = o == from;  // right after the picture, its next slice may follow
      std::int64_t position = o;
      for (int k = 0; k < maximumLeadingUnits && position < upper_; ++k) {
        const auto unit = examine(position, next);
        if (!unit) break;
        bool closes = false;
        bool opens = false;
        advance(next, *unit, closes, opens);
        if (unit->kind == UnitKind::slice && !opens) return Followed::exactly;  // it goes on
        if (opens && unit->kind == UnitKind::slice) {
          // Another track's bytes may imitate a picture that does not follow: looked past.
          Followed found = Followed::no;
          if (frameNum && !unit->randomAccess) {
            if (unit->slice.frame_num == *frameNum) found = Followed::exactly;
          } else if (unit->randomAccess || next.order.startsPeriod ||
                     (next.orderJump > 0 && next.orderJump <= reach)) {
            found = Followed::afresh;
          }
          if (found != Followed::no && depth > 0) {
            found =
                std::min(found, followedPromptly(unit->end, next, unit->slice, within, depth - 1));
          }
          if (found != Followed::no) return found;
          break;
        }
        if (unit->kind == UnitKind::slice) break;
        position = unit->end;
      }
    }
    return until >= dataEnd_ ? Followed::afresh : Followed::no;
  }

  // Whether a picture whose first slice is `slice` (not a random-access one) may follow the
  // pictures `state` has seen: H.264 without gaps gives it the frame number one on from the last
  // picture's (7.4.3); anything goes before the first picture or where the stream allows gaps.
  bool framesGoOn(const GroupState& state, const RecoverySliceHeader& slice) const {
    if (!state.started) return true;
    const std::optional<std::int64_t> expected = nextFrameNum(state.first);
    return !expected || slice.frame_num == *expected;
  }

  // H.264: the frame number the picture after one with `slice` carries, when the stream allows
  // no gaps in them (7.4.3: one on from a reference picture's, the same after another).
  std::optional<std::int64_t> nextFrameNum(const RecoverySliceHeader& slice) const {
    if (parameters_.codec != RecoveryCodec::h264) return std::nullopt;
    const auto picture = parameters_.avcPictures.find(slice.pic_parameter_set_id);
    if (picture == parameters_.avcPictures.end()) return std::nullopt;
    const auto sequence = parameters_.avcSequences.find(picture->second.seq_parameter_set_id);
    if (sequence == parameters_.avcSequences.end() ||
        sequence->second.gaps_in_frame_num_value_allowed_flag) {
      return std::nullopt;
    }
    const std::int64_t maxFrameNum = std::int64_t{1} << sequence->second.log2_max_frame_num;
    return (slice.frame_num + (slice.nal_ref_idc != 0 ? 1 : 0)) % maxFrameNum;
  }

  // Whether, after other tracks' samples that begin at `from`, a picture continues the count
  // of the picture `state` holds: its units (delimiters, SEI, then the first slice) read
  // against it, and its count lies a few pictures on from it. Nothing here searches further.
  bool continuedAfter(std::int64_t from, const GroupState& state,
                      bool restartContinues = false) const {
    // A unit of the stream right there that does not continue the picture's count is no other
    // track's sample: the picture is not proven.
    if (classified(from)) return false;
    // Behind DJI-style records the layout is DJI's, whose index vouches for its pictures with
    // the records' own description; the walk does not read past them on its own.
    if (metadataRecord(from)) return false;
    const int n = options_.nalLengthSize;
    const std::int64_t until = std::min(dataEnd_, from + maximumSuccessorSearch) - n - 2;
    const std::int64_t reach = orderReach(state);
    for (std::int64_t o = from; o < until; ++o) {
      const std::uint8_t* bytes = window_.at(o, n + 3);
      if (n == 4 && bytes[0] > 4) continue;
      const std::int64_t length = lengthPrefix(bytes);
      if (length < 1 || length > maximumNALSize || length > upper_ - o - n) continue;
      if (!quickHeader(bytes + n, length, parameters_.codec) ||
          (length >= 3 && !mayOpenPicture(bytes + n, length))) {
        continue;
      }
      GroupState next = state;
      next.open = false;
      std::int64_t position = o;
      for (int k = 0; k < maximumLeadingUnits && position < upper_; ++k) {
        const auto unit = examine(position, next);
        if (!unit) break;
        bool closes = false;
        bool opens = false;
        advance(next, *unit, closes, opens);
        if (opens) {
          if (restartContinues && next.order.startsPeriod) return true;
          if (!next.order.startsPeriod && next.orderJump > 0 && next.orderJump <= reach) {
            return true;
          }
          break;
        }
        if (unit->kind == UnitKind::slice) break;
        position = unit->end;
      }
    }
    return false;
  }

  void report(std::int64_t pos) {
    if (!options_.progress || upper_ <= lower_) return;
    const std::int64_t percent = (pos - lower_) * 100 / (upper_ - lower_);
    while (nextPercent_ <= 100 && nextPercent_ <= percent) {
      options_.progress(nextPercent_);
      nextPercent_ += 5;
    }
  }

  struct Classified {
    std::int64_t pos = -1;
    std::optional<Unit> unit;
  };
  mutable std::array<Classified, 8> classified_;
  mutable std::size_t nextClassified_ = 0;
  mutable RecoveryReadWindow window_;
  std::int64_t largestOtherBytes_ = 0;  // the most bytes of other tracks between two pictures
  std::span<const std::uint8_t> data_;
  std::int64_t lower_;
  std::int64_t upper_;
  bool truncated_;
  const RecoveryCodecParameters& parameters_;
  const RecoveryWalkOptions& options_;
  const std::function<void(const RecoveryWalkedPicture&)>& sink_;
  GroupState state_;
  Gathered current_;
  bool currentRandomAccess_ = false;
  Gathered pending_;       // units before the picture's first slice
  int closedSlices_ = -1;  // slices of every closed picture; -2 once they differ
  int nextPercent_ = 5;
  std::int64_t stepAsked_ = -1;
  bool stepAskedAtCut_ = false;
  std::int64_t stepAnswer_ = -1;
  std::int64_t largestUnit_ = 0;
  RecoveryWalkSummary summary_;
  std::int64_t dataEnd_;  // where a zero-filled tail begins; upper_ without one
};

}  // namespace

RecoveryWalkSummary walkPayload(std::span<const std::uint8_t> data, std::int64_t lower,
                                std::int64_t upper, bool truncated,
                                const RecoveryCodecParameters& parameters,
                                const RecoveryWalkOptions& options,
                                const std::function<void(const RecoveryWalkedPicture&)>& picture) {
  return Walker(data, lower, upper, truncated, parameters, options, picture).run();
}

}  // namespace clipsalve
