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

std::pair<std::filesystem::path, std::filesystem::path> deliver(
    const std::filesystem::path& source, const std::string& report,
    const std::filesystem::path& input, const std::filesystem::path& directory,
    const RecoveryProcessRunner& runner);

}  // namespace clipsalve
