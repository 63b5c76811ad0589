// Delivery: the verified result goes into the user's folder under the first free pair of
// names, never replacing anything, with its plain-text report beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/unnamed_file.h"

namespace clipsalve {

class RecoveryProcessRunner;

struct RecoveryDeliveryNames {
  std::string video;
  std::string report;
};

// Attempt 1: stem_REPARE.MP4 / stem_REPARE_rapport.txt; attempt n: stem_REPARE-n...
RecoveryDeliveryNames deliveryNames(const std::filesystem::path& input, int attempt);

struct RecoveryReportFacts {
  std::chrono::system_clock::time_point date;
  std::string sourceName;
  std::string method;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frameRate = 0;
  double duration = 0;
  std::int64_t frames = 0;
  std::vector<std::string> notes;
};

// The report in the interface language.
std::string reportText(const RecoveryReportFacts& facts);

// "2026-03-14T09:26:53Z"
std::string internetDateTime(std::chrono::system_clock::time_point date);

// Copies `source` to a new file that must not exist yet, with the kernel's copy, calling
// `checkpoint` between steps of at most 64 MiB (it may throw to stop the copy; the partial copy
// is removed). Failures to write name `shownFolder` when given: the folder the user chose, not
// the hidden file inside it.
void copyNewFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const std::function<void()>& checkpoint = nullptr,
                 const std::filesystem::path& shownFolder = {});

// The file the tools write the repaired video into. Where the output folder's file system can
// hold an unnamed file, it is one there: the tools reach it by a path through /proc, it is
// verified in place and published by giving it its free name, so delivery copies nothing and a
// run killed at any moment leaves nothing in the folder. Elsewhere it is a file in the work
// folder, copied into the output folder when delivered.
class RecoveryCandidate {
 public:
  // Fails with std::system_error when the output folder refuses the unnamed file for any other
  // reason than its file system not having them (a read-only or full folder, say).
  // `workFolder` gives the work folder, made when first asked, for a file system without them.
  RecoveryCandidate(const std::filesystem::path& outputFolder,
                    const std::function<std::filesystem::path()>& workFolder);

  // The path handed to the tools; it names an existing file, which they replace.
  const std::filesystem::path& path() const { return file_.path(); }
  bool inOutputFolder() const { return file_.unnamed(); }
  // Gives the file `name` unless an entry has it: false then, and nothing changed.
  bool link(const std::filesystem::path& name) const;
  // Makes the content durable before it is given a name.
  void sync(const std::filesystem::path& shownFolder) const;

 private:
  RecoveryUnnamedFile file_;
};

std::pair<std::filesystem::path, std::filesystem::path> deliver(
    const RecoveryCandidate& candidate, const std::string& report,
    const std::filesystem::path& input, const std::filesystem::path& directory,
    const RecoveryProcessRunner& runner);

// What a run will write into a folder, for the check before any tool runs.
struct RecoverySpaceNeed {
  std::filesystem::path folder;
  std::int64_t bytes = 0;
};

// Fails with a message naming the folder, the space needed and the space free when a folder's
// file system cannot take what the run will write there; folders on one file system add up.
void checkFreeSpace(const std::vector<RecoverySpaceNeed>& needs);

// The message for a folder that lacks `needed` bytes with `available` free.
std::string spaceMessage(const std::filesystem::path& folder, std::int64_t needed,
                         std::int64_t available);

// "740 Mo", "2,1 Go": a size as the user reads it, in the interface language; a need is
// rounded up, a free space down, so the two never read alike when one lacks.
std::string byteCountText(std::int64_t bytes, bool roundUp);

}  // namespace clipsalve
