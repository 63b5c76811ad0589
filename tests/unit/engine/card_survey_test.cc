/*
 * Checks how a card's files are surveyed. surveyFile sorts each file as not a video, damaged or
 * readable from its headers alone. healthyTraits and damagedTraits read a clip's traits from its
 * movie box or from its stream. surveyFiles lists the files to look at, and rankReferences orders
 * healthy clips as references for a damaged one. The first test builds its files in a temporary
 * folder with the fixtures' encoder and box writers before surveying them.
 */
#include "engine/card_survey.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

// What each kind of file is taken for, from its headers alone.
TEST(CardSurvey, TellsFilesApartByTheirHeaders) {
  fixtures::TemporaryFolder folder("clipsalve-survey");
  fixtures::EncodeOptions options;
  options.frames = 10;
  fixtures::encode(options, folder / "healthy.mp4");
  // The copy keeps only the first half of a ten-frame clip, so its movie box and data are
  // incomplete.
  fixtures::truncatedCopy(folder / "healthy.mp4", folder / "cut.mp4",
                          fs::file_size(folder / "healthy.mp4") / 2);
  // 65,536 pseudo-random bytes from a fixed seed, so the "noise" file is the same on every run.
  std::vector<std::uint8_t> noise(1 << 16);
  std::mt19937 random(7);
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random() & 0xFF);
  // A bare H.264 stream opens with its sequence parameter set (High profile, level 3.1).
  const fixtures::Bytes stream = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50};
  // A media file whose movie box is left out.
  fixtures::MediaFileOptions withoutMovie;
  withoutMovie.movieAfter = false;
  fixtures::MediaFileOptions overlong;
  overlong.movieAfter = false;
  // The file declares a 1 GiB size that its 4,096-byte payload cannot fill, so its data runs past
  // the end of the file.
  overlong.declaredSize = 1 << 30;
  const fixtures::Bytes payload(4096, 0x11);

  const std::vector<std::pair<std::string, fixtures::Bytes>> made = {
      {"empty", {}},
      {"text", {'f', 'l', 'i', 'g', 'h', 't', '\n'}},
      {"noise", noise},
      {"stream", stream},
      {"no movie box", fixtures::mediaFile(payload, withoutMovie)},
      {"cut inside its data", fixtures::mediaFile(payload, overlong)},
      {"a movie box without a video track", fixtures::mediaFile(payload)},
  };
  for (const auto& [name, bytes] : made) fixtures::writeFile(folder / name, bytes);
  // "missing" is never written, yet it counts as damaged rather than not a video, so it goes on to
  // the repair.
  const std::vector<std::pair<std::string, RecoverySurveyState>> cases = {
      {"empty", RecoverySurveyState::notVideo},
      {"text", RecoverySurveyState::notVideo},
      {"noise", RecoverySurveyState::notVideo},
      {"stream", RecoverySurveyState::damaged},
      {"no movie box", RecoverySurveyState::damaged},
      {"cut inside its data", RecoverySurveyState::damaged},
      {"a movie box without a video track", RecoverySurveyState::damaged},
      {"healthy.mp4", RecoverySurveyState::readable},
      {"cut.mp4", RecoverySurveyState::damaged},
      {"missing", RecoverySurveyState::damaged},  // the repair says why
  };
  for (const auto& [name, state] : cases) {
    EXPECT_EQ(surveyFile(folder / name), state) << name;
  }

  // A healthy clip's traits come from its movie box, a cut one's from its stream.
  const std::optional<RecoveryClipTraits> healthy = healthyTraits(folder / "healthy.mp4");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->codec, "h264");
  EXPECT_EQ(healthy->width, 320);
  EXPECT_EQ(healthy->height, 240);
  EXPECT_DOUBLE_EQ(healthy->frameRate, 25);
  EXPECT_TRUE(healthy->profile && healthy->level);
  EXPECT_EQ(healthy->sound, false);
  // damagedTraits returns a value rather than an optional, so a damaged file always yields traits,
  // read here from its stream.
  const RecoveryClipTraits cut = damagedTraits(folder / "cut.mp4");
  EXPECT_EQ(cut.codec, "h264");
  EXPECT_EQ(cut.width, 320);
  EXPECT_EQ(cut.profile, healthy->profile);
  EXPECT_EQ(cut.level, healthy->level);
  // A file that is not a video gives no healthy traits.
  EXPECT_FALSE(healthyTraits(folder / "text"));
}

// A folder's files in name order, hidden ones left out; the same file named twice is taken once.
TEST(CardSurvey, ListsTheFilesOfFolders) {
  fixtures::TemporaryFolder folder("clipsalve-survey");
  // Names starting with a dot are left out, and so is everything inside a dot-folder, even when
  // subfolders are searched.
  for (const char* name : {"b.MP4", "a.MP4", ".hidden.MP4", "sub/c.MP4", ".Trash/d.MP4"}) {
    fs::create_directories((folder / name).parent_path());
    fixtures::writeFile(folder / name, {1});
  }
  const auto names = [](const std::vector<RecoverySurveyedFile>& files) {
    std::vector<std::string> found;
    for (const RecoverySurveyedFile& file : files) {
      found.push_back(file.path.filename().string() + (file.named ? " (named)" : ""));
    }
    return found;
  };
  // Without the recursive flag only the folder's own files are listed, sorted by name even though
  // b.MP4 was written first.
  EXPECT_EQ(names(surveyFiles({folder.path()}, false)),
            (std::vector<std::string>{"a.MP4", "b.MP4"}));
  EXPECT_EQ(names(surveyFiles({folder.path()}, true)),
            (std::vector<std::string>{"a.MP4", "b.MP4", "c.MP4"}));
  // Named paths keep the order given and are marked as named, even one that does not exist. b.MP4
  // is not listed a second time when the folder is walked, and a.MP4 is unmarked because it came
  // from the folder.
  EXPECT_EQ(names(surveyFiles({folder / "b.MP4", folder.path(), folder / "missing.MP4"}, false)),
            (std::vector<std::string>{"b.MP4 (named)", "a.MP4", "missing.MP4 (named)"}));
}

TEST(CardSurvey, RanksReferencesByModeThenTime) {
  const auto now = std::chrono::system_clock::now();
  const auto at = [&](int seconds) { return now + std::chrono::seconds(seconds); };
  RecoveryClipTraits damaged;
  damaged.codec = "h264";
  damaged.width = 320;
  damaged.height = 240;
  damaged.frameRate = 25;
  damaged.fieldCoded = false;
  damaged.profile = 100;
  damaged.level = 30;
  damaged.sound = true;
  damaged.recorded = now;
  // Copies the damaged clip's traits with only the recording time moved by the given number of
  // seconds.
  const auto like = [&](int seconds) {
    RecoveryClipTraits clip = damaged;
    clip.recorded = at(seconds);
    return clip;
  };
  RecoveryClipTraits otherSize = like(-5);
  otherSize.width = 480;
  RecoveryClipTraits otherCodec = like(-4);
  otherCodec.codec = "hevc";
  RecoveryClipTraits otherLevel = like(-3);
  otherLevel.level = 40;
  RecoveryClipTraits interlaced = like(-2);
  interlaced.fieldCoded = true;
  RecoveryClipTraits silent = like(-10);
  silent.sound = false;
  RecoveryClipTraits unstated = like(-1);  // its movie says nothing of its rate
  unstated.frameRate = 0;
  unstated.sound = false;
  const std::vector<std::pair<fs::path, RecoveryClipTraits>> healthy = {
      {"/card/DJI_0001.MP4", like(-120)}, {"/card/DJI_0004.MP4", like(30)},
      {"/card/DJI_0009.MP4", otherSize},  {"/card/PHONE.MOV", otherCodec},
      {"/card/DJI_0010.MP4", otherLevel}, {"/card/DJI_0011.MP4", interlaced},
      {"/card/DJI_0005.MP4", silent},     {"/card/DJI_0006.MP4", unstated},
  };
  // The four clips that differ in size, codec, level or scan are dropped. The rest are ordered by
  // traits matched, then by time. The clips 30 s after and 120 s before match fully, and the
  // nearer one comes first. The silent clip misses one trait. The clip with an unstated rate and
  // no sound misses two, so it is last even though it is only 1 s away.
  const std::vector<RecoveryReferenceChoice> ranked =
      rankReferences("/card/DJI_0003.MP4", damaged, healthy);
  std::vector<std::string> order;
  for (const RecoveryReferenceChoice& choice : ranked) {
    order.push_back(choice.reference.filename().string());
    EXPECT_TRUE(choice.sameSettings);
  }
  // The most traits matched first (the sound too; a rate unstated matches nothing), then the
  // closest; another size, codec, level or scan never.
  EXPECT_EQ(order, (std::vector<std::string>{"DJI_0004.MP4", "DJI_0001.MP4", "DJI_0005.MP4",
                                             "DJI_0006.MP4"}));
  // 30 s after gives 1 minute and 120 s before gives -2. The sign follows whether the reference
  // was recorded after or before the damaged clip.
  EXPECT_EQ(ranked[0].minutes, 1);
  EXPECT_EQ(ranked[1].minutes, -2);

  // A damaged file that shows nothing of itself: every clip may serve, by time, then by the
  // number in its name.
  RecoveryClipTraits unknown;
  unknown.recorded = now;
  // With no known traits nothing is excluded, so the clip of another size is first because it is
  // nearest in time. The clips 60 s before and 60 s after tie on time, and the name number puts
  // the one numbered 41 ahead of the one numbered 10.
  const std::vector<RecoveryReferenceChoice> blind = rankReferences(
      "/card/DJI_0042.MP4", unknown,
      {{"/card/DJI_0010.MP4", like(60)}, {"/card/DJI_0041.MP4", like(-60)},
       {"/card/DJI_0050.MP4", otherSize}});
  ASSERT_EQ(blind.size(), 3u);
  EXPECT_EQ(blind[0].reference.filename(), "DJI_0050.MP4");  // recorded 5 s apart
  EXPECT_EQ(blind[1].reference.filename(), "DJI_0041.MP4");
  EXPECT_EQ(blind[2].reference.filename(), "DJI_0010.MP4");
  // Nothing is known of the damaged clip, so no reference can be said to share its settings.
  EXPECT_FALSE(blind[0].sameSettings);
  EXPECT_NE(referenceReason(blind[0]).find("DJI_0050.MP4"), std::string::npos);
}

}  // namespace
}  // namespace clipsalve
