// The boxes of an MP4/MOV file, one level at a time: each box's type, its bytes and its payload,
// with 32- and 64-bit sizes, every size checked against the parent before it is used. One budget
// shared by a whole reading caps the boxes a hostile file can make the reader walk. The reference
// movie reader and its sample tables read a healthy clip's box tree through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace clipsalve {

struct RecoveryMp4Box {
  std::string type;
  std::span<const std::uint8_t> whole;    // header included
  std::span<const std::uint8_t> payload;  // after the header
};

class RecoveryMp4Boxes {
 public:
  // A movie's box tree holds a few hundred boxes; a file that claims millions is not one. Each
  // reading of a file starts one budget of this size and hands it to every list it reads.
  static constexpr int maximumBoxes = 1'000'000;

  // The boxes directly inside `data`, in order, each taken from `budget`. A box that does not
  // fit its parent fails, unless `lenientTail`, which the top level uses so a file with trailing
  // junk after its boxes is still read.
  RecoveryMp4Boxes(std::span<const std::uint8_t> data, int& budget, bool lenientTail = false);

  std::optional<RecoveryMp4Box> first(const std::string& type) const;
  const std::vector<RecoveryMp4Box>& all() const { return boxes_; }

  // The first box of `type` directly inside `parent`; fails when there is none.
  static RecoveryMp4Box child(const RecoveryMp4Box& parent, const std::string& type, int& budget);

  // The box readers' failure: RecoveryUnreadable (movie), "the reference is not a readable
  // MP4/MOV file (`why`)".
  [[noreturn]] static void unreadable(const std::string& why);

 private:
  std::vector<RecoveryMp4Box> boxes_;
};

}  // namespace clipsalve
