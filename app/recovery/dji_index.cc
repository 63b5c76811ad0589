/*
 * Indexes a recording whose video is stored as 4-byte length-prefixed NAL units mixed with
 * metadata records and filler, between the bounds that findMediaBounds gives. readInterleavedIn
 * walks the bytes once. It passes each NAL unit to a CodecChoice, with a flag for whether metadata
 * came right before it, and steps over records and filler. It takes the declared size and rate
 * from an early video record. The layout counts only when an early record holds the schema's
 * marker text. scanIn falls back to the elementary scan whenever that walk fails, and the path
 * entry point does the same when the file cannot be opened.
 */
#include "recovery/dji_index.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "recovery/byte_source.h"
#include "recovery/elementary_index.h"
#include "recovery/grouping.h"
#include "recovery/media_bounds.h"
#include "recovery/metadata_record.h"
#include "recovery/source_parameters.h"
#include "recovery/unreadable.h"

namespace clipsalve {

namespace {

// One mebibyte from the lower bound. The marker must lie in a record that ends within it, and the
// declared video record is read only from within it.
constexpr std::int64_t recognitionWindow = 1'048'576;

using RecoveryMetadataRecord::Field;

template <typename Bytes>
class Layout {
 public:
  explicit Layout(Bytes& data) : data_(data) {}

  std::uint32_t be32(std::int64_t offset) const {
    return static_cast<std::uint32_t>(detail::bigEndianAt(data_, offset, 4));
  }

  // The body [from, to) read as a sequence of protocol-buffer fields.
  std::vector<Field> fields(std::int64_t from, std::int64_t to) const {
    std::vector<Field> result;
    // A body that does not parse as a field sequence makes the whole layout unreadable.
    if (!RecoveryMetadataRecord::fields(data_, from, to,
                                        [&](const Field& field) { result.push_back(field); })) {
      throw RecoveryUnreadable::inStream();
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
    // Bytes are taken from the fourth down to the first, so the first byte ends up least
    // significant: the bits of a little-endian 32-bit float.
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

template <typename Bytes>
RecoveryFrameIndex readInterleavedIn(Bytes& data, const RecoveryCancellationCheck& cancelled) {
  poll(cancelled);
  const std::optional<RecoveryMediaBounds> bounds = detail::findMediaBounds(data);
  if (!bounds) throw RecoveryUnreadable::inStream();
  const std::int64_t lower = bounds->lower;
  const std::int64_t upper = bounds->upper;
  if (lower >= upper) throw RecoveryUnreadable::inStream();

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
  const std::int64_t dataEnd = detail::zeroTailStart(data, lower, upper);
  bool zeroTail = false;

  while (pos < upper) {
    // The check runs whenever the NAL count is a multiple of 128. Before the first NAL unit that
    // means at every record.
    if (nals % 128 == 0) poll(cancelled);
    // Reaching the zeros is a clean stop: no unit is cut, and the tail is marked zero-filled.
    if (pos >= dataEnd) {
      terminal = {std::nullopt, metadataBefore, false, false};
      ended = true;
      zeroTail = true;
      break;
    }
    // Only a record that ends within the recognition window can name the schema: past it, a
    // payload that has not named it never will, and the rest need not be read.
    if (!recognised && pos - lower >= recognitionWindow) throw RecoveryUnreadable::inStream();
    const std::int64_t remaining = upper - pos;
    // Fewer than four bytes cannot hold a length prefix, so the end is taken as cut off.
    if (remaining < 4) {
      terminal = {std::nullopt, metadataBefore, true, false};
      ended = true;
      break;
    }
    // Filler is accepted only once the layout has been recognised. Its bytes count as skipped
    // metadata.
    if (layout.be32(pos) == RecoveryMetadataRecord::fillerMarker) {
      if (!recognised) throw RecoveryUnreadable::inStream();
      const std::optional<std::int64_t> end = RecoveryMetadataRecord::fillerEnd(data, pos, upper);
      if (!end) throw RecoveryUnreadable::inStream();
      skipped += *end - pos;
      metadataBefore = true;
      pos = *end;
      continue;
    }
    // A leading byte of 4 or less is read as the top byte of a NAL length. Any other byte starts a
    // metadata record.
    if (layout.at(pos) <= 4) {
      const std::int64_t length = layout.be32(pos);
      if (length == 0 || length > RecoveryMetadataRecord::maximumLength)
        throw RecoveryUnreadable::inStream();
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
      // Past the elementary index's limit on NAL units the walk gives up rather than growing the
      // list.
      if (nals >= RecoveryElementaryIndex::maximumNALUnits) throw RecoveryUnreadable::inStream();
      ++nals;
      // The flag is cleared next, so it marks only the unit that directly follows metadata or
      // filler.
      choice.add({RecoveryNAL{pos, length, 0, 4}, metadataBefore});
      metadataBefore = false;
      pos += length + 4;
      continue;
    }

    // A metadata record: key, length and a body of protocol-buffer fields.
    const std::optional<RecoveryMetadataRecord::Head> record =
        RecoveryMetadataRecord::head(data, pos, upper);
    if (!record) throw RecoveryUnreadable::inStream();
    const std::uint64_t fieldNumber = record->fieldNumber;
    const std::int64_t start = record->start;
    const std::int64_t end = record->end;
    // Running past dataEnd matters only when a zero tail exists. Otherwise dataEnd is upper and
    // the first test covers it.
    if (end > upper || (end > dataEnd && dataEnd < upper)) {
      terminal = {std::nullopt, true, true, false};
      ended = true;
      zeroTail = dataEnd < upper;
      break;
    }
    const std::vector<Field> body = layout.fields(start, end);
    const bool early = end - lower <= recognitionWindow;
    if (!recognised && early && layout.contains(start, end, "dvtm_")) recognised = true;
    // A declaration is looked for only in a record with field number 2, within the window, that
    // contains "video". Only its first length-delimited field 3 is read, and the loop stops after
    // it.
    if (fieldNumber == 2 && early && layout.contains(start, end, "video")) {
      for (const Field& field : body) {
        if (field.number != 3 || field.wireType != 2) continue;
        std::optional<std::uint64_t> width;
        std::optional<std::uint64_t> height;
        for (const Field& sub : layout.fields(field.start, field.end)) {
          // Width and height are varints, and the first of each wins. A four-byte field 3 is read
          // as a float, and a later one overwrites an earlier one.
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
  // The walk reached upper without stopping early, so whether the end is cut comes from the
  // bounds.
  if (!ended) terminal = {std::nullopt, metadataBefore, bounds->truncated, false};
  if (!recognised) throw RecoveryUnreadable::inStream();

  RecoveryStreamAnalysis analysis = choice.end(terminal);
  std::int64_t width = declaredWidth;
  std::int64_t height = declaredHeight;
  // The declared size wins, and the stream's size fills in only when nothing was declared. A
  // stream size that disagrees fails: a declared 3840x2160 against a parsed 1920x1080 is
  // unreadable.
  if (width == 0 || height == 0) {
    width = analysis.width;
    height = analysis.height;
  } else if (analysis.width > 0 && (analysis.width != width || analysis.height != height)) {
    throw RecoveryUnreadable::inStream();
  }
  if (width < 16 || width > 65536 || height < 16 || height > 65536)
    throw RecoveryUnreadable::inStream();

  RecoveryFrameIndex index;
  index.frames = std::move(analysis.frames);
  index.width = width;
  index.height = height;
  // A declared rate of zero, or no declared rate, leaves the stream's own rate.
  index.frameRate = declaredRate != 0 ? declaredRate : analysis.rate;
  // A zero tail counts as truncated even when the analysis dropped nothing.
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
RecoveryFrameIndex scanIn(Bytes& data, const RecoveryCancellationCheck& cancelled) {
  try {
    // An unreadable layout and a read error both fall through to elementaryScan on the same bytes.
    return readInterleavedIn(data, cancelled);
  } catch (const RecoveryUnreadable&) {
  } catch (const std::system_error&) {
    // A read error also gives way to the elementary scan, which reports it if it persists.
  }
  return detail::elementaryScan(data, cancelled);
}

}  // namespace

RecoveryFrameIndex RecoveryDJIIndex::readInterleaved(std::span<const std::uint8_t> data,
                                                     const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  // Unlike scan, this entry point has no fallback: a layout that does not fit throws.
  return readInterleavedIn(bytes, cancelled);
}

RecoveryFrameIndex RecoveryDJIIndex::scan(std::span<const std::uint8_t> data,
                                          const RecoveryCancellationCheck& cancelled) {
  detail::SpanBytes bytes(data);
  return scanIn(bytes, cancelled);
}

RecoveryFrameIndex RecoveryDJIIndex::scan(const std::filesystem::path& url,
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
