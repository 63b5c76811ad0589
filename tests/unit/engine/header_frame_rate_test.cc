/*
 * Tests reading a frame rate from ffmpeg's trace_headers output. headerTraceArguments builds the
 * ffmpeg command that copies the first video frame, keeps only the listed unit types and prints
 * their header fields. parseHeaderFrameRate then picks the timing fields out of that printed text
 * for H.264 or HEVC. Fixed cases cover each codec's formula, field fallbacks, rejected values and
 * the line-matching rules. A long-input test checks that a huge error output is searched without
 * deep recursion, and a randomized test compares the H.264 parser against a plain std::regex
 * search written in this file.
 */
#include "engine/header_frame_rate.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace clipsalve {
namespace {

// One field as ffmpeg's trace_headers prints it: position, name, bits, " = ", value.
std::string field(const std::string& name, long long value) {
  // The position and bit string are constant filler; only the name and value vary. The value ends
  // the line after " = ", which is the shape the parser reads.
  return "[trace_headers @ 0x55d76759f240] 84          " + name +
         "            0000001111101001 = " + std::to_string(value) + "\n";
}

std::string trace(std::initializer_list<std::pair<const char*, long long>> fields) {
  // Fields are placed between an input header line and a stream-mapping block, so the parser must
  // find them among other lines of ffmpeg's log.
  std::string text = "Input #0, h264, from 'stream':\n";
  for (const auto& [name, value] : fields) text += field(name, value);
  text += "Stream mapping:\n  Stream #0:0 -> #0:0 (copy)\n";
  return text;
}

TEST(HeaderFrameRate, TraceArgumentsFollowTheCommandLineItemByItem) {
  const std::vector<std::string> h264 = {"-hide_banner",
                                         "-v",
                                         "info",
                                         "-nostdin",
                                         "-f",
                                         "h264",
                                         "-i",
                                         "/tmp/a b/echantillon.h264",
                                         "-map",
                                         "0:v:0",
                                         "-c:v",
                                         "copy",
                                         "-bsf:v",
                                         "filter_units=pass_types=7|8|13,trace_headers",
                                         "-frames:v",
                                         "1",
                                         "-f",
                                         "null",
                                         "-"};
  // The command is compared as a vector, so a path with a space stays one item and needs no
  // quoting. "-frames:v 1" stops after one frame, and "-f null -" discards the output, so only the
  // log matters.
  EXPECT_EQ(headerTraceArguments("/tmp/a b/echantillon.h264", "h264"), h264);

  const std::vector<std::string> hevc = {"-hide_banner",
                                         "-v",
                                         "info",
                                         "-nostdin",
                                         "-f",
                                         "hevc",
                                         "-i",
                                         "/w/echantillon.hevc",
                                         "-map",
                                         "0:v:0",
                                         "-c:v",
                                         "copy",
                                         "-bsf:v",
                                         "filter_units=pass_types=32|33|34,trace_headers",
                                         "-frames:v",
                                         "1",
                                         "-f",
                                         "null",
                                         "-"};
  EXPECT_EQ(headerTraceArguments("/w/echantillon.hevc", "hevc"), hevc);
}

// Rules exercised for H.264: the rate is time_scale / (2 × num_units_in_tick), so 60000 / 2002 ≈
// 29.97. A frame_mbs_only_flag of 0 gives no rate, while a missing flag counts as frame coded. A
// missing field or zero units gives no rate, and only rates from 1 to 240 inclusive are kept: 1 /
// (2 × 1) = 0.5 and 600 / 2 = 300 are rejected. The last value of a repeated field wins, and only
// the H.264 names are read.
TEST(HeaderFrameRate, ReadsTheTimingFieldsOfATrace) {
  struct Case {
    const char* what;
    std::string format;
    std::string trace;
    // Empty when the trace must yield no rate; otherwise the exact value expected.
    std::optional<double> rate;
  };
  // HEVC divides time_scale by units, then by num_ticks_poc_diff_one_minus1 + 1 when the matching
  // poc-proportional flag is 1: 50 / 1 / 2 = 25. Each field tries vui_ first and falls back to
  // vps_ on its own: vps units 2 with vui scale 100 gives 50. When vui is not proportional, the
  // vps tick count applies if vps is: 60 / 2 = 30. With both proportional, vui's count wins: 120 /
  // 4 = 30. field_seq_flag 1 gives no rate.
  const Case cases[] = {
      // H.264: a frame lasts two ticks.
      {"h264 60000/1001", "h264",
       trace({{"frame_mbs_only_flag", 1}, {"num_units_in_tick", 1001}, {"time_scale", 60000}}),
       60000.0 / 2002},
      {"h264 without frame_mbs_only_flag", "h264",
       trace({{"num_units_in_tick", 1}, {"time_scale", 50}}), 25},
      {"h264 field-coded", "h264",
       trace({{"frame_mbs_only_flag", 0}, {"num_units_in_tick", 1001}, {"time_scale", 60000}}),
       std::nullopt},
      {"h264 without timing", "h264",
       trace({{"frame_mbs_only_flag", 1}, {"timing_info_present_flag", 0}}), std::nullopt},
      {"h264 without time_scale", "h264", trace({{"num_units_in_tick", 1001}}), std::nullopt},
      {"h264 without num_units_in_tick", "h264", trace({{"time_scale", 60000}}), std::nullopt},
      {"h264 zero units per tick", "h264", trace({{"num_units_in_tick", 0}, {"time_scale", 60000}}),
       std::nullopt},
      {"h264 later time_scale wins", "h264",
       trace({{"num_units_in_tick", 1},
              {"time_scale", 50},
              {"num_units_in_tick", 1},
              {"time_scale", 120}}),
       60},
      {"h264 later flag wins", "h264",
       trace({{"frame_mbs_only_flag", 0},
              {"frame_mbs_only_flag", 1},
              {"num_units_in_tick", 1},
              {"time_scale", 50}}),
       25},
      {"h264 rate 0.5", "h264", trace({{"num_units_in_tick", 1}, {"time_scale", 1}}), std::nullopt},
      {"h264 rate 300", "h264", trace({{"num_units_in_tick", 1}, {"time_scale", 600}}),
       std::nullopt},
      {"h264 rate 1 is kept", "h264", trace({{"num_units_in_tick", 1}, {"time_scale", 2}}), 1},
      {"h264 rate 240 is kept", "h264", trace({{"num_units_in_tick", 1}, {"time_scale", 480}}),
       240},
      {"h264 reads no H.265 names", "h264",
       trace({{"vui_num_units_in_tick", 1}, {"vui_time_scale", 50}}), std::nullopt},

      // H.265: one tick per picture unless the picture order count says otherwise.
      {"hevc vui 50/1", "hevc", trace({{"vui_num_units_in_tick", 1}, {"vui_time_scale", 50}}), 50},
      {"hevc poc proportional, two ticks", "hevc",
       trace({{"vui_num_units_in_tick", 1},
              {"vui_time_scale", 50},
              {"vui_poc_proportional_to_timing_flag", 1},
              {"vui_num_ticks_poc_diff_one_minus1", 1}}),
       25},
      {"hevc poc proportional without tick count", "hevc",
       trace({{"vui_num_units_in_tick", 1},
              {"vui_time_scale", 50},
              {"vui_poc_proportional_to_timing_flag", 1}}),
       50},
      {"hevc poc not proportional", "hevc",
       trace({{"vui_num_units_in_tick", 1},
              {"vui_time_scale", 50},
              {"vui_poc_proportional_to_timing_flag", 0},
              {"vui_num_ticks_poc_diff_one_minus1", 1}}),
       50},
      {"hevc vps only 30000/1001", "hevc",
       trace({{"vps_num_units_in_tick", 1001}, {"vps_time_scale", 30000}}), 30000.0 / 1001},
      {"hevc vui before vps", "hevc",
       trace({{"vps_num_units_in_tick", 1001},
              {"vps_time_scale", 30000},
              {"vui_num_units_in_tick", 1},
              {"vui_time_scale", 25}}),
       25},
      {"hevc each field falls back on its own", "hevc",
       trace({{"vps_num_units_in_tick", 2}, {"vui_time_scale", 100}}), 50},
      {"hevc vps ticks when vui is not proportional", "hevc",
       trace({{"vps_num_units_in_tick", 1},
              {"vps_time_scale", 60},
              {"vps_poc_proportional_to_timing_flag", 1},
              {"vps_num_ticks_poc_diff_one_minus1", 1},
              {"vui_poc_proportional_to_timing_flag", 0}}),
       30},
      {"hevc vui ticks before vps ticks", "hevc",
       trace({{"vps_num_units_in_tick", 1},
              {"vps_time_scale", 120},
              {"vps_poc_proportional_to_timing_flag", 1},
              {"vps_num_ticks_poc_diff_one_minus1", 1},
              {"vui_poc_proportional_to_timing_flag", 1},
              {"vui_num_ticks_poc_diff_one_minus1", 3}}),
       30},
      {"hevc field_seq_flag 1", "hevc",
       trace({{"field_seq_flag", 1}, {"vui_num_units_in_tick", 1}, {"vui_time_scale", 50}}),
       std::nullopt},
      {"hevc field_seq_flag 0", "hevc",
       trace({{"field_seq_flag", 0}, {"vui_num_units_in_tick", 1}, {"vui_time_scale", 50}}), 50},
      {"hevc zero units per tick", "hevc",
       trace({{"vui_num_units_in_tick", 0}, {"vui_time_scale", 50}}), std::nullopt},
      {"hevc time scale only", "hevc", trace({{"vui_time_scale", 50}}), std::nullopt},
      {"hevc reads no H.264 names", "hevc", trace({{"num_units_in_tick", 1}, {"time_scale", 50}}),
       std::nullopt},
      {"hevc rate 300", "hevc", trace({{"vui_num_units_in_tick", 1}, {"vui_time_scale", 300}}),
       std::nullopt},

      {"another format", "mpeg4", trace({{"num_units_in_tick", 1}, {"time_scale", 50}}),
       std::nullopt},
      {"empty trace", "h264", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> rate = parseHeaderFrameRate(c.trace, c.format);
    // Presence is asserted first so that *rate is read only when both sides hold a value; a
    // mismatch stops the whole test.
    ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.what;
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.rate) << c.what;
    }
  }
  // The double comparison above only repeats the code's own arithmetic; this pins the first case
  // to a decimal value, 29.97002997, within 1e-8.
  EXPECT_NEAR(*parseHeaderFrameRate(cases[0].trace, "h264"), 29.97002997, 1e-8);
}

TEST(HeaderFrameRate, FieldsAreMatchedAsWholeWordsOnAnchoredLines) {
  struct Case {
    const char* what;
    std::string trace;
    std::optional<double> rate;
  };
  // These bare "name = value" lines test how a field is matched. The name must be a whole word,
  // and the value must be unsigned digits followed only by whitespace up to the line end.
  // Whitespace after '=' may cross a line feed, and the value is read after the last '=' on the
  // line. A line such as "time_scale = 60 (later)" does not match, so the earlier 50 stands: 50 /
  // (2 × 1) = 25.
  const Case cases[] = {
      {"the value ends the line", "num_units_in_tick = 1\ntime_scale = 50\n", 25},
      {"trailing blanks are allowed", "num_units_in_tick = 1   \ntime_scale   =   50  \r\n", 25},
      {"the last line needs no line feed", "num_units_in_tick = 1\ntime_scale = 50", 25},
      {"text after the value hides the field", "num_units_in_tick = 1\ntime_scale = 50 fps\n",
       std::nullopt},
      {"a line that does not match is skipped, the last match counts",
       "num_units_in_tick = 1\ntime_scale = 50\ntime_scale = 60 (later)\n", 25},
      {"a longer name is another field", "num_units_in_tick = 1\nmy_time_scale = 50\n",
       std::nullopt},
      {"a name with a suffix is another field", "num_units_in_tick = 1\ntime_scale_x = 50\n",
       std::nullopt},
      {"the name may stand after punctuation",
       "num_units_in_tick = 1\n[x] 116 time_scale 0110 = 50\n", 25},
      {"white space after '=' may span a line break", "num_units_in_tick = 1\ntime_scale =\n 50\n",
       25},
      {"a negative value does not match", "num_units_in_tick = 1\ntime_scale = -50\n",
       std::nullopt},
      {"the last '=' on the line holds the value", "num_units_in_tick = 1\ntime_scale = 7 = 50\n",
       25},
  };
  for (const Case& c : cases) {
    // The format is fixed to h264 so only the matching rules vary.
    const std::optional<double> rate = parseHeaderFrameRate(c.trace, "h264");
    ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.what;
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.rate) << c.what;
    }
  }
}

TEST(HeaderFrameRate, ALongLineInTheErrorOutputIsSearchedWithoutExhaustingTheStack) {
  // The runner keeps up to 256 KiB of standard error; a backtracking search through one line
  // of that length recurses deeper than a thread's stack allows.
  const std::string longLine = "time_scale " + std::string(262'000, 'x') + " = 60\n";
  // The name and its '=' are 262,000 characters apart on one line, and the field must still match:
  // 60 / (2 × 1) = 30.
  EXPECT_EQ(parseHeaderFrameRate("num_units_in_tick = 1\n" + longLine, "h264"), 30);
  // The value is followed by 262,000 line feeds; that run must not cost a deep search either, and
  // the rate is still 50 / 2 = 25.
  const std::string blankTail =
      "num_units_in_tick = 1\ntime_scale = 50" + std::string(262'000, '\n');
  EXPECT_EQ(parseHeaderFrameRate(blankTail, "h264"), 25);
  std::string longTrace;
  while (longTrace.size() < 262'144) longTrace += field("log2_max_frame_num_minus4", 4);
  EXPECT_EQ(parseHeaderFrameRate(
                longTrace + field("num_units_in_tick", 1001) + field("time_scale", 60000), "h264"),
            60000.0 / 2002);
}

// The fields as a plain backtracking search of the whole text finds them: the last match of
// each expression, with "$" at every line end.
std::optional<double> referenceH264Rate(const std::string& trace) {
  // Each field's pattern: the name as a whole word, then any characters except a line feed up to
  // an '=' after which optional whitespace, digits and optional whitespace reach a line end. With
  // multiline, '$' also matches before each line feed.
  static const auto expression = [](const char* name) {
    return std::regex(std::string("\\b") + name + R"(\b[^\n]*=\s*(\d+)\s*$)",
                      std::regex::ECMAScript | std::regex::multiline);
  };
  static const std::regex scaleField = expression("time_scale");
  static const std::regex unitsField = expression("num_units_in_tick");
  static const std::regex frameMbsOnlyField = expression("frame_mbs_only_flag");
  // Steps through every non-overlapping match and keeps the number of the last one, as the
  // parser's "later field wins" rule requires.
  const auto last = [&](const std::regex& field) -> std::optional<double> {
    std::optional<double> value;
    for (auto m = std::sregex_iterator(trace.begin(), trace.end(), field);
         m != std::sregex_iterator(); ++m) {
      value = std::stod((*m)[1].str());
    }
    return value;
  };
  const auto scale = last(scaleField);
  const auto units = last(unitsField);
  const auto frameMbsOnly = last(frameMbsOnlyField);
  // The same rejections as the parser: a missing scale or units, units not above zero, or an
  // explicit frame_mbs_only_flag of 0. A missing flag counts as frame coded.
  if (!scale || !units || *units <= 0 || (frameMbsOnly && *frameMbsOnly == 0)) return std::nullopt;
  // Two ticks per frame: a scale of 50 with 1 unit gives 50 / (1 × 2) = 25.
  const double rate = *scale / (*units * 2);
  // Both bounds are inclusive, so 1 and 240 are kept.
  if (rate < 1 || rate > 240) return std::nullopt;
  return rate;
}

TEST(HeaderFrameRate, FindsWhatABacktrackingSearchOfTheWholeTextFinds) {
  // Whole fields, pieces of fields and the characters that decide a match, shuffled.
  // clang-format off
  const char* const pieces[] = {
      "time_scale = 50\n", "time_scale = 50", "time_scale = 120", "num_units_in_tick = 1\n",
      "num_units_in_tick = 1", "num_units_in_tick = 0", "frame_mbs_only_flag = 1\n",
      "frame_mbs_only_flag = 0", "time_scale", "num_units_in_tick", "xtime_scale", "time_scale_",
      "=", " = ", " ", "\t", "\n", "\n", "\r", "\r\n", "0", "2", "60", "x", "_", "-", "[trace] "};
  // clang-format on
  std::mt19937 random(20261212);
  // Counts the traces where the reference finds a rate, showing that the random mix is not nearly
  // all empty answers.
  int stated = 0;
  for (int i = 0; i < 3'000; ++i) {
    std::string trace;
    // Each trace joins 0 to 23 random pieces, and the fixed seed makes every run draw the same
    // 3,000 traces.
    const int count = static_cast<int>(random() % 24);
    for (int j = 0; j < count; ++j) trace += pieces[random() % std::size(pieces)];
    const auto expected = referenceH264Rate(trace);
    if (expected) ++stated;
    // The optionals must match exactly: both empty, or both holding the same double. PrintToString
    // shows the failing trace with its control characters escaped.
    ASSERT_EQ(parseHeaderFrameRate(trace, "h264"), expected)
        << "trace: " << ::testing::PrintToString(trace);
  }
  EXPECT_GT(stated, 100);  // enough of the traces state a rate
}

}  // namespace
}  // namespace clipsalve
