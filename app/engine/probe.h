// The media probe: what ffprobe says, in one pass, of a file's first video stream and its
// pictures, and of each of its sound streams.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode_segments.h"
#include "engine/repair_types.h"

namespace clipsalve {

// One pass over the whole file: every stream described and every packet listed, one line each
// ("packet|stream_index=0|pts=0|pos=48|size=16449|flags=K_"), read as the tool writes them;
// a long recording's list is far longer than the output a runner keeps.
std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format);

class RecoveryProbeListing {
 public:
  void consume(std::string_view line);
  // The first video stream, its pictures counted, and every sound stream in order; no value
  // when the answer describes no usable video stream.
  std::optional<RecoveryMediaInfo> finish() const;

 private:
  struct Stream {
    std::int64_t index = -1;
    std::string type;
    std::string codec;
    std::optional<std::int64_t> width, height, reordered;
    std::string frameRate, nominalRate, duration, timeBase, sampleRate;
    std::optional<std::int64_t> channels;
  };
  struct Packets {
    std::vector<RecoveryDecodePacket> list;
    std::int64_t count = 0;
    std::int64_t hidden = 0;  // listed, but left unshown by the file's edit list
    bool placed = true;  // every one with its time, place and size
  };
  std::vector<Stream> streams_;
  std::map<std::int64_t, Packets> packets_;
  std::string duration_, startTime_;
  bool broken_ = false;
};

}  // namespace clipsalve
