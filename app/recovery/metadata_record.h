// DJI-style metadata records, as drones interleave them with their video: a length-delimited
// protocol-buffer field (number 1 to 3) whose body is a run of protocol-buffer fields, at times
// after a block of filler of one of two known lengths. The interleaved index and the stream
// walk both read them here, under the same caps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "recovery/byte_source.h"

namespace clipsalve::RecoveryMetadataRecord {

// A record's body never comes near this; a longer one is not a record.
inline constexpr std::int64_t maximumLength = 67'108'864;
inline constexpr std::int64_t maximumFields = 100'000;
// Filler opens with this marker and has one of these lengths.
inline constexpr std::uint32_t fillerMarker = 0x44332211;
inline constexpr std::int64_t fillerLengths[] = {1'447'208, 1'929'848};

// One protocol-buffer field: for wire type 0 `value` is the number; for the others `start` and
// `end` delimit the value bytes.
struct Field {
  std::uint64_t number = 0;
  int wireType = 0;
  std::uint64_t value = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// A base-128 varint of at most 9 bytes that ends before `limit`.
template <typename Bytes>
std::optional<std::uint64_t> varint(Bytes& data, std::int64_t& position, std::int64_t limit) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (position >= limit) return std::nullopt;
    const std::uint8_t byte = data.at(position++);
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// Reads [from, to) as a run of protocol-buffer fields, handing each to `visit`; false when the
// bytes are not such a run (or hold more than maximumFields of them).
template <typename Bytes, typename Visit>
bool fields(Bytes& data, std::int64_t from, std::int64_t to, Visit&& visit) {
  std::int64_t position = from;
  std::int64_t count = 0;
  while (position < to) {
    if (++count > maximumFields) return false;
    const std::optional<std::uint64_t> key = varint(data, position, to);
    if (!key || (*key >> 3) < 1) return false;
    Field field;
    field.number = *key >> 3;
    field.wireType = static_cast<int>(*key & 7);
    std::uint64_t length = 0;
    switch (field.wireType) {
      case 0: {
        const std::optional<std::uint64_t> value = varint(data, position, to);
        if (!value) return false;
        field.value = *value;
        break;
      }
      case 1:
        length = 8;
        break;
      case 2: {
        const std::optional<std::uint64_t> declared = varint(data, position, to);
        if (!declared) return false;
        length = *declared;
        break;
      }
      case 5:
        length = 4;
        break;
      default:
        return false;
    }
    if (field.wireType != 0) {
      if (length > static_cast<std::uint64_t>(to - position)) return false;
      field.start = position;
      position += static_cast<std::int64_t>(length);
      field.end = position;
    }
    visit(field);
  }
  return true;
}

// A record's key and length: the field's number and where its body lies. The body may run past
// `upper` (a record cut off by the end of the data); no value when the bytes at `pos` are no
// record's head.
struct Head {
  std::uint64_t fieldNumber = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

template <typename Bytes>
std::optional<Head> head(Bytes& data, std::int64_t pos, std::int64_t upper) {
  std::int64_t position = pos;
  const std::optional<std::uint64_t> key = varint(data, position, upper);
  if (!key || (*key & 7) != 2 || (*key >> 3) < 1 || (*key >> 3) > 3) return std::nullopt;
  const std::optional<std::uint64_t> length = varint(data, position, upper);
  if (!length || *length > static_cast<std::uint64_t>(maximumLength)) return std::nullopt;
  return Head{*key >> 3, position, position + static_cast<std::int64_t>(*length)};
}

// The end of a whole record at `pos` that ends by `upper`, its body a valid run of fields.
// A first byte of 4 or less is a NAL unit's length prefix, never a record.
template <typename Bytes>
std::optional<std::int64_t> recordEnd(Bytes& data, std::int64_t pos, std::int64_t upper) {
  if (data.at(pos) <= 4) return std::nullopt;
  const std::optional<Head> found = head(data, pos, upper);
  if (!found || found->end > upper) return std::nullopt;
  if (!fields(data, found->start, found->end, [](const Field&) {})) return std::nullopt;
  return found->end;
}

// Where filler at `pos` ends: a record must follow it.
template <typename Bytes>
std::optional<std::int64_t> fillerEnd(Bytes& data, std::int64_t pos, std::int64_t upper) {
  if (upper - pos < 4 || detail::bigEndianAt(data, pos, 4) != fillerMarker) return std::nullopt;
  for (const std::int64_t length : fillerLengths) {
    if (upper - pos - 2 >= length && recordEnd(data, pos + length, upper)) return pos + length;
  }
  return std::nullopt;
}

}  // namespace clipsalve::RecoveryMetadataRecord

namespace clipsalve {

// The end of a metadata record, or of filler and the record after it, starting at `pos`.
inline std::optional<std::int64_t> metadataRecordEnd(std::span<const std::uint8_t> data,
                                                     std::int64_t pos, std::int64_t upper) {
  detail::SpanBytes bytes(data);
  if (upper - pos >= 4 &&
      detail::bigEndianAt(bytes, pos, 4) == RecoveryMetadataRecord::fillerMarker) {
    return RecoveryMetadataRecord::fillerEnd(bytes, pos, upper);
  }
  return RecoveryMetadataRecord::recordEnd(bytes, pos, upper);
}

}  // namespace clipsalve
