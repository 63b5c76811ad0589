// The grouping of NAL units into frames for one assumed codec, and the choice between the two
// codecs, fed one NAL unit at a time so that a scan can hand each NAL unit on while its header
// is at hand. Internal to the readers: RecoveryElementaryIndex::analyse and choose, the
// elementary scan and the DJI reading all run on these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recovery/byte_source.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"
#include "recovery/nal_unit_types.h"
#include "recovery/source_parameters.h"
#include "recovery/unreadable.h"
#include "support/l10n.h"

namespace clipsalve::detail {

inline void pollCancellation(const RecoveryCancellationCheck& cancelled) {
  if (cancelled) cancelled();
}

// The payload of a NAL unit lies inside `length` bytes, in checked arithmetic.
inline bool checkedPayload(const RecoveryNAL& nal, std::int64_t length,
                           std::int64_t& payloadOffset) {
  if (nal.size < 1) return false;
  if (__builtin_add_overflow(nal.offset, std::int64_t{nal.prefixSize}, &payloadOffset))
    return false;
  if (payloadOffset < 0) return false;
  std::int64_t end = 0;
  if (__builtin_add_overflow(payloadOffset, nal.size, &end)) return false;
  return end <= length;
}

// What describe() reads of a slice at most.
inline constexpr std::int64_t describedSliceBytes = 64;

// describe() on bytes reached by offset: only the head that describe reads is fetched, and the
// description is the one describe() gives for the whole NAL unit.
template <typename Bytes>
RecoveryNALDescription describeIn(const RecoveryNAL& nal, Bytes& data, RecoveryCodec codec) {
  std::int64_t payloadOffset = 0;
  if (!checkedPayload(nal, data.size(), payloadOffset)) throw RecoveryUnreadable::inStream();
  const std::int64_t head = std::min(nal.size, describedSliceBytes);
  RecoveryNALDescription description = RecoveryElementaryIndex::describe(
      RecoveryNAL{0, head, 0, 0}, data.read(payloadOffset, head), codec);
  description.nal = RecoveryNAL{nal.offset, nal.size, description.nal.type, nal.prefixSize};
  return description;
}

// The working state of one analysis: frames closed so far, the frame being built and the
// non-slice NAL units waiting to open the next one.
template <typename Bytes>
class Grouping {
 public:
  Grouping(Bytes& data, RecoveryCodec codec) : data_(data), codec_(codec) {}

  // The next scanned NAL unit, the `index`-th of the stream.
  void add(const RecoveryScannedNAL& scanned, std::int64_t index,
           const RecoveryCancellationCheck& cancelled) {
    if (index % 128 == 0) pollCancellation(cancelled);
    const RecoveryNALDescription described = describeIn(scanned.nal, data_, codec_);
    if (scanned.metadataBefore) closeFrame();
    handle(described);
  }

  // How the stream ends; the analysis, or the failure that refuses it.
  RecoveryStreamAnalysis end(const RecoveryTerminalNAL& terminal, bool requireParameters) {
    finish(terminal);
    return accept(requireParameters);
  }

 private:
  bool holdsSlice() const { return currentSlices_ > 0; }

  // Closes the frame being built when it holds a slice; the next frame starts empty.
  void closeFrame() {
    if (holdsSlice()) {
      closedNALs_.insert(closedNALs_.end(), current_.begin(), current_.end());
      closedCounts_.push_back(static_cast<std::uint32_t>(current_.size()));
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
    if (nal.size > RecoveryElementaryIndex::maximumParameterSetSize)
      throw RecoveryUnreadable::inStream();
    const auto bytes = data_.read(nal.payloadOffset(), nal.size);
    if (!started_) {
      if (static_cast<std::int64_t>(parameterList_.size()) >=
              RecoveryElementaryIndex::maximumParameterSets ||
          parameterBytes_ + nal.size > RecoveryElementaryIndex::maximumParameterBytes) {
        throw RecoveryUnreadable::inStream();
      }
      parameterList_.push_back({nal.type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      parameterBytes_ += nal.size;
    }
    const bool sequenceParameterSet =
        codec_ == RecoveryCodec::h264 ? nal.type == AvcNalUnitType::sequenceParameterSet
                                      : nal.type == HevcNalUnitType::SPS_NUT;
    if (!sequenceParameterSet) return;
    const RecoverySourceParameters parsed = codec_ == RecoveryCodec::h264
                                                ? RecoverySourceParameters::h264(bytes)
                                                : RecoverySourceParameters::hevc(bytes);
    // Interlaced pictures cannot be rebuilt frame by frame.
    if (parsed.fieldCoded) throw RecoveryUnreadable::inStream();
    if (width_ != 0) {
      if (parsed.width > 0 && (parsed.width != width_ || parsed.height != height_)) {
        throw RecoveryUnreadable(RecoveryUnreadable::Reason::sizeChanges,
                                 "the picture size changes within the stream");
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
      throw RecoveryUnreadable::inStream();
    }
    if (described.sliceAddress) {
      if (*described.sliceAddress <= lastSliceAddress_) throw RecoveryUnreadable::inStream();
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
      if (closedCounts_.size() >= 2 && uniformSlices_ && !terminal.unboundedAnnexB && sliceCount_ &&
          currentSlices_ == *sliceCount_) {
        closeFrame();
        return;
      }
      droppedTail_ = true;
      warnings_.push_back(L10n::engine(
          "La dernière image sans limite de fin certaine a été écartée par prudence."));
      return;
    }
    // The data is cut off: the frame being built is known complete only when the cut NAL unit
    // is the first slice of the next picture.
    bool nextPictureBegan = false;
    if (terminal.nal) {
      try {
        const RecoveryNALDescription cut = describeIn(*terminal.nal, data_, codec_);
        nextPictureBegan = cut.isVCL && cut.firstSlice.value_or(false);
      } catch (const RecoveryUnreadable&) {
        nextPictureBegan = false;
      }
    }
    if (nextPictureBegan) closeFrame();
    droppedTail_ = true;
  }

  RecoveryStreamAnalysis accept(bool requireParameters) {
    if (closedCounts_.size() < 2 || !firstRandomAccess_) throw RecoveryUnreadable::inStream();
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
    if (requireParameters && parameters.empty()) throw RecoveryUnreadable::inStream();
    RecoveryStreamAnalysis analysis;
    analysis.frames = takeFrames();
    analysis.codec = codec_;
    analysis.parameters = std::move(parameters);
    analysis.width = width_;
    analysis.height = height_;
    analysis.rate = rate_;
    analysis.droppedTail = droppedTail_;
    analysis.warnings = std::move(warnings_);
    return analysis;
  }

  // The closed frames as the index's records, each with an exact-size list of its NAL units.
  // The compact store is released block by block as the records grow, so the heap never holds
  // both whole.
  std::vector<RecoveryFrame> takeFrames() {
    std::vector<RecoveryFrame> frames;
    frames.reserve(closedCounts_.size());
    while (!closedCounts_.empty()) {
      const auto count = static_cast<std::ptrdiff_t>(closedCounts_.front());
      closedCounts_.pop_front();
      frames.push_back(RecoveryFrame{
          std::vector<RecoveryNAL>(closedNALs_.begin(), closedNALs_.begin() + count)});
      closedNALs_.erase(closedNALs_.begin(), closedNALs_.begin() + count);
    }
    return frames;
  }

  Bytes& data_;
  RecoveryCodec codec_;
  // The frames closed so far, compact while the scan goes on: their NAL units one after another
  // and the count of each frame, in blocks that never move as they grow (a growing array would
  // hold its old and new copies at once).
  std::deque<RecoveryNAL> closedNALs_;
  std::deque<std::uint32_t> closedCounts_;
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

// Both codecs' groupings fed side by side: a codec whose grouping fails drops out, and exactly
// one must remain at the end. A cancellation always passes through.
template <typename Bytes>
class CodecChoice {
 public:
  CodecChoice(Bytes& data, bool requireParameters, const RecoveryCancellationCheck& cancelled)
      : requireParameters_(requireParameters), cancelled_(cancelled) {
    groupings_[0].emplace(data, RecoveryCodec::h264);
    groupings_[1].emplace(data, RecoveryCodec::hevc);
  }

  void add(const RecoveryScannedNAL& scanned) {
    for (auto& grouping : groupings_) {
      if (!grouping) continue;
      try {
        grouping->add(scanned, count_, cancelled_);
      } catch (const RecoveryUnreadable&) {
        grouping.reset();
      }
    }
    ++count_;
    // Neither codec fits: the verdict cannot change, so the scan need not go on.
    if (!groupings_[0] && !groupings_[1]) throw RecoveryUnreadable::inStream();
  }

  RecoveryStreamAnalysis end(const RecoveryTerminalNAL& terminal) {
    std::optional<RecoveryStreamAnalysis> chosen;
    int successes = 0;
    for (auto& grouping : groupings_) {
      if (!grouping) continue;
      try {
        RecoveryStreamAnalysis analysis = grouping->end(terminal, requireParameters_);
        if (++successes == 1) chosen = std::move(analysis);
      } catch (const RecoveryUnreadable&) {
      }
    }
    if (successes != 1) throw RecoveryUnreadable::inStream();
    return std::move(*chosen);
  }

 private:
  std::optional<Grouping<Bytes>> groupings_[2];
  bool requireParameters_;
  const RecoveryCancellationCheck& cancelled_;
  std::int64_t count_ = 0;
};

}  // namespace clipsalve::detail
