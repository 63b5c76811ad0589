#include "recovery/dji_index.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "recovery/byte_source.h"
#include "recovery/elementary_index.h"
#include "recovery/grouping.h"
#include "recovery/media_bounds.h"
#include "recovery/source_parameters.h"
#include "support/l10n.h"
#include "support/process_runner.h"

namespace clipsalve {

namespace {

constexpr std::int64_t maximumRecordLength = 67'108'864;
constexpr std::int64_t maximumFields = 100'000;
constexpr std::int64_t recognitionWindow = 1'048'576;
constexpr std::uint32_t fillerMarker = 0x44332211;
constexpr std::int64_t fillerLengths[] = {1'447'208, 1'929'848};

// One protocol-buffer field: for wire type 0 `value` is the number; for the others `start` and
// `end` delimit the value bytes.
struct Field {
  std::uint64_t number = 0;
  int wireType = 0;
  std::uint64_t value = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

template <typename Bytes>
class Layout {
 public:
  explicit Layout(Bytes& data) : data_(data) {}

  std::uint32_t be32(std::int64_t offset) const {
    return static_cast<std::uint32_t>(RecoveryMediaBounds::be(data_.read(offset, 4), 0, 4));
  }

  // A base-128 varint of at most 9 bytes that ends before `limit`.
  std::uint64_t varint(std::int64_t& position, std::int64_t limit) const {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      if (position >= limit) throw RecoveryDJIIndex::unsupported();
      const std::uint8_t byte = data_.at(position++);
      value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    throw RecoveryDJIIndex::unsupported();
  }

  // The body [from, to) read as a sequence of protocol-buffer fields.
  std::vector<Field> fields(std::int64_t from, std::int64_t to) const {
    std::vector<Field> result;
    std::int64_t position = from;
    while (position < to) {
      if (static_cast<std::int64_t>(result.size()) >= maximumFields) {
        throw RecoveryDJIIndex::unsupported();
      }
      const std::uint64_t key = varint(position, to);
      Field field;
      field.number = key >> 3;
      field.wireType = static_cast<int>(key & 7);
      if (field.number < 1) throw RecoveryDJIIndex::unsupported();
      std::uint64_t length = 0;
      switch (field.wireType) {
        case 0:
          field.value = varint(position, to);
          break;
        case 1:
          length = 8;
          break;
        case 2:
          length = varint(position, to);
          break;
        case 5:
          length = 4;
          break;
        default:
          throw RecoveryDJIIndex::unsupported();
      }
      if (field.wireType != 0) {
        if (length > static_cast<std::uint64_t>(to - position))
          throw RecoveryDJIIndex::unsupported();
        field.start = position;
        position += static_cast<std::int64_t>(length);
        field.end = position;
      }
      result.push_back(field);
    }
    return result;
  }

  bool contains(std::int64_t from, std::int64_t to, std::string_view text) const {
    const auto bytes = data_.read(from, to - from);
    const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return body.find(text) != std::string_view::npos;
  }

  float littleEndianFloat(std::int64_t offset) const {
    const auto bytes = data_.read(offset, 4);
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[static_cast<std::size_t>(i)];
    return std::bit_cast<float>(bits);
  }

  std::uint8_t at(std::int64_t offset) const { return data_.at(offset); }

 private:
  Bytes& data_;
};

void poll(const RecoveryCancellationCheck& cancelled) {
  if (cancelled) cancelled();
}

// Where the run of zero bytes that ends at `upper` begins; `upper` when the last byte is not 0.
template <typename Bytes>
std::int64_t zeroTailStart(Bytes& data, std::int64_t lower, std::int64_t upper) {
  constexpr std::int64_t step = 65536;
  std::int64_t at = upper;
  while (at > lower) {
    const std::int64_t from = std::max(lower, at - step);
    const auto bytes = data.read(from, at - from);
    std::int64_t i = at - from;
    while (i > 0 && bytes[static_cast<std::size_t>(i - 1)] == 0) --i;
    if (i > 0) return from + i;
    at = from;
  }
  return lower;
}

}  // namespace

bool RecoveryDJIIndex::hasTiming() const {
  return std::isfinite(frameRate) && frameRate > 0;
}

RepairFailure RecoveryDJIIndex::unsupported() {
  return RepairFailure::message(
      L10n::engine("Ce format n’est pas reconnu avec suffisamment de certitude. Ajoutez une courte "
                   "vidéo saine enregistrée avec la même caméra et les mêmes réglages."));
}

namespace {

template <typename Bytes>
RecoveryDJIIndex readInterleavedIn(Bytes& data, const RecoveryCancellationCheck& cancelled) {
  poll(cancelled);
  const std::optional<RecoveryMediaBounds> bounds = detail::findMediaBounds(data);
  if (!bounds) throw RecoveryDJIIndex::unsupported();
  const std::int64_t lower = bounds->lower;
  const std::int64_t upper = bounds->upper;
  if (lower >= upper) throw RecoveryDJIIndex::unsupported();

  const Layout<Bytes> layout(data);
  // The NAL units go on to both codecs' analyses as they are found.
  detail::CodecChoice<Bytes> choice(data, /*requireParameters=*/false, cancelled);
  std::int64_t nals = 0;
  RecoveryTerminalNAL terminal;
  bool metadataBefore = false;
  std::int64_t skipped = 0;
  bool recognised = false;
  std::int64_t declaredWidth = 0;
  std::int64_t declaredHeight = 0;
  double declaredRate = 0;
  std::int64_t pos = lower;
  bool ended = false;
  // A recording cut short and zero-filled after its last written byte ends where the zeros
  // begin: neither a NAL unit nor a record ends in a zero byte.
  const std::int64_t dataEnd = zeroTailStart(data, lower, upper);
  bool zeroTail = false;

  while (pos < upper) {
    if (nals % 128 == 0) poll(cancelled);
    if (pos >= dataEnd) {
      terminal = {std::nullopt, metadataBefore, false, false};
      ended = true;
      zeroTail = true;
      break;
    }
    // Only a record that ends within the recognition window can name the schema: past it, a
    // payload that has not named it never will, and the rest need not be read.
    if (!recognised && pos - lower >= recognitionWindow) throw RecoveryDJIIndex::unsupported();
    const std::int64_t remaining = upper - pos;
    if (remaining < 4) {
      terminal = {std::nullopt, metadataBefore, true, false};
      ended = true;
      break;
    }
    if (layout.be32(pos) == fillerMarker) {
      if (!recognised) throw RecoveryDJIIndex::unsupported();
      bool skippedFiller = false;
      for (const std::int64_t length : fillerLengths) {
        if (remaining - 2 < length) continue;
        const std::int64_t record = pos + length;
        const std::uint8_t first = layout.at(record);
        if (first != 0x1A && first != 0x12) continue;
        try {
          std::int64_t position = record;
          const std::uint64_t key = layout.varint(position, upper);
          if ((key & 7) != 2) continue;
          const std::uint64_t bodyLength = layout.varint(position, upper);
          if (bodyLength > static_cast<std::uint64_t>(upper - position)) continue;
          layout.fields(position, position + static_cast<std::int64_t>(bodyLength));
        } catch (const RepairFailure&) {
          continue;
        }
        skipped += length;
        metadataBefore = true;
        pos += length;
        skippedFiller = true;
        break;
      }
      if (!skippedFiller) throw RecoveryDJIIndex::unsupported();
      continue;
    }
    if (layout.at(pos) <= 4) {
      const std::int64_t length = layout.be32(pos);
      if (length == 0 || length > maximumRecordLength) throw RecoveryDJIIndex::unsupported();
      if (length > remaining - 4 || pos + 4 + length > dataEnd) {
        // Cut off by the end of the data, or running into the zeros that follow it.
        const std::int64_t present = std::min(remaining, dataEnd - pos) - 4;
        std::optional<RecoveryNAL> cut;
        if (present > 0) cut = RecoveryNAL{pos, present, 0, 4};
        terminal = {cut, metadataBefore, true, false};
        ended = true;
        zeroTail = dataEnd < upper;
        break;
      }
      if (nals >= RecoveryElementaryIndex::maximumNALUnits) throw RecoveryDJIIndex::unsupported();
      ++nals;
      choice.add({RecoveryNAL{pos, length, 0, 4}, metadataBefore});
      metadataBefore = false;
      pos += length + 4;
      continue;
    }

    // A metadata record: key, length and a body of protocol-buffer fields.
    std::int64_t position = pos;
    const std::uint64_t key = layout.varint(position, upper);
    const std::uint64_t fieldNumber = key >> 3;
    if ((key & 7) != 2 || fieldNumber < 1 || fieldNumber > 3) throw RecoveryDJIIndex::unsupported();
    const std::uint64_t length = layout.varint(position, upper);
    if (length > static_cast<std::uint64_t>(maximumRecordLength))
      throw RecoveryDJIIndex::unsupported();
    const std::int64_t start = position;
    const std::int64_t end = start + static_cast<std::int64_t>(length);
    if (end > upper || (end > dataEnd && dataEnd < upper)) {
      terminal = {std::nullopt, true, true, false};
      ended = true;
      zeroTail = dataEnd < upper;
      break;
    }
    const std::vector<Field> body = layout.fields(start, end);
    const bool early = end - lower <= recognitionWindow;
    if (!recognised && early && layout.contains(start, end, "dvtm_")) recognised = true;
    if (fieldNumber == 2 && early && layout.contains(start, end, "video")) {
      for (const Field& field : body) {
        if (field.number != 3 || field.wireType != 2) continue;
        std::optional<std::uint64_t> width;
        std::optional<std::uint64_t> height;
        for (const Field& sub : layout.fields(field.start, field.end)) {
          if (sub.number == 1 && sub.wireType == 0 && !width) width = sub.value;
          if (sub.number == 2 && sub.wireType == 0 && !height) height = sub.value;
          if (sub.number == 3 && sub.wireType == 5) {
            declaredRate =
                RecoverySourceParameters::normalizeRate(layout.littleEndianFloat(sub.start));
          }
        }
        // Nine-byte varints hold at most 63 bits, so both fit a signed 64-bit integer.
        if (width && height && *width >= 1 && *height >= 1) {
          declaredWidth = static_cast<std::int64_t>(*width);
          declaredHeight = static_cast<std::int64_t>(*height);
        }
        break;
      }
    }
    skipped += end - pos;
    metadataBefore = true;
    pos = end;
  }
  if (!ended) terminal = {std::nullopt, metadataBefore, bounds->truncated, false};
  if (!recognised) throw RecoveryDJIIndex::unsupported();

  RecoveryStreamAnalysis analysis = choice.end(terminal);
  std::int64_t width = declaredWidth;
  std::int64_t height = declaredHeight;
  if (width == 0 || height == 0) {
    width = analysis.width;
    height = analysis.height;
  } else if (analysis.width > 0 && (analysis.width != width || analysis.height != height)) {
    throw RecoveryDJIIndex::unsupported();
  }
  if (width < 16 || width > 65536 || height < 16 || height > 65536)
    throw RecoveryDJIIndex::unsupported();

  RecoveryDJIIndex index;
  index.frames = std::move(analysis.frames);
  index.width = width;
  index.height = height;
  index.frameRate = declaredRate != 0 ? declaredRate : analysis.rate;
  index.truncatedTail = analysis.droppedTail || zeroTail;
  index.zeroFilledTail = zeroTail;
  index.skippedMetadataBytes = skipped;
  index.codec = analysis.codec;
  index.parameterSets = std::move(analysis.parameters);
  index.framing = RecoveryFraming::dji;
  index.warnings = std::move(analysis.warnings);
  return index;
}

template <typename Bytes>
RecoveryDJIIndex scanIn(Bytes& data, const RecoveryCancellationCheck& cancelled) {
  try {
    return readInterleavedIn(data, cancelled);
  } catch (const RepairFailure&) {
  } catch (const std::system_error&) {
    // A read error also gives way to the elementary scan, which reports it if it persists.
  }
  return detail::elementaryScan(data, cancelled);
}

}  // namespace

RecoveryDJIIndex RecoveryDJIIndex::readInterleaved(std::span<const std::uint8_t> data,
                                                   const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return readInterleavedIn(bytes, cancelled);
}

RecoveryDJIIndex RecoveryDJIIndex::scan(std::span<const std::uint8_t> data,
                                        const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return scanIn(bytes, cancelled);
}

RecoveryDJIIndex RecoveryDJIIndex::scan(const std::filesystem::path& url,
                                        const RecoveryCancellationCheck& cancelled) {
  std::optional<RecoveryFileBytes> file;
  try {
    file.emplace(url);
  } catch (const std::system_error&) {
    // The elementary scan opens the file again and reports the error if it persists.
    return RecoveryElementaryIndex::scan(url, cancelled);
  }
  return scanIn(*file, cancelled);
}

}  // namespace clipsalve
