/*
 * Builds the ffprobe argument list, reads the tool's compact output one line at a time, and
 * reduces it to the first video stream's facts plus each audio stream's. RepairEngine::probe runs
 * the tool and passes each output line to RecoveryProbeListing::consume as it arrives. consume
 * gathers the stream lines, a per-stream packet tally and the format's duration and start time.
 * finish is used only after a zero exit status. A packet or stream line without a readable index
 * marks the listing broken, and finish then gives no value.
 */
#include "engine/probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/repair_engine.h"

namespace clipsalve {

std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format) {
  // "-v error" limits the tool's own messages to errors, and "-of compact" makes it write each
  // entry as one "section|key=value|…" line, which is what consume splits.
  std::vector<std::string> arguments = {"-v", "error"};
  // When given, this forces the input format instead of letting the tool detect it.
  if (format) arguments.insert(arguments.end(), {"-f", *format});
  arguments.insert(arguments.end(),
                   {"-show_entries",
                    "packet=stream_index,pts,pos,size,flags:stream=index,codec_type,codec_name,"
                    "width,height,has_b_frames,r_frame_rate,avg_frame_rate,duration,time_base,"
                    "sample_rate,channels:format=duration,start_time",
                    "-of", "compact", location.string()});
  return arguments;
}

namespace {

// A whole text read as a decimal number, as the tool writes them ("12.345000", "300").
std::optional<double> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars refuses a leading '+', so it is skipped here; a leading '-' is read by from_chars
  // itself.
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  // Only a full match counts, so "12.5s" is refused. "inf" and "nan", which from_chars can read,
  // are refused by the isfinite check.
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> whole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  // As with decimal, the whole text must be the number: "12.0" or "N/A" give no value, and so does
  // a number too large for int64.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return number;
}

// A rate or a duration: a decimal text, or a fraction such as 30000/1001; 0 when it is
// neither ("N/A", "0/0").
double rateNumber(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return decimal(text).value_or(0);
  const auto numerator = decimal(text.substr(0, slash));
  const auto denominator = decimal(text.substr(slash + 1));
  // For example, "30000/1001" gives about 29.97. "0/0" has a zero denominator and gives 0, and so
  // does any part that is not a number.
  if (numerator && denominator && *denominator > 0) return *numerator / *denominator;
  return 0;
}

}  // namespace

void RecoveryProbeListing::consume(std::string_view line) {
  // Once broken, every later line is ignored, because finish gives no value anyway.
  if (broken_) return;
  // "section|key=value|key=value"
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  // With no '|', bar is npos: section is the whole line and the loop below never runs. Each step
  // takes the text between one bar and the next, and skips any field without '='.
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
  // The first field with the key wins. "N/A" and a missing key both read as empty, which whole and
  // decimal refuse.
  const auto value = [&](std::string_view key) -> std::string_view {
    for (const auto& [name, text] : fields) {
      if (name == key) return text == "N/A" ? std::string_view() : text;
    }
    return {};
  };
  if (section == "packet") {
    const auto stream = whole(value("stream_index"));
    if (!stream) {
      broken_ = true;
      return;
    }
    // The tally for a stream is created by its first packet line.
    Packets& packets = packets_[*stream];
    ++packets.count;
    // The tool marks "D" the pictures an edit list lists but does not present: a decode passes
    // them over.
    if (value("flags").find('D') != std::string_view::npos) ++packets.hidden;
    const auto pts = whole(value("pts"));
    const auto pos = whole(value("pos"));
    const auto size = whole(value("size"));
    // One packet lacking pts, pos or size makes the list unusable. placed stays false for the rest
    // of the listing and the list is dropped, while count and hidden keep counting.
    if (!pts || !pos || !size) {
      packets.placed = false;
      packets.list.clear();
      return;
    }
    // A 'K' at the start of the flags marks a key packet: "K_" is one, "__" or "_D" is not.
    if (packets.placed) packets.list.push_back({*pts, *pos, *size, value("flags").starts_with('K')});
  } else if (section == "stream") {
    Stream stream;
    const auto index = whole(value("index"));
    if (!index) {
      broken_ = true;
      return;
    }
    stream.index = *index;
    // The views point into line's text. Assigning them to the Stream's std::string fields copies
    // them, so they outlive this call.
    stream.type = value("codec_type");
    stream.codec = value("codec_name");
    stream.width = whole(value("width"));
    stream.height = whole(value("height"));
    stream.reordered = whole(value("has_b_frames"));
    stream.frameRate = value("avg_frame_rate");
    stream.nominalRate = value("r_frame_rate");
    stream.duration = value("duration");
    stream.timeBase = value("time_base");
    stream.sampleRate = value("sample_rate");
    stream.channels = whole(value("channels"));
    streams_.push_back(std::move(stream));
  } else if (section == "format") {
    duration_ = value("duration");
    startTime_ = value("start_time");
  }
}

std::optional<RecoveryMediaInfo> RecoveryProbeListing::finish() const {
  if (broken_) return std::nullopt;
  // Only the first video stream counts. A listing with none, or with a missing width or height,
  // gives no value.
  const auto video = std::find_if(streams_.begin(), streams_.end(),
                                  [](const Stream& stream) { return stream.type == "video"; });
  if (video == streams_.end() || !video->width || !video->height) return std::nullopt;
  RecoveryMediaInfo info;
  info.width = *video->width;
  info.height = *video->height;
  if (info.width < 1 || info.height < 1) return std::nullopt;
  info.frameRate = rateNumber(video->frameRate);
  // An average rate of "0/0" reads as 0, so the nominal rate is tried instead. The negated test
  // also catches NaN.
  if (!(info.frameRate > 0)) info.frameRate = rateNumber(video->nominalRate);
  // The larger of the stream's and the container's durations is used, and an unreadable one counts
  // as 0.
  info.duration = std::max(rateNumber(video->duration), rateNumber(duration_));
  info.codec = video->codec;
  info.reorderedFrames = video->reordered.value_or(0);
  const auto found = packets_.find(video->index);
  if (found != packets_.end()) {
    info.frames = found->second.count;
    // The cap keeps the hidden count from exceeding the packet count.
    info.hiddenFrames = std::min(found->second.hidden, found->second.count);
  }

  for (const Stream& stream : streams_) {
    if (stream.type != "audio") continue;
    RecoveryProbedSound sound;
    sound.codec = stream.codec;
    // Negative values such as "-1" are clamped to 0.
    sound.sampleRate = std::max(rateNumber(stream.sampleRate), 0.0);
    // Channel counts outside 1..1024 leave the field at its default.
    if (stream.channels && *stream.channels > 0 && *stream.channels <= 1024) {
      sound.channels = static_cast<int>(*stream.channels);
    }
    sound.duration = std::max(rateNumber(stream.duration), 0.0);
    info.sounds.push_back(std::move(sound));
  }

  // The pictures, for a strict decode cut into segments: each must say where it lies and when
  // it is shown, and the stream its time base.
  const std::string_view base = video->timeBase;
  const auto slash = base.find('/');
  std::int64_t numerator = 0;
  std::int64_t denominator = 0;
  if (slash != std::string_view::npos) {
    // For example, "1/90000" gives 1 and 90000. No slash, or an unreadable part, leaves 0, which
    // the test below refuses.
    numerator = whole(base.substr(0, slash)).value_or(0);
    denominator = whole(base.substr(slash + 1)).value_or(0);
  }
  const std::optional<double> start =
      startTime_.empty() ? std::optional<double>(0) : decimal(startTime_);
  // Pictures are given only when every video packet was placed, both time-base terms lie in
  // 1..1e9, and the start time is within 1e9 seconds.
  if (found != packets_.end() && found->second.placed && numerator >= 1 && denominator >= 1 &&
      numerator <= 1'000'000'000 && denominator <= 1'000'000'000 && start &&
      std::fabs(*start) <= 1e9) {
    RecoveryDecodePictures pictures;
    pictures.packets = found->second.list;
    pictures.numerator = numerator;
    pictures.denominator = denominator;
    // The start time as the tool prints it, to the microsecond.
    pictures.startTime = static_cast<std::int64_t>(std::llround(*start * 1e6));
    // Only sides below 1 << 20 (1048576) produce a pixel count; otherwise the field keeps its
    // default.
    if (info.width < (1 << 20) && info.height < (1 << 20)) pictures.pixels = info.width * info.height;
    info.pictures = std::move(pictures);
  }
  return info;
}

std::optional<RecoveryMediaInfo> RepairEngine::probe(const std::filesystem::path& location,
                                                     const std::optional<std::string>& format) {
  // This overload uses the engine's own runner.
  return probe(runner_, location, format);
}

std::optional<RecoveryMediaInfo> RepairEngine::probe(RecoveryProcessRunner& runner,
                                                     const std::filesystem::path& location,
                                                     const std::optional<std::string>& format) {
  const std::filesystem::path ffprobe = tool("ffprobe");
  RecoveryProbeListing listing;
  // Each stdout line goes to consume as the runner reads it, so the packet listing is parsed line
  // by line rather than from the runner's kept output.
  const RecoveryCommandResult result =
      runner.run(ffprobe, probeArguments(location, format), std::nullopt, std::nullopt,
                 [&](const std::string& line) { listing.consume(line); });
  // A nonzero exit gives no value, even if the lines read so far would parse.
  if (result.status != 0) return std::nullopt;
  return listing.finish();
}

}  // namespace clipsalve
