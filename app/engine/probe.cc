#include "engine/probe.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/repair_engine.h"

namespace clipsalve {

using nlohmann::json;

std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format) {
  std::vector<std::string> arguments = {"-v", "error"};
  if (format) arguments.insert(arguments.end(), {"-f", *format});
  arguments.insert(arguments.end(),
                   {"-select_streams", "v:0", "-count_packets", "-show_entries",
                    "stream=codec_name,width,height,has_b_frames,r_frame_rate,avg_frame_rate,"
                    "nb_frames,nb_read_packets,duration:format=duration",
                    "-of", "json", location.string()});
  return arguments;
}

std::vector<std::string> pictureListArguments(const std::filesystem::path& location) {
  return {"-v",  "error", "-select_streams", "v:0", "-show_entries",
          "packet=pts,pos,size,flags:stream=time_base,width,height:format=start_time", "-of",
          "compact", location.string()};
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

void RecoveryPictureListing::consume(std::string_view line) {
  if (broken_) return;
  // "section|key=value|key=value"
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  const auto bar = line.find('|');
  const std::string_view section = line.substr(0, bar);
  for (std::size_t at = bar; at != std::string_view::npos && at < line.size();) {
    const std::size_t next = line.find('|', at + 1);
    const std::string_view field = line.substr(at + 1, next == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : next - at - 1);
    const auto equals = field.find('=');
    if (equals != std::string_view::npos) {
      fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
    }
    at = next;
  }
  const auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [name, text] : fields) {
      if (name == key) return text;
    }
    return std::nullopt;
  };
  const auto whole = [&](std::string_view key) -> std::optional<std::int64_t> {
    const auto text = value(key);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t number = 0;
    const auto result = std::from_chars(text->data(), text->data() + text->size(), number);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size()) return std::nullopt;
    return number;
  };
  if (section == "packet") {
    const auto pts = whole("pts");
    const auto pos = whole("pos");
    const auto size = whole("size");
    if (!pts || !pos || !size) {
      broken_ = true;
      return;
    }
    const bool key = value("flags").value_or("").starts_with('K');
    pictures_.packets.push_back({*pts, *pos, *size, key});
  } else if (section == "stream") {
    const std::string_view base = value("time_base").value_or("");
    const auto slash = base.find('/');
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    if (slash == std::string_view::npos ||
        std::from_chars(base.data(), base.data() + slash, numerator).ptr != base.data() + slash ||
        std::from_chars(base.data() + slash + 1, base.data() + base.size(), denominator).ptr !=
            base.data() + base.size() ||
        numerator < 1 || denominator < 1 || numerator > 1'000'000'000 ||
        denominator > 1'000'000'000) {
      broken_ = true;
      return;
    }
    pictures_.numerator = numerator;
    pictures_.denominator = denominator;
    based_ = true;
    const auto width = whole("width");
    const auto height = whole("height");
    if (width && height && *width > 0 && *height > 0 && *width < (1 << 20) &&
        *height < (1 << 20)) {
      pictures_.pixels = *width * *height;
    }
  } else if (section == "format") {
    // The start time as the tool prints it, to the microsecond.
    const auto text = value("start_time");
    if (!text || *text == "N/A") return;
    const std::optional<double> seconds = decimal(std::string(*text));
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e9) {
      broken_ = true;
      return;
    }
    pictures_.startTime = static_cast<std::int64_t>(std::llround(*seconds * 1e6));
  }
}

std::optional<RecoveryDecodePictures> RecoveryPictureListing::finish() const {
  if (broken_ || !based_) return std::nullopt;
  return pictures_;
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
                                                     const std::optional<std::string>& format) {
  const std::filesystem::path ffprobe = tool("ffprobe");
  const RecoveryCommandResult result = runner_.run(ffprobe, probeArguments(location, format));
  if (result.status != 0) return std::nullopt;
  return parseProbe(result.stdout);
}

std::vector<RecoveryProbedSound> RepairEngine::probeSounds(const std::filesystem::path& location) {
  const std::filesystem::path ffprobe = tool("ffprobe");
  const RecoveryCommandResult result = runner_.run(ffprobe, soundProbeArguments(location));
  if (result.status != 0) return {};
  return parseSoundProbe(result.stdout);
}

}  // namespace clipsalve
