/*
 * Turns a length-prefixed payload, with other tracks' chunks between the video's, into a frame
 * index. Unless parameters are given, inBandParameters looks for each codec's sets at the head of
 * the first picture. walk hands those parameters to walkPayload, which reports each picture and
 * each stepped-over stretch; walk then checks the result and fills size, rate and sets from the
 * sequence parameter sets. scanInterleavedIn keeps an answer only when exactly one codec reads the
 * stream, and the two interleavedScan overloads differ only in the bytes and descriptor they pass
 * on.
 */
#include "recovery/interleaved_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "recovery/byte_source.h"
#include "recovery/codec_parameters.h"
#include "recovery/elementary_index.h"
#include "recovery/grouping.h"
#include "recovery/media_bounds.h"
#include "recovery/nal_unit_types.h"
#include "recovery/slice_header.h"
#include "recovery/source_parameters.h"
#include "recovery/stream_walker.h"
#include "recovery/unreadable.h"

namespace clipsalve {

namespace {

// What walk reads: the whole payload as one span and, for a file, its descriptor; -1 when the
// bytes are only a span.
struct WalkBytes {
  std::span<const std::uint8_t> data;
  int file = -1;
};

// The four-byte big-endian length field at `at`; callers check that four bytes remain before
// calling.
std::int64_t be32(std::span<const std::uint8_t> data, std::int64_t at) {
  return static_cast<std::int64_t>(bigEndian(data, static_cast<std::size_t>(at), 4));
}

struct UnitHeader {
  int type = -1;  // -1: not a NAL unit header of the codec
  bool parameter = false;
  bool slice = false;
  bool randomAccess = false;
  bool leading = false;  // SEI or delimiter, which may come before a picture's first slice
};

// Reads a NAL unit header at `h`: any unit with the forbidden bit set is refused (type -1), as is
// an HEVC unit outside layer 0 or with a zero temporal id plus one. Example: H.264 byte 0x67 gives
// type 7; HEVC bytes 40 01 give layer 0, temporal id plus one 1, type 32.
UnitHeader header(const std::uint8_t* h, std::int64_t size, RecoveryCodec codec) {
  UnitHeader unit;
  if ((h[0] & 0x80) != 0) return unit;  // forbidden_zero_bit
  if (codec == RecoveryCodec::h264) {
    const int nal_unit_type = h[0] & 0x1F;
    unit.type = nal_unit_type;
    unit.parameter = AvcNalUnitType::isParameterSet(nal_unit_type);
    unit.slice = AvcNalUnitType::isSlice(nal_unit_type);
    unit.randomAccess = nal_unit_type == AvcNalUnitType::idrSlice;
    unit.leading =
        nal_unit_type == AvcNalUnitType::sei || nal_unit_type == AvcNalUnitType::accessUnitDelimiter;
    return unit;
  }
  // Callers pass the bytes left, so a one-byte remainder cannot hold an HEVC header.
  if (size < 2) return unit;
  const int nuh_layer_id = ((h[0] & 1) << 5) | (h[1] >> 3);
  const int nuh_temporal_id_plus1 = h[1] & 7;
  if (nuh_layer_id != 0 || nuh_temporal_id_plus1 == 0) return unit;
  const int nal_unit_type = (h[0] >> 1) & 0x3F;
  unit.type = nal_unit_type;
  unit.parameter = HevcNalUnitType::isParameterSet(nal_unit_type);
  unit.slice = HevcNalUnitType::isSlice(nal_unit_type);
  unit.randomAccess = HevcNalUnitType::isRandomAccess(nal_unit_type);
  unit.leading = nal_unit_type == HevcNalUnitType::AUD_NUT ||
                 nal_unit_type == HevcNalUnitType::PREFIX_SEI_NUT;
  return unit;
}

// The units a run of parameter sets may begin with: the sequence set for H.264, the video or
// sequence set for HEVC.
bool opensSets(const UnitHeader& unit, RecoveryCodec codec) {
  return codec == RecoveryCodec::h264
             ? unit.type == AvcNalUnitType::sequenceParameterSet
             : (unit.type == HevcNalUnitType::VPS_NUT || unit.type == HevcNalUnitType::SPS_NUT);
}

// The parameter sets that open the stream's first picture: the first run of length-prefixed
// units in the payload that begins with a sequence (or video) parameter set, holds sets that
// read and fit together, and ends with the first slice of a random-access picture that reads
// against them. What other tracks hold before it is never mistaken for it: their bytes would
// have to form that whole run.
std::optional<RecoveryCodecParameters> inBandParameters(std::span<const std::uint8_t> data,
                                                        std::int64_t lower, std::int64_t upper,
                                                        RecoveryCodec codec) {
  // The search stops parameterSearchWindow bytes in, or at the payload's end.
  const std::int64_t limit =
      std::min(upper, lower + RecoveryElementaryIndex::parameterSearchWindow);
  // Each candidate needs six bytes, a four-byte length and a two-byte header; a candidate that
  // fails resumes the search one byte further on.
  for (std::int64_t o = lower; o + 6 <= limit; ++o) {
    // A parameter set is at most 1 MiB: its length field begins with a zero byte.
    const auto* zero = static_cast<const std::uint8_t*>(
        std::memchr(data.data() + o, 0, static_cast<std::size_t>(limit - 6 + 1 - o)));
    if (zero == nullptr) break;
    // Jumps to the zero byte found, since no position before it can begin a length field.
    o = zero - data.data();
    // A second length byte of at most 0x10 keeps the length below 0x110000, a cheap filter before
    // the header is read; the exact limit is checked below.
    if (data[static_cast<std::size_t>(o + 1)] > 0x10) continue;
    if (!opensSets(header(data.data() + o + 4, upper - o - 4, codec), codec)) continue;
    std::vector<std::vector<std::uint8_t>> sets;
    std::int64_t p = o;
    // Reads the run unit by unit from the candidate, at most maximumLeadingUnits units, while a
    // length and a two-byte header still fit before `upper`.
    for (int k = 0; k < maximumLeadingUnits && upper - p >= 6; ++k) {
      const std::int64_t length = be32(data, p);
      // A length under 2 cannot hold an HEVC header; this, a unit running past `upper` or one
      // larger than a set may be ends the candidate.
      if (length < 2 || length > upper - p - 4 ||
          length > RecoveryElementaryIndex::maximumParameterSetSize) {
        break;
      }
      const std::uint8_t* h = data.data() + p + 4;
      const UnitHeader unit = header(h, length, codec);
      if (unit.parameter) {
        sets.emplace_back(h, h + length);
        p += 4 + length;
        continue;
      }
      // SEI and delimiters may stand between the sets and the first slice, so they are stepped
      // over without being kept.
      if (unit.leading) {
        p += 4 + length;
        continue;
      }
      // The run is accepted only when the sets parse together and the random-access slice, read
      // from at most its first 64 bytes, reads against them as a picture's first slice; a parse
      // failure only rejects this candidate.
      if (unit.slice && unit.randomAccess) {
        try {
          RecoveryCodecParameters parameters = readCodecParameters(codec, sets);
          const auto slice =
              readSliceHeader(std::span<const std::uint8_t>(
                                  h, static_cast<std::size_t>(std::min<std::int64_t>(length, 64))),
                              parameters);
          if (slice && slice->firstSlice) return parameters;
        } catch (const RecoveryParameterSetsUnreadable&) {
        }
      }
      // Any other unit, or a slice that does not read as a first slice, ends this candidate.
      break;
    }
  }
  return std::nullopt;
}

// Turns what walkPayload reports into the index; `inBand` says the sets came from the stream, so
// they must be complete and are copied into the index. Throws RecoveryUnreadable on fewer than two
// pictures, an unexplained tail, more than maximumNALUnits units, or a field-coded sequence set.
RecoveryFrameIndex walk(const WalkBytes& bytes, std::int64_t lower, std::int64_t upper,
                        bool truncated, const RecoveryCodecParameters& parameters, bool inBand,
                        const RecoveryCancellationCheck& cancelled) {
  const std::span<const std::uint8_t> data = bytes.data;
  RecoveryWalkOptions options;
  options.nalLengthSize = 4;
  options.stepOver = true;
  options.file = bytes.file;
  // Only the units' heads are read here, most of them a picture apart: small reads, so that the
  // video's bytes are not read at all.
  options.readSize = 4096;
  options.zeroTailEnds = true;
  options.proveEveryPicture = true;
  // The walk's progress reports are where the cancellation check runs.
  options.progress = [&](int) { detail::pollCancellation(cancelled); };
  std::vector<RecoveryFrame> frames;
  std::vector<RecoveryOtherStretch> stretches;
  // Each stretch is followed by a picture or ends the payload, so there are never more of them
  // than pictures; the walk hands them over once the picture before them is in `frames`.
  options.otherBytes = [&](std::int64_t begin, std::int64_t end, bool atEnd) {
    // The number of pictures in `frames` at this call is how many pictures precede the stretch.
    stretches.push_back({begin, end, static_cast<std::int64_t>(frames.size()), atEnd});
  };
  std::int64_t units = 0;
  const auto picture = [&](const RecoveryWalkedPicture& walked) {
    // Checks cancellation on the first picture and on every 128th after it.
    if (frames.size() % 128 == 0) detail::pollCancellation(cancelled);
    RecoveryFrame frame;
    frame.nals = walked.nals;
    // The NAL unit limit counts across all pictures, not per picture.
    units += static_cast<std::int64_t>(frame.nals.size());
    if (units > RecoveryElementaryIndex::maximumNALUnits) throw RecoveryUnreadable::inStream();
    frames.push_back(std::move(frame));
  };
  const RecoveryWalkSummary summary =
      walkPayload(data, lower, upper, truncated, parameters, options, picture);
  if (frames.size() < 2 || summary.unexplainedTail) throw RecoveryUnreadable::inStream();

  RecoveryFrameIndex index;
  index.codec = parameters.codec;
  for (const std::vector<std::uint8_t>& set : parameters.rawSets) {
    // The NAL unit type from the set's first byte: 7 is H.264's sequence set, 33 HEVC's.
    const bool sequence = parameters.codec == RecoveryCodec::h264 ? (set[0] & 0x1F) == 7
                                                                  : ((set[0] >> 1) & 0x3F) == 33;
    if (!sequence) continue;
    const RecoverySourceParameters read = parameters.codec == RecoveryCodec::h264
                                              ? RecoverySourceParameters::h264(set)
                                              : RecoverySourceParameters::hevc(set);
    // Interlaced pictures cannot be rebuilt frame by frame.
    if (read.fieldCoded) throw RecoveryUnreadable::inStream();
    // Only the first sequence set gives size and rate; later ones are still checked for field
    // coding but not compared with it.
    if (index.width == 0) {
      index.width = read.width;
      index.height = read.height;
      index.frameRate = read.rate;
    }
  }
  if (inBand) {
    // In-band sets must include every kind a decoder needs: sequence and picture sets for H.264
    // (7, 8), and the video set as well for HEVC (32, 33, 34).
    const std::vector<int> required = parameters.codec == RecoveryCodec::h264
                                          ? std::vector<int>{7, 8}
                                          : std::vector<int>{32, 33, 34};
    for (const int type : required) {
      const bool present =
          std::any_of(parameters.rawSets.begin(), parameters.rawSets.end(), [&](const auto& set) {
            return header(set.data(), static_cast<std::int64_t>(set.size()), parameters.codec)
                       .type == type;
          });
      if (!present) throw RecoveryUnreadable::inStream();
    }
    // Identical sets are kept once, in the order first seen, each behind a four-byte start code.
    std::vector<const std::vector<std::uint8_t>*> seen;
    for (const std::vector<std::uint8_t>& set : parameters.rawSets) {
      if (std::any_of(seen.begin(), seen.end(), [&](const auto* s) { return *s == set; })) {
        continue;
      }
      seen.push_back(&set);
      index.parameterSets.insert(index.parameterSets.end(), {0, 0, 0, 1});
      index.parameterSets.insert(index.parameterSets.end(), set.begin(), set.end());
    }
  }
  index.frames = std::move(frames);
  index.otherStretches = std::move(stretches);
  index.zeroFilledTail = summary.zeroTail;
  // A zero-filled tail counts as truncated as well, as the index requires.
  index.truncatedTail = summary.droppedTail || summary.zeroTail;
  index.framing = RecoveryFraming::lengthPrefixed;
  return index;
}

// Finds the payload's bounds, then either walks with the given parameters or tries both codecs
// with their in-band sets; payloads under 16 bytes are refused.
template <typename Bytes>
RecoveryFrameIndex scanInterleavedIn(Bytes& data, const WalkBytes& bytes,
                                     const RecoveryCancellationCheck& cancelled,
                                     const RecoveryCodecParameters* known) {
  detail::pollCancellation(cancelled);
  const RecoveryMediaBounds payload = detail::payloadBounds(data);
  const std::int64_t lower = payload.lower;
  const std::int64_t upper = payload.upper;
  const bool truncated = payload.truncated;
  if (upper - lower < 16) throw RecoveryUnreadable::inStream();
  // With known parameters no codec is chosen, and the index carries no parameter sets.
  if (known) return walk(bytes, lower, upper, truncated, *known, false, cancelled);

  // Exactly one codec must read the stream, as for every other scan.
  std::optional<RecoveryFrameIndex> chosen;
  int successes = 0;
  // Both codecs are tried even after one succeeds, so a payload both can read is refused, as is
  // one neither reads.
  for (const RecoveryCodec codec : {RecoveryCodec::h264, RecoveryCodec::hevc}) {
    const auto parameters = inBandParameters(bytes.data, lower, upper, codec);
    if (!parameters) continue;
    try {
      RecoveryFrameIndex index = walk(bytes, lower, upper, truncated, *parameters, true, cancelled);
      if (++successes == 1) chosen = std::move(index);
    } catch (const RecoveryUnreadable&) {
    }
  }
  if (successes != 1) throw RecoveryUnreadable::inStream();
  return std::move(*chosen);
}

}  // namespace

namespace detail {

RecoveryFrameIndex interleavedScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known) {
  return scanInterleavedIn(bytes, WalkBytes{bytes.all(), -1}, cancelled, known);
}

// The walk takes long stretches from the file's mapping and reads by offset through its
// descriptor; mapped() maps on first use and may throw std::system_error.
RecoveryFrameIndex interleavedScan(RecoveryFileBytes& bytes,
                                   const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known) {
  return scanInterleavedIn(bytes, WalkBytes{bytes.mapped(), bytes.descriptor()}, cancelled, known);
}

}  // namespace detail

namespace RecoveryElementaryIndex {

RecoveryFrameIndex scanInterleaved(const std::filesystem::path& url,
                                   const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known) {
  // Opening throws std::system_error when the file cannot be opened read-only.
  RecoveryFileBytes bytes(url);
  return detail::interleavedScan(bytes, cancelled, known);
}

RecoveryFrameIndex scanInterleaved(std::span<const std::uint8_t> data,
                                   const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known) {
  detail::SpanBytes bytes(data);
  return detail::interleavedScan(bytes, cancelled, known);
}

}  // namespace RecoveryElementaryIndex

}  // namespace clipsalve
