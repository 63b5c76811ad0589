// Camera settings learned from a healthy clip whose parameter sets live only in its header
// (avcC/hvcC), then used through clipsalve-cli to repair, without a reference, cut-short
// recordings of the same camera whose stream carries no parameter sets and whose size and rate
// nothing in the file states: every whole picture comes back bit-exact and the method names
// the learned setting. Settings of another camera are not taken, a damaged catalog is skipped,
// and two learning processes at once leave a catalog holding both.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "fixtures/camera_layout.h"
#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::CameraLayoutOptions;
using fixtures::CommandOutput;
using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

const std::string noMatch =
    "No built-in or saved profile matches this codec, resolution and frame rate. Add a healthy "
    "reference video recorded with the same settings: after the repair, Clipsalve can remember "
    "this camera’s settings.";

EncodeOptions camera(const std::string& encoder, int width, int height) {
  EncodeOptions options;
  options.encoder = encoder;
  options.width = width;
  options.height = height;
  options.rate = "25";
  options.frames = 75;
  options.audio = true;
  options.singleThreaded = true;
  options.inBandParameterSets = false;  // the parameter sets only in avcC / hvcC
  return options;
}

CommandOutput cli(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  all.insert(all.end(), {"--lang", "en"});
  return fixtures::run(fixtures::bundle() / "bin/clipsalve-cli", all);
}

nlohmann::json answer(const CommandOutput& run) {
  return nlohmann::json::parse(run.stdout, nullptr, false);
}

class LearnedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the real home: the user catalog lives in this test's folder.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1), 0);
    fs::create_directory(output);
  }

  // A recording laid out as the camera writes it, and the same clip cut at 60 %.
  struct Recording {
    fs::path whole;
    fs::path cut;
    std::size_t complete = 0;  // video samples lying whole before the cut
    std::vector<std::string> hashes;
  };
  Recording record(const std::string& name, const EncodeOptions& options,
                   const CameraLayoutOptions& layout) {
    Recording made;
    const fs::path encoded = folder / (name + "-encoded.mp4");
    fixtures::encode(options, encoded);
    made.whole = folder / (name + ".mp4");
    fixtures::cameraLayout(encoded, made.whole, layout);
    made.hashes = fixtures::frameHashes(made.whole);
    std::vector<fixtures::LaidSample> video;
    for (const auto& sample : fixtures::laidSamples(made.whole)) {
      if (sample.track == 0) video.push_back(sample);
    }
    const auto& at = video[video.size() * 6 / 10];
    const auto end = static_cast<std::uint64_t>(at.offset + at.size / 2);
    made.cut = folder / (name + "-cut.mp4");
    fixtures::truncatedCopy(made.whole, made.cut, end);
    for (const auto& sample : video) {
      if (static_cast<std::uint64_t>(sample.offset + sample.size) <= end) ++made.complete;
    }
    return made;
  }

  std::string learn(const fs::path& healthy) {
    const CommandOutput run = cli({"profiles", "learn", healthy.string(), "--json"});
    const nlohmann::json learned = answer(run);
    EXPECT_EQ(run.status, 0) << run.stdout << run.stderr;
    EXPECT_EQ(learned.value("status", ""), "learned") << run.stdout;
    return learned.is_object() && learned.contains("profile") ? learned["profile"].value("id", "")
                                                              : "";
  }

  nlohmann::json repair(const fs::path& damaged, int& status) {
    const CommandOutput run =
        cli({"repair", damaged.string(), "--no-reference", "--output-dir", output.string(),
             "--json", "--quiet"});
    status = run.status;
    return answer(run);
  }

  void expectRepaired(const Recording& recording, const std::string& method) {
    int status = -1;
    const nlohmann::json repaired = repair(recording.cut, status);
    ASSERT_EQ(status, 0) << repaired.dump();
    ASSERT_EQ(repaired.value("status", ""), "repaired") << repaired.dump();
    EXPECT_EQ(repaired.value("method", ""), method);
    const auto hashes = fixtures::frameHashes(repaired["output"].get<std::string>());
    ASSERT_GT(recording.complete, 20u);
    ASSERT_EQ(hashes.size(), recording.complete);
    EXPECT_EQ(hashes,
              std::vector<std::string>(
                  recording.hashes.begin(),
                  recording.hashes.begin() + static_cast<std::ptrdiff_t>(recording.complete)));
    EXPECT_NEAR(repaired.value("frameRate", 0.0), 25.0, 1e-9);
  }

  TemporaryFolder folder{"learned-settings"};
  fs::path output = folder / "out";
};

TEST_F(LearnedSettings, RecordingsWithoutParameterSetsAreRepairedWithTheLearnedOnes) {
  struct Case {
    std::string name;
    EncodeOptions options;
    CameraLayoutOptions layout;
  };
  CameraLayoutOptions phone;  // sound in one-second chunks between the video's
  CameraLayoutOptions dji;    // and DJI-style protocol-buffer telemetry
  dji.chunkSeconds = 0.5;
  dji.telemetry = "djmd";
  const Case cases[] = {
      {"phone-h264", camera("libx264", 320, 240), phone},
      {"dji-h264", camera("libx264", 320, 240), dji},
      {"dji-hevc", camera("libx265", 320, 240), dji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each camera starts with nothing learned.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder / ("data-" + c.name)).c_str(), 1), 0);
    const Recording recording = record(c.name, c.options, c.layout);
    // Nothing in the cut file gives its parameter sets, size or rate.
    int status = -1;
    EXPECT_EQ(repair(recording.cut, status).value("status", ""), "failed");
    EXPECT_EQ(status, 1);

    const std::string id = learn(recording.whole);
    ASSERT_FALSE(id.empty());
    const std::string before = fixtures::fileDigest(recording.cut);
    expectRepaired(recording, "Saved settings · " + id + " · " +
                                  (c.options.encoder == "libx264" ? "H264" : "HEVC"));
    EXPECT_EQ(fixtures::fileDigest(recording.cut), before);
  }
}

TEST_F(LearnedSettings, AClipAsFfmpegLaysItOutTeachesItsSettingsToo) {
  // Sound and video interleaved sample by sample: proven by ffmpeg's own copy of the first
  // pictures when the readers cannot walk the layout.
  for (const std::string encoder : {"libx264", "libx265"}) {
    SCOPED_TRACE(encoder);
    const fs::path clip = folder / (encoder + "-ffmpeg.mp4");
    fixtures::encode(camera(encoder, 320, 240), clip);
    const std::string id = learn(clip);
    EXPECT_EQ(id.substr(0, 16),
              (encoder == "libx264" ? "h264" : "hevc") + std::string("-320x240-25-"));
  }
  // A clip whose pictures do not decode with its header teaches nothing.
  const fs::path broken = folder / "broken.mp4";
  fixtures::encode(camera("libx264", 320, 240), broken);
  Bytes bytes = fixtures::readFile(broken);
  const auto samples = fixtures::laidSamples(broken);
  // The second half of every picture, its slice data: a damaged picture alone would be
  // stepped over, and the settings proven on the pictures after it.
  for (const fixtures::LaidSample& sample : samples) {
    if (sample.track != 0) continue;
    const auto from = bytes.begin() + sample.offset + sample.size / 2;
    std::fill(from, from + sample.size / 2 - 1, 0x5A);
  }
  fixtures::writeFile(broken, bytes);
  const CommandOutput refused = cli({"profiles", "learn", broken.string(), "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(answer(refused).value("message", ""),
            "This video’s settings did not decode its first frames without error; they are not "
            "saved.");
}

TEST_F(LearnedSettings, AnotherCamerasSettingsAreNotTaken) {
  const Recording other = record("other", camera("libx264", 352, 288), {});
  learn(record("learned", camera("libx264", 320, 240), {}).whole);
  int status = -1;
  const nlohmann::json failed = repair(other.cut, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(failed.value("message", ""), noMatch);
  EXPECT_TRUE(fs::is_empty(output));
}

TEST_F(LearnedSettings, LearningNeverOverwritesADamagedCatalog) {
  const fs::path catalog = folder / "data/clipsalve/Profiles/catalog.json";
  fs::create_directories(catalog.parent_path());
  fixtures::writeFile(catalog, Bytes{'{', '"', 'p'});
  const Recording recording = record("phone", camera("libx264", 320, 240), {});
  // Learning refuses to write over a catalog it cannot read.
  const CommandOutput refused = cli({"profiles", "learn", recording.whole.string(), "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(answer(refused).value("status", ""), "failed");
  EXPECT_EQ(fixtures::readFile(catalog), (Bytes{'{', '"', 'p'}));
  const CommandOutput listed = cli({"profiles", "list", "--json"});
  EXPECT_EQ(listed.status, 1);
}

TEST_F(LearnedSettings, TwoLearningProcessesAtOnceKeepBoth) {
  const Recording first = record("first", camera("libx264", 320, 240), {});
  const Recording second = record("second", camera("libx265", 352, 288), {});
  auto one = std::async(std::launch::async, [&] {
    return cli({"profiles", "learn", first.whole.string()});
  });
  auto two = std::async(std::launch::async, [&] {
    return cli({"profiles", "learn", second.whole.string()});
  });
  EXPECT_EQ(one.get().status, 0);
  EXPECT_EQ(two.get().status, 0);
  const CommandOutput listed = cli({"profiles", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.stderr;
  const nlohmann::json list = answer(listed);
  ASSERT_EQ(list["profiles"].size(), 2u) << listed.stdout;
  std::set<std::string> codecs;
  for (const auto& profile : list["profiles"]) codecs.insert(profile["codec"].get<std::string>());
  EXPECT_EQ(codecs, (std::set<std::string>{"h264", "hevc"}));

  // The same parameter sets learned again make no second profile; removing forgets them.
  const CommandOutput again = cli({"profiles", "learn", first.whole.string(), "--json"});
  EXPECT_EQ(answer(again).value("status", ""), "alreadyKnown") << again.stdout;
  const std::string id = answer(again)["profile"].value("id", "");
  const CommandOutput removed = cli({"profiles", "remove", id, "--json"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(answer(removed).value("status", ""), "removed");
  EXPECT_EQ(answer(cli({"profiles", "list", "--json"}))["profiles"].size(), 1u);
  EXPECT_EQ(cli({"profiles", "remove", id}).status, 1);
  const CommandOutput usage = cli({"profiles", "learn", "--json"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(answer(usage).value("status", ""), "usageError");
}

}  // namespace
}  // namespace clipsalve
