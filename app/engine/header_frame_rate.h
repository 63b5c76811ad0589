// The nominal frame rate a camera declared in the timing fields of a raw H.264 or H.265
// stream, read from ffmpeg's trace of the stream's parameter sets (including the H.265 video
// parameter set, which our own parameter-set reader does not cover). The automatic recovery
// asks for it when neither the file's metadata nor its parameter sets gave a rate.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clipsalve {

// The ffmpeg arguments that print the parameter sets at the head of the raw stream `url`
// (format "h264" or "hevc") to standard error and copy no more than its first frame.
std::vector<std::string> headerTraceArguments(const std::filesystem::path& url,
                                              const std::string& format);

// The rate stated by a header trace, when it states one in 1...240 frames per second; no
// value for missing timing, a field-coded stream or any other format. Never fails.
std::optional<double> parseHeaderFrameRate(const std::string& trace, const std::string& format);

}  // namespace clipsalve
