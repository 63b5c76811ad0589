// untrunc [-n] [-s] [-dst DIR] REFERENCE DAMAGED
// Rebuilds a recording whose index was lost from a healthy clip of the same camera and settings.
// Progress goes to standard error as short "untrunc: N%" lines; on failure the last line of
// standard error is the one sentence that says why, and standard output carries the reason's
// word for the application: `untrunc: failure {"reason":"notMP4"}`. The options are single-dash
// words as the application passes them ("-dst"), which is why they are read here by hand.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "recovery/rebuild_summary.h"
#include "untrunc/failure.h"
#include "untrunc/reconstruction.h"

namespace fs = std::filesystem;
using namespace clipsalve::untrunc;

namespace {

constexpr const char* usage =
    "usage: untrunc [-n] [-s] [-keep N] [-dst DIR | -o FILE] REFERENCE DAMAGED\n"
    "  Rebuilds DAMAGED, a recording cut short, from REFERENCE, a healthy clip recorded by the\n"
    "  same camera with the same settings. Writes <DAMAGED stem>_fixed.mp4 and never replaces\n"
    "  an existing file.\n"
    "  -n        never ask anything\n"
    "  -s        step over the chunks of the reference's other tracks instead of stopping there\n"
    "  -keep N   write at most the first N pictures, in decoding order\n"
    "  -dst DIR  write the result into DIR (default: beside DAMAGED)\n"
    "  -o FILE   write the result into FILE, an existing file made for it, instead of a\n"
    "            new file in DIR (the application hands its own unnamed file)\n"
    "  -h        show this help\n";

// The application's line on standard output, then the person's line last on standard error.
int failed(Reason reason, const std::string& message) {
  const nlohmann::json line = {{"reason", std::string(rawValue(reason))}};
  std::cout << "untrunc: failure " << line.dump() << std::endl;
  std::cerr << "untrunc: " << message << std::endl;
  return 1;
}

int usageError(const std::string& message) {
  std::cerr << usage << "untrunc: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stepOver = false;
  std::int64_t keep = -1;
  std::optional<fs::path> destination;
  std::optional<fs::path> outputFile;
  std::vector<std::string> operands;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsDone || argument.empty() || argument[0] != '-' || argument == "-") {
      operands.push_back(argument);
    } else if (argument == "--") {
      optionsDone = true;
    } else if (argument == "-h" || argument == "--help") {
      std::cout << usage;
      return 0;
    } else if (argument == "-n") {
      // Nothing is ever asked; the option is accepted for callers that pass it.
    } else if (argument == "-s") {
      stepOver = true;
    } else if (argument == "-keep") {
      if (i + 1 >= argc) return usageError("-keep needs a number of pictures");
      const std::string count = argv[++i];
      if (count.empty() || count.size() > 12 ||
          count.find_first_not_of("0123456789") != std::string::npos) {
        return usageError("-keep needs a number of pictures");
      }
      keep = std::stoll(count);
    } else if (argument == "-o") {
      if (i + 1 >= argc) return usageError("-o needs a file");
      outputFile = fs::path(argv[++i]);
    } else if (argument == "-dst") {
      if (i + 1 >= argc) return usageError("-dst needs a folder");
      destination = fs::path(argv[++i]);
    } else {
      return usageError("unknown option '" + argument + "'");
    }
  }
  if (operands.size() != 2) return usageError("expected REFERENCE and DAMAGED");
  const fs::path reference = operands[0];
  const fs::path damaged = operands[1];
  fs::path folder = destination.value_or(damaged.parent_path());
  if (folder.empty()) folder = ".";

  try {
    std::error_code error;
    if (!outputFile && !fs::is_directory(folder, error)) {
      throw UntruncFailure(Reason::other,
                           "the destination " + folder.string() + " is not a folder");
    }
    ReconstructionOptions options;
    options.stepOver = stepOver;
    options.keep = keep;
    options.outputFile = outputFile;
    options.progress = [](int percent) { std::cerr << "untrunc: " << percent << "%" << std::endl; };
    const ReconstructionResult result = reconstruct(reference, damaged, folder, options);
    std::cout << "untrunc: wrote " << result.output.string() << " with " << result.pictures
              << " pictures";
    if (result.walk.droppedTail || result.orderDropped > 0) {
      std::cout << " (" << (result.walk.droppedTail ? 1 : 0) + result.orderDropped
                << " incomplete pictures at the end left out)";
    }
    std::cout << "\n";
    if (result.walk.skippedBytes > 0) {
      std::cout << "untrunc: stepped over " << result.walk.skippedBytes
                << " bytes of other tracks\n";
    }
    if (result.walk.stoppedAt >= 0) {
      std::cout << "untrunc: stopped at byte " << result.walk.stoppedAt
                << ", which is not video of the reference's stream (use -s to step over)\n";
    }
    // One line for the application: what became of each sound, and whether the reference had
    // tracks that are not rebuilt.
    clipsalve::RecoveryRebuildSummary summary;
    summary.pictures = result.pictures;
    summary.duration = result.duration;
    summary.djiMetadata = result.djiMetadata;
    summary.steppedPictures = result.steppedPictures;
    summary.timecode = result.timecode;
    summary.telemetry = result.telemetrySamples;
    summary.leftOutTracks = result.leftOutTracks;
    summary.sounds = result.sounds;
    for (const SoundOutcome& sound : result.sounds) {
      std::cout << "untrunc: sound of track " << sound.trackId << ": " << rawValue(sound.status);
      if (sound.reason != clipsalve::RecoverySoundReason::none)
        std::cout << " (" << rawValue(sound.reason) << ")";
      std::cout << "\n";
    }
    std::cout << "untrunc: summary " << clipsalve::writeRebuildSummary(summary) << std::endl;
    return 0;
  } catch (const UntruncFailure& failure) {
    return failed(failure.reason(), failure.what());
  } catch (const std::system_error& failure) {
    return failed(Reason::other, failure.what());
  } catch (const std::exception& failure) {
    return failed(Reason::other, std::string("unexpected failure: ") + failure.what());
  }
}
