/*
 * Tests the helpers around the reference-based rebuild. They build the untrunc helper's command
 * line and the ffmpeg remux command line. They read what the helper prints back (summary JSON,
 * failure JSON, percentage lines), then turn it into report notes or a user-facing RepairFailure.
 * Summaries and failures are read from lines that begin with "untrunc: summary " or "untrunc:
 * failure " followed by JSON. Tests that compare localized sentences set the process-wide L10n
 * language override to "fr" and clear it at their end, so later tests see the default language
 * again.
 */
#include "engine/reference_path.h"

#include <gtest/gtest.h>

#include "support/l10n.h"

namespace clipsalve {
namespace {

// The fixed switches come first, the optional "-keep" count follows them, and the reference and
// the damaged path close the vector. Each path stays one element, even one holding a newline.
TEST(ReferencePath, UntruncReadsTheOriginalsInPlace) {
  // The helper writes into the run's own unnamed work file, opened through our descriptors.
  EXPECT_EQ(untruncArguments("/proc/42/fd/7", "/videos/healthy.MOV", "/videos/-cut\nshort.MOV"),
            (std::vector<std::string>{"-n", "-s", "-o", "/proc/42/fd/7", "/videos/healthy.MOV",
                                      "/videos/-cut\nshort.MOV"}));
  // A shorter rebuild: at most that many pictures, the operands still last.
  EXPECT_EQ(untruncArguments("/proc/42/fd/8", "/videos/healthy.MOV", "/videos/cut.MOV", 1200),
            (std::vector<std::string>{"-n", "-s", "-o", "/proc/42/fd/8", "-keep", "1200",
                                      "/videos/healthy.MOV", "/videos/cut.MOV"}));
}

// Every remux vector starts with these nine elements, so each case only spells out the tail that
// `with` appends.
TEST(ReferencePath, RemuxArgumentVectors) {
  const std::vector<std::string> head = {"-hide_banner", "-v",         "error", "-nostdin", "-y",
                                         "-i",           "/w/u/x.mp4", "-map",  "0:v:0"};
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    std::optional<double> rate;
    std::string codec;
    double sourceRate;
    std::vector<std::string> arguments;
  };
  // The scale factor is sourceRate / rate, written with twelve decimals: (30000/1001) / 25 =
  // 1.198801198801. A manual rate drops the "0:a?" audio map and adds the setts filter. HEVC adds
  // the "hvc1" tag. With no manual rate, the audio is mapped and no filter appears, whatever the
  // source rate.
  const Case cases[] = {
      {std::nullopt, "h264", 29.97,
       with({"-map", "0:a?", "-c", "copy", "-map_metadata", "-1", "-f", "mp4", "-movflags",
             "+faststart", "/w/r.MP4"})},
      {25.0, "h264", 30000.0 / 1001.0,
       with({"-c", "copy", "-map_metadata", "-1", "-bsf:v",
             "setts=pts=PTS*1.198801198801:dts=DTS*1.198801198801:duration=DURATION*1.198801198801",
             "-f", "mp4", "-movflags", "+faststart", "/w/r.MP4"})},
      {25.0, "hevc", 0,  // no source rate: the audio stays out, the timeline is left alone
       with({"-c", "copy", "-map_metadata", "-1", "-tag:v", "hvc1", "-f", "mp4", "-movflags",
             "+faststart", "/w/r.MP4"})},
      {std::nullopt, "hevc", 50,
       with({"-map", "0:a?", "-c", "copy", "-map_metadata", "-1", "-tag:v", "hvc1", "-f", "mp4",
             "-movflags", "+faststart", "/w/r.MP4"})},
  };
  // Every case uses the same input and output paths, so only rate, codec and source rate change
  // the tail.
  for (const Case& c : cases) {
    EXPECT_EQ(remuxArguments("/w/u/x.mp4", "/w/r.MP4", c.rate, c.codec, c.sourceRate), c.arguments);
  }
}

// With room kept for the index, the file is written once with its index first; a movie box
// that outgrows the room is recognised by ffmpeg's words for it.
TEST(ReferencePath, RemuxKeepsRoomForTheIndex) {
  RecoveryRemuxOptions options;
  // movieBoxRoom(1000) must give 65,536 + 48,000 = 113,536, the value that then appears after
  // "-moov_size".
  options.indexRoom = movieBoxRoom(1000);
  EXPECT_EQ(options.indexRoom, 65'536 + 48'000);
  const std::vector<std::string> arguments =
      remuxArguments("/w/u/x.mp4", "/w/r.MP4", std::nullopt, "h264", 25, options);
  // The reserved room goes in as "-moov_size" right before the output path, and "+faststart"
  // disappears.
  EXPECT_EQ(std::vector<std::string>(arguments.end() - 5, arguments.end()),
            (std::vector<std::string>{"-f", "mp4", "-moov_size", "113536", "/w/r.MP4"}));
  EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "+faststart"), arguments.end());
  // Only ffmpeg's "reserved_moov_size is too small" wording counts as lack of room. Other trailer
  // errors, such as a full disk, do not match.
  EXPECT_TRUE(
      indexRoomTooSmall("[mp4 @ 0x55] reserved_moov_size is too small, needed 719 additional\n"));
  EXPECT_FALSE(indexRoomTooSmall("Error writing trailer: No space left on device"));
}

// The sound keeps its language and handler name, and PCM sound goes into QuickTime, which can
// carry it; with a manual rate neither the sound nor its metadata is kept.
TEST(ReferencePath, RemuxKeepsTheSoundsLanguagesAndItsContainer) {
  RecoveryRemuxOptions options;
  // With two sound streams, a per-stream "-map_metadata:s:a:N" pair is emitted for N = 0 and 1,
  // after the one for the video.
  options.soundStreams = 2;
  options.keepLanguages = true;
  // quickTime switches the muxer from "mp4" to "mov" while the output path keeps its .MP4 name.
  options.quickTime = true;
  EXPECT_EQ(remuxArguments("/w/u/x.mp4", "/w/r.MP4", std::nullopt, "h264", 25, options),
            (std::vector<std::string>{"-hide_banner", "-v",
                                      "error",        "-nostdin",
                                      "-y",           "-i",
                                      "/w/u/x.mp4",   "-map",
                                      "0:v:0",        "-map",
                                      "0:a?",         "-c",
                                      "copy",         "-map_metadata",
                                      "-1",           "-map_metadata:s:v:0",
                                      "0:s:v:0",      "-map_metadata:s:a:0",
                                      "0:s:a:0",      "-map_metadata:s:a:1",
                                      "0:s:a:1",      "-f",
                                      "mov",          "-movflags",
                                      "+faststart",   "/w/r.MP4"}));
  // A manual rate equal to the source rate still adds setts, with factor 1.000000000000. The audio
  // map, the audio metadata pairs and the "mov" muxer all go away, leaving only the video's
  // metadata pair.
  EXPECT_EQ(
      remuxArguments("/w/u/x.mp4", "/w/r.MP4", 25.0, "h264", 25, options),
      (std::vector<std::string>{
          "-hide_banner",
          "-v",
          "error",
          "-nostdin",
          "-y",
          "-i",
          "/w/u/x.mp4",
          "-map",
          "0:v:0",
          "-c",
          "copy",
          "-map_metadata",
          "-1",
          "-map_metadata:s:v:0",
          "0:s:v:0",
          "-bsf:v",
          "setts=pts=PTS*1.000000000000:dts=DTS*1.000000000000:duration=DURATION*1.000000000000",
          "-f",
          "mp4",
          "-movflags",
          "+faststart",
          "/w/r.MP4"}));
}

// The telemetry the helper found is the first data stream; a manual rate leaves it out with
// the sound.
TEST(ReferencePath, RemuxCopiesTheTelemetryStream) {
  RecoveryRemuxOptions options;
  options.telemetry = true;
  // Collects each value that follows a "-map". The i + 1 bound keeps a trailing "-map" from
  // reading past the end.
  const auto mapped = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> maps;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "-map") maps.push_back(arguments[i + 1]);
    }
    return maps;
  };
  // Telemetry adds "0:d:0" after the audio map, taking the first data stream.
  EXPECT_EQ(mapped(remuxArguments("/w/u/x.mp4", "/w/r.MP4", std::nullopt, "h264", 25, options)),
            (std::vector<std::string>{"0:v:0", "0:a?", "0:d:0"}));
  EXPECT_EQ(mapped(remuxArguments("/w/u/x.mp4", "/w/r.MP4", 25.0, "h264", 25, options)),
            (std::vector<std::string>{"0:v:0"}));
  options.telemetry = false;
  EXPECT_EQ(mapped(remuxArguments("/w/u/x.mp4", "/w/r.MP4", std::nullopt, "h264", 25, options)),
            (std::vector<std::string>{"0:v:0", "0:a?"}));
}

// What the summary says of the timecode, the telemetry and the tracks left out, and the
// report's notes on them.
TEST(ReferencePath, NamesTheDataTracksKeptAndLeftOut) {
  // Each case parses a summary line, lets dataTrackNotes fill a fresh result, and checks the exact
  // French notes and whether dataTracksOmitted was recorded.
  L10n::setLanguageOverride("fr");
  const struct {
    std::string json;
    bool manualRate;
    std::vector<std::string> notes;
    bool omitted;
  } cases[] = {
      {R"({"timecode":true,"telemetry":8,"leftOutTracks":["rcrd"]})",
       false,
       {"Code temporel conservé, lu dans le fichier endommagé.",
        "Télémétrie conservée : 8 échantillons.",
        "Pistes de données non conservées dans le MP4 livré : rcrd."},
       true},
      {R"({"timecode":false,"telemetry":3,"leftOutTracks":[]})",
       true,
       {"Pistes de données non conservées dans le MP4 livré : gpmd."},
       true},
      {R"({"leftOutTracks":["djmd","tmcd","gpmd",7]})",
       false,
       {"Pistes de données non conservées dans le MP4 livré : tmcd, gpmd."},
       true},
      {R"({"leftOutTracks":["djmd","dbgi"],"telemetry":-4})", false, {}, false},
      {R"({"sounds":[]})", false, {}, false},
      {R"({"timecode":"yes","telemetry":"8"})", false, {}, false},
  };
  for (const auto& c : cases) {
    // The summary is looked up in the helper's output as a whole line, prefix plus JSON plus
    // newline.
    const auto summary = parseRebuildSummary("untrunc: summary " + c.json + "\n");
    ASSERT_TRUE(summary) << c.json;
    RecoveryAutomaticResult outcome;
    dataTrackNotes(*summary, c.manualRate, outcome);
    EXPECT_EQ(outcome.notes, c.notes) << c.json;
    EXPECT_EQ(outcome.noteKinds.contains(RepairNoteKind::dataTracksOmitted), c.omitted) << c.json;
  }
  // Clearing the override keeps the French setting from leaking into other tests.
  L10n::setLanguageOverride(std::nullopt);
}

// Only lines that are exactly "untrunc: " followed by a number and "%" are progress. Lines with
// other text, or a bare "%", are kept in the reason.
TEST(ReferencePath, AFailedHelpersProgressIsNotShownAsItsReason) {
  EXPECT_EQ(withoutProgressLines(
                "untrunc: 5%\nuntrunc: 100%\nuntrunc: the reference's video is 'mp4v'\n"),
            "untrunc: the reference's video is 'mp4v'\n");
  EXPECT_EQ(withoutProgressLines("untrunc: 5% done\nuntrunc: %\n"),
            "untrunc: 5% done\nuntrunc: %\n");
}

// What the helper writes of a rebuild is what the engine reads back, every field of it, from
// the helper's last summary line among its others.
TEST(ReferencePath, ReadsTheSummaryTheHelperWrites) {
  // Every field is set, including three sound entries of different kinds, so the round trip
  // through writeRebuildSummary and parseRebuildSummary compares them all.
  RecoveryRebuildSummary written;
  written.pictures = 291;
  written.duration = 9.7097;
  written.djiMetadata = true;
  written.steppedPictures = {275, 276, 290};
  written.timecode = true;
  written.telemetry = 9;
  written.leftOutTracks = {"fdsc"};
  RepairSound truncated;
  truncated.trackId = 2;
  truncated.status = RepairSound::Status::truncated;
  truncated.reason = RecoverySoundReason::outOfStep;
  truncated.codecName = "pcm_s24le";
  truncated.displayName = "PCM 24 bits";
  truncated.sampleRate = 48000;
  truncated.channels = 2;
  truncated.duration = 3.5;
  truncated.gaps = {{1.25, 0.0213}};
  truncated.stoppedAt = 3.5;
  // This sound has no trackId or reason set and is marked withoutReference, which is what
  // soundWithoutReference() reports below.
  RepairSound own;
  own.status = RepairSound::Status::recovered;
  own.codecName = "aac";
  own.displayName = "AAC";
  own.sampleRate = 44100;
  own.channels = 1;
  own.duration = 9.68;
  own.withoutReference = true;
  RepairSound unsupported;
  unsupported.trackId = 3;
  unsupported.reason = RecoverySoundReason::unsupportedCodec;
  unsupported.displayName = "ac-3";
  written.sounds = {truncated, own, unsupported};

  // An earlier empty summary and an unrelated line come first. Only the last summary line is read,
  // so the earlier "{}" does not win.
  const auto read = parseRebuildSummary("untrunc: summary {}\nuntrunc: wrote x\nuntrunc: summary " +
                                        writeRebuildSummary(written) + "\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, written);
  EXPECT_TRUE(read->soundWithoutReference());
  // No summary line, JSON that does not parse, and JSON that is not an object all give no summary.
  EXPECT_FALSE(parseRebuildSummary("untrunc: wrote x\n"));
  EXPECT_FALSE(parseRebuildSummary("untrunc: summary {not json\n"));
  EXPECT_FALSE(parseRebuildSummary("untrunc: summary [1,2]\n"));
}

// The pictures the walk took right after other tracks' bytes: ascending indices, whatever the
// line holds besides.
TEST(ReferencePath, ReadsWhichPicturesFollowedOtherTracks) {
  // Only non-negative integers are kept, then sorted and deduplicated: strings, fractions, null
  // and -1 are dropped. A non-array value or a missing key gives an empty list.
  const std::pair<std::string, std::vector<std::int64_t>> cases[] = {
      {R"({"steppedPictures":[3,40,41]})", {3, 40, 41}},
      {R"({"steppedPictures":[41,3,40,3]})", {3, 40, 41}},
      {R"({"steppedPictures":[-1,"7",2.5,null,0,12]})", {0, 12}},
      {R"({"steppedPictures":[]})", {}},
      {R"({"steppedPictures":5})", {}},
      {R"({"sounds":[]})", {}},
  };
  for (const auto& [json, stepped] : cases) {
    const auto summary = parseRebuildSummary("untrunc: summary " + json + "\n");
    ASSERT_TRUE(summary) << json;
    EXPECT_EQ(summary->steppedPictures, stepped) << json;
  }
}

TEST(ReferencePath, ReadsTheHelpersPercentages) {
  // A percentage is read only when the line is the prefix with one space, then an integer from 0
  // to 100, then "%", and nothing else.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"untrunc: 0%", 0},
      {"untrunc: 35%", 35},
      {"untrunc: 100%", 100},
      {"untrunc: %", std::nullopt},
      {"untrunc: 5% done", std::nullopt},
      {"untrunc: -5%", std::nullopt},
      {"untrunc: 1000%", std::nullopt},
      {"untrunc:  5%", std::nullopt},
      {"5%", std::nullopt},
      {"untrunc: wrote x", std::nullopt},
  };
  for (const auto& [line, percent] : cases) EXPECT_EQ(rebuildPercent(line), percent) << line;
}

// Each reason the helper can give becomes one sentence of ours; the helper's own words stay in
// the details, out of the message, and without its progress lines.
TEST(ReferencePath, AFailedHelperIsToldInOurOwnWords) {
  L10n::setLanguageOverride("fr");
  // The fallback sentence used for "other", for unknown or wrongly cased words, for a non-string
  // reason, for a missing key, for broken JSON and for no failure line.
  const std::string general =
      "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
      "correspondent.";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"reason":"referenceUnreadable"})",
       "La vidéo de référence n’a pas pu être lue : elle n’est pas un MP4/MOV complet ou sa piste "
       "vidéo est inutilisable. Choisissez un autre clip sain, enregistré par la même caméra avec "
       "les mêmes réglages."},
      {R"({"reason":"referenceCodec"})",
       "La piste vidéo de la référence n’est ni en H.264 ni en H.265. Choisissez une vidéo de "
       "référence en H.264 ou H.265, enregistrée par la même caméra avec les mêmes réglages."},
      {R"({"reason":"damagedUnreadable"})",
       "Le fichier endommagé n’a pas pu être lu. Vérifiez qu’il est toujours accessible (carte ou "
       "disque branché), puis relancez la réparation."},
      {R"({"reason":"notMP4"})",
       "Le fichier endommagé ne commence pas comme une vidéo MP4/MOV : il ne peut pas être réparé "
       "avec une référence. Essayez la réparation sans vidéo de référence."},
      {R"({"reason":"noPictures"})",
       "Aucune image complète du fichier endommagé ne correspond à la vidéo de référence. "
       "Choisissez une référence enregistrée par la même caméra avec les mêmes réglages "
       "(définition, cadence, codec)."},
      {R"({"reason":"outputExists"})",
       "La reconstruction n’a pas pu écrire son résultat dans le dossier de travail. Relancez la "
       "réparation."},
      {R"({"reason":"outOfRange"})",
       "Le fichier endommagé dépasse ce qu’une reconstruction avec référence sait écrire (image de "
       "plus de 4 Go ou compteurs hors limites). Aucun résultat n’a été livré."},
      {R"({"reason":"other"})", general},
      {R"({"reason":"somethingNew"})", general},
      {R"({"reason":"NOTMP4"})", general},
      {R"({"reason":3})", general},
      {R"({})", general},
      {R"({"reason":"notMP4")", general},  // cut short
      {"", general},                       // no failure line at all
  };
  // Each case runs with a nonzero status and the same stderr, so only the stdout failure line
  // changes the description.
  for (const auto& [line, message] : cases) {
    RecoveryCommandResult result;
    result.status = 1;
    result.stdout = line.empty() ? "" : "untrunc: failure " + line + "\n";
    // The progress lines are stripped, so the details keep only the helper's own reason, without
    // the trailing newline.
    result.stderr = "untrunc: 0%\nuntrunc: 5%\nuntrunc: the damaged file has no media data box\n";
    const RepairFailure failure = rebuildFailure(result);
    EXPECT_EQ(failure.description(), message) << line;
    EXPECT_EQ(failure.details(), "untrunc: the damaged file has no media data box") << line;
  }
  // Only a line of its own counts, and the last one.
  RecoveryCommandResult result;
  // The failure prefix must start its line. With stderr empty, the details are empty too.
  result.stdout = "said untrunc: failure {\"reason\":\"notMP4\"}\n";
  EXPECT_EQ(rebuildFailure(result).description(), general);
  EXPECT_EQ(rebuildFailure(result).details(), "");
  // With two failure lines, the later one decides the reason.
  result.stdout =
      "untrunc: failure {\"reason\":\"notMP4\"}\nuntrunc: failure {\"reason\":\"noPictures\"}\n";
  EXPECT_EQ(parseRebuildFailure(result.stdout), RecoveryRebuildFailure::noPictures);
  L10n::setLanguageOverride(std::nullopt);
}

// The words of the failure line are one list, read back exactly.
TEST(ReferencePath, TheFailureWordsReadBackExactly) {
  // Each reason's raw word parses back to that same reason.
  for (const RecoveryRebuildFailure reason :
       {RecoveryRebuildFailure::referenceUnreadable, RecoveryRebuildFailure::referenceCodec,
        RecoveryRebuildFailure::damagedUnreadable, RecoveryRebuildFailure::notMP4,
        RecoveryRebuildFailure::noPictures, RecoveryRebuildFailure::outputExists,
        RecoveryRebuildFailure::outOfRange, RecoveryRebuildFailure::other}) {
    EXPECT_EQ(recoveryRebuildFailure(rawValue(reason)), reason) << rawValue(reason);
  }
  // Matching is case-sensitive, and an empty word matches no reason.
  EXPECT_EQ(recoveryRebuildFailure("notmp4"), std::nullopt);
  EXPECT_EQ(recoveryRebuildFailure(""), std::nullopt);
}

}  // namespace
}  // namespace clipsalve
