/*
 * Splits a byte span into the boxes directly inside it. Each box's whole bytes and payload are
 * views into the parent span, with no copy. Every box is drawn from a budget that the caller
 * passes by reference and shares across nested readings. child() reads one level deeper with that
 * same budget. Every failure goes through unreadable(), which throws the movie failure.
 */
#include "recovery/mp4_boxes.h"

#include <algorithm>

#include "recovery/byte_order.h"
#include "recovery/unreadable.h"

namespace clipsalve {

RecoveryMp4Boxes::RecoveryMp4Boxes(std::span<const std::uint8_t> data, int& budget,
                                   bool lenientTail) {
  std::size_t position = 0;
  while (position < data.size()) {
    const std::size_t left = data.size() - position;
    // With fewer than 8 bytes left, an all-zero tail such as 4 zero bytes ends the list. Any other
    // leftover fails unless lenientTail is set.
    if (left < 8) {
      // QuickTime may close a list of boxes with a 32-bit zero (a phone's sample entries do).
      const bool terminator = std::all_of(data.begin() + static_cast<std::ptrdiff_t>(position),
                                          data.end(), [](std::uint8_t byte) { return byte == 0; });
      if (lenientTail || terminator) break;
      unreadable("a box header is cut off");
    }
    // The budget is taken before the header is read. Nested lists decrement the same int, so the
    // cap covers the whole tree.
    if (--budget < 0) unreadable("too many boxes");
    std::uint64_t size = bigEndian(data, position, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (left < 16) unreadable("a 64-bit box size is cut off");
      size = bigEndian(data, position + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    // lenientTail stops at a bad size only after at least one good box, so data that is junk from
    // its first byte still fails.
    if (size < header || size > left) {
      if (lenientTail && !boxes_.empty()) break;
      unreadable("a box size does not fit");
    }
    RecoveryMp4Box box;
    box.type.assign(reinterpret_cast<const char*>(data.data() + position + 4), 4);
    // The spans point into `data`; they stay valid only as long as the caller's bytes do.
    box.whole = data.subspan(position, static_cast<std::size_t>(size));
    box.payload = box.whole.subspan(header);
    boxes_.push_back(box);
    position += static_cast<std::size_t>(size);
  }
}

std::optional<RecoveryMp4Box> RecoveryMp4Boxes::first(const std::string& type) const {
  for (const RecoveryMp4Box& box : boxes_) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

RecoveryMp4Box RecoveryMp4Boxes::child(const RecoveryMp4Box& parent, const std::string& type,
                                       int& budget) {
  // The parent's payload is read strictly, without lenientTail, and takes boxes from the same
  // budget.
  const auto found = RecoveryMp4Boxes(parent.payload, budget).first(type);
  if (!found) unreadable("the " + parent.type + " box has no " + type + " box");
  return *found;
}

void RecoveryMp4Boxes::unreadable(const std::string& why) {
  throw RecoveryUnreadable(RecoveryUnreadable::Reason::movie,
                           "the reference is not a readable MP4/MOV file (" + why + ")");
}

}  // namespace clipsalve
