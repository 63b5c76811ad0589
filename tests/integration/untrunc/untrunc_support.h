// Shared by the helper's end-to-end tests: running the bundled helper, the application's strict
// decode, and what ffprobe says about timestamps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/strict_decode.h"
#include "fixtures/fixtures.h"

namespace clipsalve::untrunc::testing {

namespace fs = std::filesystem;
using fixtures::CommandOutput;

inline fs::path helper() {
  return fixtures::bundleTools() / "untrunc";
}

inline CommandOutput runHelper(const std::vector<std::string>& arguments) {
  return fixtures::run(helper(), arguments);
}

// The last non-empty line of a tool's standard error: what the application shows.
inline std::string lastLine(const std::string& text) {
  std::istringstream lines(text);
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = line;
  }
  return last;
}

// The application's strict full decode: status 0 and nothing on standard error.
inline ::testing::AssertionResult decodesStrictly(const fs::path& video) {
  std::string codec;  // as the probe would name it; a file without video decodes on one thread
  try {
    codec = fixtures::probeStream(video).codec;
  } catch (const std::runtime_error&) {
  }
  const CommandOutput result =
      fixtures::run(fixtures::ffmpeg(), strictDecodeArguments(video, std::nullopt, codec));
  if (result.status != 0 || result.stderr.find_first_not_of(" \t\r\n") != std::string::npos) {
    return ::testing::AssertionFailure()
           << "strict decode of " << video << " failed: " << result.stderr;
  }
  return ::testing::AssertionSuccess();
}

// Presentation timestamps of the first video stream's packets, in presentation order.
inline std::vector<double> presentationTimes(const fs::path& video) {
  const CommandOutput result =
      fixtures::run(fixtures::ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts_time", "-of", "csv=p=0", video.string()});
  std::vector<double> times;
  std::istringstream lines(result.stdout);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  }
  std::sort(times.begin(), times.end());
  return times;
}

// Constant steps of `duration` seconds from the first time on.
inline ::testing::AssertionResult constantTimeline(const std::vector<double>& times,
                                                   double duration) {
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (std::abs(times[i] - times[i - 1] - duration) > 1e-3) {
      return ::testing::AssertionFailure() << "step " << i << " is " << times[i] - times[i - 1];
    }
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// The video packets of a file in decoding order: where each lies and when it is shown.
struct TimedPacket {
  std::int64_t position = 0;
  std::int64_t size = 0;
  std::int64_t pts = 0;
};
inline std::vector<TimedPacket> timedPackets(const fs::path& video,
                                             const std::string& stream = "v:0") {
  const CommandOutput result =
      fixtures::run(fixtures::ffprobe(), {"-v", "error", "-select_streams", stream, "-show_entries",
                                          "packet=pos,size,pts", "-of", "csv=p=0", video.string()});
  std::vector<TimedPacket> packets;
  std::istringstream lines(result.stdout);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    // ffprobe writes the entries in its own order: pts, size, pos.
    std::string pts, size, position;
    std::getline(fields, pts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, position, ',');
    if (pts.empty() || pts == "N/A") continue;
    packets.push_back({std::stoll(position), std::stoll(size), std::stoll(pts)});
  }
  return packets;
}

// How many pictures a repair of `original` cut at byte `cut` can show: the longest prefix, in
// decoding order, of the pictures that lie whole before the cut whose presentation times are
// exactly the first ones of the recording, with no hole.
inline std::size_t presentablePictures(const std::vector<TimedPacket>& packets, std::uint64_t cut) {
  std::vector<std::int64_t> order;
  for (const TimedPacket& packet : packets) order.push_back(packet.pts);
  std::sort(order.begin(), order.end());
  std::size_t best = 0;
  std::size_t highestRank = 0;
  for (std::size_t m = 0; m < packets.size(); ++m) {
    if (static_cast<std::uint64_t>(packets[m].position + packets[m].size) > cut) break;
    const auto rank = static_cast<std::size_t>(
        std::lower_bound(order.begin(), order.end(), packets[m].pts) - order.begin());
    highestRank = std::max(highestRank, rank);
    if (highestRank == m) best = m + 1;
  }
  return best;
}
inline std::size_t presentablePictures(const fs::path& original, std::uint64_t cut) {
  return presentablePictures(timedPackets(original), cut);
}

}  // namespace clipsalve::untrunc::testing
