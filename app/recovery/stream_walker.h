// Walks the damaged file's media payload NAL unit by NAL unit, with a known NAL length size and
// parameter sets (a reference's, the file's own, or a learned camera's), and hands over each
// complete picture as it is proven. It reads plain length-prefixed video, steps over DJI-style
// metadata records, and, when asked to, steps over bytes of other tracks: it then resynchronises
// on the next offset that starts a chain of valid NAL units of that stream, so another track's
// chunk is never taken for video. The reference helper and the elementary index both walk with
// it. Only a few bytes per picture are kept; the payload is read in place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "recovery/codec_parameters.h"
#include "recovery/nal.h"
#include "recovery/slice_header.h"

namespace clipsalve {

// Bytes of the payload that belong to one picture, prefixes included.
struct RecoveryByteRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

struct RecoveryWalkedPicture {
  std::vector<RecoveryByteRange> ranges;  // in file order; adjacent NAL units merged
  std::vector<RecoveryNAL> nals;          // the same bytes unit by unit, types described
  std::int64_t size = 0;
  bool randomAccess = false;
  RecoverySliceHeader firstSlice;
  std::int64_t pictureOrder = 0;  // picture order count
  bool startsPeriod = false;      // the count started afresh with this picture
};

// Where chunks of other tracks that start somewhere in [low, high] may end: every end in
// [low, high] of the span (a single end when low == high). `kind` is the caller's own tag of
// what ends there (which track), handed back when the search goes on from the span; the walk
// starts a search with one of its two kinds.
struct RecoveryChunkEnds {
  std::int64_t low = 0;
  std::int64_t high = 0;
  int kind = afterPicture;
  bool opening = false;  // reached from before the first picture

  static constexpr int afterPicture = -2;  // the search starts right after a picture
  static constexpr int atStart = -3;       // the search starts before the first picture
};

// How freely other tracks' chunks are followed, tried in this order until one leads to video:
// the sizes the reference shows in the order it shows them; the same sizes in any order; and
// also the span of sizes of tracks whose chunks vary.
enum class RecoveryStepPass { inPlace, anyOrder, ranges };

struct RecoveryWalkOptions {
  int nalLengthSize = 4;
  bool stepOver = false;  // -s: resynchronise after bytes that are not video
  int file = -1;          // descriptor of the same file, read with pread; -1: the bytes alone
  // Bytes fetched by each read of `file`. Large reads suit a walk whose caller then reads every
  // byte anyway; an index that reads only the units' heads reads a few KiB at each.
  std::int64_t readSize = 1024 * 1024;
  // Called with 5, 10, … 100 as the walk advances through the payload.
  std::function<void(int percent)> progress;
  // With stepOver: every stretch of bytes taken for no video, [begin, end), in file order, once
  // the picture before it has been handed over; `atEnd` when it runs to the end of the payload.
  std::function<void(std::int64_t begin, std::int64_t end, bool atEnd)> otherBytes;
  // With stepOver: where the other track's chunk that starts at an offset is known to end (a
  // proven run of sound). The walk tries that offset first, before searching byte by byte.
  std::function<std::optional<std::int64_t>(std::int64_t)> chunkEnd;
  // With stepOver: the ends of the chunks that the other tracks of the recording can put at
  // any offset of `from` (whose tag says what came before), added to `ends`, as freely as
  // `pass` allows. When given, it is the only way bytes are stepped over: the walk resumes
  // only where such chunks, one after another, lead to a proven picture, never at an offset
  // found by searching the whole file, and a unit whose length runs past the end of the data
  // ends the walk unless such chunks lead past it to video.
  std::function<void(const RecoveryChunkEnds& from, RecoveryStepPass pass,
                     std::vector<RecoveryChunkEnds>& ends)>
      otherChunks;
  // With otherChunks: when no chunks of the other tracks lead to a proven picture (the
  // recording has a track the reference lacks), the next picture proven by its chain after
  // the bytes, found by searching as a walk without other tracks does.
  bool searchWhenChunksFail = false;
  // With otherChunks: whether a picture may come after a chunk of that tag in that pass; no
  // function: anywhere.
  std::function<bool(int kind, RecoveryStepPass pass)> videoMayFollow;
  // A run of zero bytes that reaches the end of the payload is where the recording stopped
  // (preallocated space, a file rebuilt by a filesystem check): a unit whose declared bytes
  // reach into it is cut there, and the walk ends where it begins.
  bool zeroTailEnds = false;
  // With stepOver: every new picture must prove itself as a resynchronisation does, and a lone
  // picture that restarts the picture order count is no proof. Without a reference nothing
  // else tells a picture from another track's chunk that opens with one's header; the helper,
  // whose sound search says where each chunk of sound ends, also walks chunks of one picture.
  bool proveEveryPicture = false;
};

struct RecoveryWalkSummary {
  std::int64_t pictures = 0;
  std::int64_t metadataBytes = 0;  // DJI-style records and filler stepped over
  std::int64_t skippedBytes = 0;   // other bytes stepped over with stepOver
  std::int64_t stoppedAt = -1;     // without stepOver: offset of the first byte not attributed
  bool droppedTail = false;        // a last picture that could not be proven whole was left out
  // The payload ended where a whole media-data box ends, on a unit boundary, with its last
  // picture kept: no picture of the stream is missing.
  bool cleanEnd = false;
  // With zeroTailEnds: the walk ended at a zero-filled tail.
  bool zeroTail = false;
  // With zeroTailEnds: zeros where a unit would start, followed by bytes that are not video,
  // ran to the end of the payload.
  bool unexplainedTail = false;
};

// Walks data[lower, upper). `truncated` says the media-data box runs past the end of the file.
// `picture` is called for every complete picture, in decoding order.
RecoveryWalkSummary walkPayload(std::span<const std::uint8_t> data, std::int64_t lower,
                                std::int64_t upper, bool truncated,
                                const RecoveryCodecParameters& parameters,
                                const RecoveryWalkOptions& options,
                                const std::function<void(const RecoveryWalkedPicture&)>& picture);

// How many consecutive NAL units must join up before a resynchronisation is believed.
inline constexpr int resyncChain = 3;

}  // namespace clipsalve
