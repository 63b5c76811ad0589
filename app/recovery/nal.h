// The small records in which stream recovery speaks about the video inside a damaged file: its
// codec, how its NAL units are framed, where each NAL unit lies, how NAL units group into
// frames and what one NAL unit means for that grouping. The scanners fill them; the grouping,
// the stream rebuild and the automatic recovery read them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace clipsalve {

enum class RecoveryCodec { h264, hevc };

// "h264", "hevc"; building from text accepts exactly these spellings.
std::string_view rawValue(RecoveryCodec codec);
std::optional<RecoveryCodec> recoveryCodec(std::string_view raw);

enum class RecoveryFraming { dji, annexB, lengthPrefixed };

// "dji", "annexB", "lengthPrefixed"; building from text accepts exactly these spellings.
std::string_view rawValue(RecoveryFraming framing);
std::optional<RecoveryFraming> recoveryFraming(std::string_view raw);

// One NAL unit located in the source file. The type and prefix size are stored narrow so that
// an index of millions of NAL units stays small; they are read as 64-bit values like the rest.
struct RecoveryNAL {
  std::int64_t offset = 0;      // file offset of the prefix (start code or length field)
  std::int64_t size = 0;        // bytes of the NAL unit itself, header included
  std::int32_t type = 0;        // 0 until described
  std::int32_t prefixSize = 4;  // bytes of prefix before the NAL unit

  // The scanners keep every NAL unit inside the file, so these sums cannot overflow there;
  // values that would are a programming error and stop the program.
  std::int64_t payloadOffset() const;
  std::int64_t end() const;

  friend bool operator==(const RecoveryNAL&, const RecoveryNAL&) = default;
};

// One access unit (one picture), its NAL units in file order.
struct RecoveryFrame {
  std::vector<RecoveryNAL> nals;

  // The end of its last NAL unit; 0 for an empty frame.
  std::int64_t end() const { return nals.empty() ? 0 : nals.back().end(); }

  friend bool operator==(const RecoveryFrame&, const RecoveryFrame&) = default;
};

// A complete NAL unit as a scanner reports it.
struct RecoveryScannedNAL {
  RecoveryNAL nal;
  bool metadataBefore = false;  // metadata or other non-video bytes came just before it
};

// How the scanned stream ends.
struct RecoveryTerminalNAL {
  std::optional<RecoveryNAL> nal;  // the NAL unit cut off by the end, sized to what is present
  bool metadataBefore = false;     // a metadata record came after the last complete NAL unit
  bool truncated = false;          // the data ends inside a NAL unit, length field or record
  bool unboundedAnnexB = false;    // Annex B: the last NAL unit ends only where the data ends
};

// What one NAL unit means for the grouping into frames.
struct RecoveryNALDescription {
  RecoveryNAL nal;  // with the decoded type
  bool isVCL = false;
  std::optional<bool> firstSlice;            // slices only
  std::optional<std::int64_t> sliceAddress;  // H.264 slices only: first_mb_in_slice
  bool isParameter = false;
  bool isRandomAccess = false;
  bool startsAccessUnit = false;
  bool endsStream = false;
};

// Called again and again during long scans; throws RecoveryCancelled once the user has stopped
// the repair. An empty function never cancels.
using RecoveryCancellationCheck = std::function<void()>;

}  // namespace clipsalve
