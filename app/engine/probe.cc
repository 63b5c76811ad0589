#include "engine/probe.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/repair_engine.h"

namespace clipsalve {

using nlohmann::json;

std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format,
                                        bool pictures) {
  std::vector<std::string> arguments = {"-v", "error"};
  if (format) arguments.insert(arguments.end(), {"-f", *format});
  const std::string entries =
      pictures ? "stream=codec_name,width,height,has_b_frames,r_frame_rate,avg_frame_rate,"
                 "nb_frames,nb_read_packets,duration,time_base:format=duration,start_time:"
                 "packet=pts,pos,size,flags"
               : "stream=codec_name,width,height,has_b_frames,r_frame_rate,avg_frame_rate,"
                 "nb_frames,nb_read_packets,duration:format=duration";
  arguments.insert(arguments.end(), {"-select_streams", "v:0", "-count_packets", "-show_entries",
                                     entries, "-of", "json", location.string()});
  return arguments;
}

namespace {

// A whole text read as a decimal number, as the tool writes them ("12.345000", "300").
std::optional<double> decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// Numbers in the tool's answer: JSON numbers, decimal texts, or fractions such as 30000/1001.
double rateNumber(const json* value) {
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return 0;
  const std::string text = value->get<std::string>();
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '/') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  if (pieces.size() == 2) {
    const auto numerator = decimal(pieces[0]);
    const auto denominator = decimal(pieces[1]);
    if (numerator && denominator && *denominator > 0) return *numerator / *denominator;
  }
  return decimal(text).value_or(0);
}

const json* member(const json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool isInteger(const json* value) {
  return value && (value->is_number_integer() || value->is_number_unsigned());
}

}  // namespace

std::optional<RecoveryMediaInfo> parseProbe(const std::string& text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const json* streams = member(root, "streams");
  if (!streams || !streams->is_array() || streams->empty()) return std::nullopt;
  for (const json& element : *streams) {
    if (!element.is_object()) return std::nullopt;
  }
  const json& stream = streams->front();
  const json* width = member(stream, "width");
  const json* height = member(stream, "height");
  if (!isInteger(width) || !isInteger(height)) return std::nullopt;
  RecoveryMediaInfo info;
  if (width->is_number_unsigned() && width->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  if (height->is_number_unsigned() && height->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  info.width = width->get<std::int64_t>();
  info.height = height->get<std::int64_t>();
  if (info.width < 1 || info.height < 1) return std::nullopt;

  const json* format = member(root, "format");
  if (format && !format->is_object()) format = nullptr;

  info.frameRate = rateNumber(member(stream, "avg_frame_rate"));
  if (!(info.frameRate > 0)) info.frameRate = rateNumber(member(stream, "r_frame_rate"));
  info.duration = std::max(rateNumber(member(stream, "duration")),
                           format ? rateNumber(member(*format, "duration")) : 0.0);

  const json* packets = member(stream, "nb_read_packets");
  const double frames = rateNumber(packets ? packets : member(stream, "nb_frames"));
  // A count that is not a finite number in range does not come from the tool.
  if (!std::isfinite(frames) || std::fabs(frames) >= 9.2e18) return std::nullopt;
  info.frames = static_cast<std::int64_t>(std::trunc(frames));

  const json* codec = member(stream, "codec_name");
  info.codec = codec && codec->is_string() ? codec->get<std::string>() : "";
  const json* reordered = member(stream, "has_b_frames");
  info.reorderedFrames = isInteger(reordered) ? reordered->get<std::int64_t>() : 0;
  return info;
}

std::optional<RecoveryDecodePictures> parsePictures(const std::string& text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const json* streams = member(root, "streams");
  const json* packets = member(root, "packets");
  if (!streams || !streams->is_array() || streams->size() != 1 || !streams->front().is_object() ||
      !packets || !packets->is_array()) {
    return std::nullopt;
  }
  const json& stream = streams->front();
  const json* base = member(stream, "time_base");
  if (!base || !base->is_string()) return std::nullopt;
  const std::string timeBase = base->get<std::string>();
  const auto slash = timeBase.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto numerator = decimal(timeBase.substr(0, slash));
  const auto denominator = decimal(timeBase.substr(slash + 1));
  if (!numerator || !denominator || *numerator < 1 || *denominator < 1 || *numerator > 1e9 ||
      *denominator > 1e9 || *numerator != std::trunc(*numerator) ||
      *denominator != std::trunc(*denominator)) {
    return std::nullopt;
  }
  RecoveryDecodePictures pictures;
  pictures.numerator = static_cast<std::int64_t>(*numerator);
  pictures.denominator = static_cast<std::int64_t>(*denominator);
  const json* width = member(stream, "width");
  const json* height = member(stream, "height");
  if (isInteger(width) && isInteger(height) && width->get<std::int64_t>() > 0 &&
      height->get<std::int64_t>() > 0 && width->get<std::int64_t>() < (1 << 20) &&
      height->get<std::int64_t>() < (1 << 20)) {
    pictures.pixels = width->get<std::int64_t>() * height->get<std::int64_t>();
  }
  // The start time as the tool prints it, to the microsecond.
  const json* format = member(root, "format");
  const json* start = format && format->is_object() ? member(*format, "start_time") : nullptr;
  const std::optional<double> seconds =
      start && start->is_string() ? decimal(start->get<std::string>()) : std::optional(0.0);
  if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e9) return std::nullopt;
  pictures.startTime = static_cast<std::int64_t>(std::llround(*seconds * 1e6));
  pictures.packets.reserve(packets->size());
  const auto whole = [](const json* value) -> std::optional<std::int64_t> {
    if (isInteger(value)) return value->get<std::int64_t>();
    if (value && value->is_string()) {
      const auto number = decimal(value->get<std::string>());
      if (number && *number == std::trunc(*number) && std::fabs(*number) < 9e18) {
        return static_cast<std::int64_t>(*number);
      }
    }
    return std::nullopt;
  };
  for (const json& entry : *packets) {
    if (!entry.is_object()) return std::nullopt;
    const auto pts = whole(member(entry, "pts"));
    const auto pos = whole(member(entry, "pos"));
    const auto size = whole(member(entry, "size"));
    if (!pts || !pos || !size) return std::nullopt;
    const json* flags = member(entry, "flags");
    const bool key = flags && flags->is_string() && flags->get<std::string>().starts_with("K");
    pictures.packets.push_back({*pts, *pos, *size, key});
  }
  return pictures;
}

std::vector<std::string> soundProbeArguments(const std::filesystem::path& location) {
  return {"-v",  "error",         "-select_streams",
          "a",   "-show_entries", "stream=codec_name,sample_rate,channels,duration",
          "-of", "json",          location.string()};
}

std::vector<RecoveryProbedSound> parseSoundProbe(const std::string& text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return {};
  const json* streams = member(root, "streams");
  if (!streams || !streams->is_array()) return {};
  std::vector<RecoveryProbedSound> sounds;
  for (const json& stream : *streams) {
    RecoveryProbedSound sound;
    if (stream.is_object()) {
      const json* codec = member(stream, "codec_name");
      if (codec && codec->is_string()) sound.codec = codec->get<std::string>();
      sound.sampleRate = rateNumber(member(stream, "sample_rate"));
      const json* channels = member(stream, "channels");
      if (isInteger(channels) && channels->get<std::int64_t>() > 0 &&
          channels->get<std::int64_t>() <= 1024) {
        sound.channels = static_cast<int>(channels->get<std::int64_t>());
      }
      sound.duration = rateNumber(member(stream, "duration"));
      if (!std::isfinite(sound.sampleRate) || sound.sampleRate < 0) sound.sampleRate = 0;
      if (!std::isfinite(sound.duration) || sound.duration < 0) sound.duration = 0;
    }
    sounds.push_back(std::move(sound));
  }
  return sounds;
}

std::optional<RecoveryMediaInfo> RepairEngine::probe(const std::filesystem::path& location,
                                                     const std::optional<std::string>& format,
                                                     std::optional<RecoveryDecodePictures>* pictures) {
  const std::filesystem::path ffprobe = tool("ffprobe");
  const RecoveryCommandResult result =
      runner_.run(ffprobe, probeArguments(location, format, pictures != nullptr));
  if (pictures) pictures->reset();
  if (result.status != 0) return std::nullopt;
  if (pictures) *pictures = parsePictures(result.stdout);
  return parseProbe(result.stdout);
}

std::vector<RecoveryProbedSound> RepairEngine::probeSounds(const std::filesystem::path& location) {
  const std::filesystem::path ffprobe = tool("ffprobe");
  const RecoveryCommandResult result = runner_.run(ffprobe, soundProbeArguments(location));
  if (result.status != 0) return {};
  return parseSoundProbe(result.stdout);
}

}  // namespace clipsalve
