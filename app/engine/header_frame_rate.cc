#include "engine/header_frame_rate.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include "engine/repair_engine.h"

namespace clipsalve {

std::vector<std::string> headerTraceArguments(const std::filesystem::path& url,
                                              const std::string& format) {
  // SPS, PPS and subset SPS for H.264; VPS, SPS and PPS for H.265. Everything else is dropped
  // before the trace so the printout stays a few hundred lines whatever the stream holds.
  const std::string types = format == "h264" ? "7|8|13" : "32|33|34";
  return {"-hide_banner",
          "-v",
          "info",
          "-nostdin",
          "-f",
          format,
          "-i",
          url.string(),
          "-map",
          "0:v:0",
          "-c:v",
          "copy",
          "-bsf:v",
          "filter_units=pass_types=" + types + ",trace_headers",
          "-frames:v",
          "1",
          "-f",
          "null",
          "-"};
}

namespace {

// Capture group 1 of the last match of `pattern` in the trace, as a number. The trace repeats
// the parameter sets (once from the stream's header, once from the first frame), and a later
// set replaces an earlier one, hence the last match. Lines are anchored: "$" ends every line.
std::optional<double> lastField(const std::string& trace, const char* pattern) {
  // The backtracking matcher recurses once per character a repetition takes, so one long
  // line of error output could exhaust the stack; the automaton-based matcher gives the same
  // matches in bounded depth.
  auto flags = std::regex::ECMAScript | std::regex::multiline;
#if defined(__GLIBCXX__)
  flags |= std::regex_constants::__polynomial;
#endif
  std::optional<std::string> capture;
  try {
    const std::regex expression(pattern, flags);
    for (auto match = std::sregex_iterator(trace.begin(), trace.end(), expression);
         match != std::sregex_iterator(); ++match) {
      capture = (*match)[1].str();
    }
  } catch (const std::regex_error&) {
    return std::nullopt;  // an expression that cannot be built or run finds nothing
  }
  if (!capture || capture->empty()) return std::nullopt;
  // Digits only; a value too large for a double reads as infinity, as strtod has it.
  char* end = nullptr;
  const double value = std::strtod(capture->c_str(), &end);
  if (end != capture->c_str() + capture->size()) return std::nullopt;
  return value;
}

std::optional<double> h264Rate(const std::string& trace) {
  const auto time_scale = lastField(trace, R"(\btime_scale\b[^\n]*=\s*(\d+)\s*$)");
  const auto num_units_in_tick = lastField(trace, R"(\bnum_units_in_tick\b[^\n]*=\s*(\d+)\s*$)");
  const auto frame_mbs_only_flag =
      lastField(trace, R"(\bframe_mbs_only_flag\b[^\n]*=\s*(\d+)\s*$)");
  if (!time_scale || !num_units_in_tick || !(*num_units_in_tick > 0)) return std::nullopt;
  // A field-coded stream counts fields, not frames: its rate cannot be read this way.
  if (frame_mbs_only_flag && *frame_mbs_only_flag == 0) return std::nullopt;
  // One tick is one field period, so a frame lasts two ticks.
  return *time_scale / (*num_units_in_tick * 2);
}

std::optional<double> hevcRate(const std::string& trace) {
  auto time_scale = lastField(trace, R"(\bvui_time_scale\b[^\n]*=\s*(\d+)\s*$)");
  if (!time_scale) time_scale = lastField(trace, R"(\bvps_time_scale\b[^\n]*=\s*(\d+)\s*$)");
  auto num_units_in_tick = lastField(trace, R"(\bvui_num_units_in_tick\b[^\n]*=\s*(\d+)\s*$)");
  if (!num_units_in_tick) {
    num_units_in_tick = lastField(trace, R"(\bvps_num_units_in_tick\b[^\n]*=\s*(\d+)\s*$)");
  }
  const auto field_seq_flag = lastField(trace, R"(\bfield_seq_flag\b[^\n]*=\s*(\d+)\s*$)");
  if (field_seq_flag && *field_seq_flag == 1) return std::nullopt;
  if (!time_scale || !num_units_in_tick || !(*num_units_in_tick > 0)) return std::nullopt;

  double ticks = 1;
  const auto vui_poc_proportional =
      lastField(trace, R"(\bvui_poc_proportional_to_timing_flag\b[^\n]*=\s*(\d+)\s*$)");
  const auto vps_poc_proportional =
      lastField(trace, R"(\bvps_poc_proportional_to_timing_flag\b[^\n]*=\s*(\d+)\s*$)");
  if (vui_poc_proportional && *vui_poc_proportional == 1) {
    const auto minus1 =
        lastField(trace, R"(\bvui_num_ticks_poc_diff_one_minus1\b[^\n]*=\s*(\d+)\s*$)");
    ticks = minus1 ? *minus1 + 1 : 1;
  } else if (vps_poc_proportional && *vps_poc_proportional == 1) {
    const auto minus1 =
        lastField(trace, R"(\bvps_num_ticks_poc_diff_one_minus1\b[^\n]*=\s*(\d+)\s*$)");
    ticks = minus1 ? *minus1 + 1 : 1;
  }
  return *time_scale / *num_units_in_tick / ticks;
}

}  // namespace

std::optional<double> parseHeaderFrameRate(const std::string& trace, const std::string& format) {
  std::optional<double> rate;
  if (format == "h264")
    rate = h264Rate(trace);
  else if (format == "hevc")
    rate = hevcRate(trace);
  if (!rate || !std::isfinite(*rate) || *rate < 1 || *rate > 240) return std::nullopt;
  return rate;
}

std::optional<double> RepairEngine::headerFrameRate(const std::filesystem::path& url,
                                                    const std::string& format) {
  const std::filesystem::path ffmpeg = tool("ffmpeg");
  const RecoveryCommandResult result = runner().run(ffmpeg, headerTraceArguments(url, format));
  // A stream ffmpeg cannot read has no rate to offer; the caller then asks the user for one.
  if (result.status != 0) return std::nullopt;
  // The trace goes to standard error.
  return parseHeaderFrameRate(result.stderr, format);
}

}  // namespace clipsalve
