#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/fixtures.h"
#include "support/process_runner.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::EncodeOptions;

// A bundle of its own for the command line, so the helper tool can be a stand-in.
class CommandLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips = new fixtures::TemporaryFolder("clipsalve-clips");
    EncodeOptions options;
    options.frames = 40;
    options.inBandParameterSets = false;
    fixtures::encode(options, *clips / "healthy.mp4");
  }
  static void TearDownTestSuite() { delete clips; }

  void SetUp() override {
    fs::create_directories(bundle / "bin");
    fs::create_directories(bundle / "Contents/Helpers");
    fs::copy_file(CLIPSALVE_CLI, cli);
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      fs::create_symlink(fs::read_symlink(fixtures::bundleTools() / tool), bundle / "Contents/Helpers" / tool);
    }
    fixtures::writeScript(bundle / "Contents/Helpers/untrunc",
                          "cp '" + (*clips / "healthy.mp4").string() + "' \"$4/fixed.mp4\"");
    fixtures::truncatedCopy(*clips / "healthy.mp4", damaged, fs::file_size(*clips / "healthy.mp4") / 2);
    fs::create_directory(temporary);
    fs::create_directory(output);
  }

  RecoveryCommandResult run(std::vector<std::string> arguments,
                            RecoveryProcessRunner::LineHandler line = nullptr) {
    setenv("TMPDIR", temporary.c_str(), 1);
    RecoveryProcessRunner runner;
    RecoveryCommandResult result = runner.run(cli, arguments, std::nullopt, std::nullopt, std::move(line));
    unsetenv("TMPDIR");
    return result;
  }
  bool leftNothing() const { return fs::is_empty(temporary) && fs::is_empty(output); }

  fixtures::TemporaryFolder root;
  const fs::path bundle = root / "Clipsalve";
  const fs::path cli = bundle / "bin/clipsalve-cli";
  const fs::path damaged = root / "clip.mp4";
  const fs::path temporary = root / "tmp";
  const fs::path output = root / "out";
  static fixtures::TemporaryFolder* clips;
};
fixtures::TemporaryFolder* CommandLine::clips = nullptr;

TEST_F(CommandLine, UsageErrorsExitWithTwo) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"repair"}, {"repair", damaged.string(), "--bogus"}, {"repair", damaged.string(), "--fps", "fast"}, {"explode"}}) {
    EXPECT_EQ(run(arguments).status, 2) << ::testing::PrintToString(arguments);
  }
  EXPECT_EQ(run({"--help"}).status, 0);
}

TEST_F(CommandLine, RepairedWithAReferenceAnswersInJson) {
  const std::string before = fixtures::fileDigest(damaged);
  const RecoveryCommandResult result =
      run({"--lang", "fr", "repair", damaged.string(), "--reference", (*clips / "healthy.mp4").string(),
           "--output-dir", output.string(), "--json"});
  ASSERT_EQ(result.status, 0) << result.stdout << result.stderr;
  EXPECT_EQ(result.stderr, "");  // --json prints no progress
  const nlohmann::json answer = nlohmann::json::parse(result.stdout);
  EXPECT_EQ(answer["status"], "repaired");
  EXPECT_EQ(answer["output"], (output / "clip_REPARE.MP4").string());
  EXPECT_EQ(answer["report"], (output / "clip_REPARE_rapport.txt").string());
  EXPECT_EQ(answer["frames"], 40);
  EXPECT_EQ(answer["width"], 320);
  EXPECT_EQ(answer["height"], 240);
  EXPECT_EQ(answer["frameRate"], 25.0);
  EXPECT_EQ(answer["method"], "untrunc · vidéo de référence");
  EXPECT_EQ(answer["notes"].size(), 4u);
  EXPECT_EQ(answer["noteKinds"], nlohmann::json::array({"djiMetadataOmitted"}));
  EXPECT_EQ(fixtures::frameHashes(output / "clip_REPARE.MP4"), fixtures::frameHashes(*clips / "healthy.mp4"));
  EXPECT_EQ(fixtures::fileDigest(damaged), before);
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(CommandLine, OtherOutcomesAndTheirExitCodes) {
  // Already readable: exit 3; the output folder defaults to the input's.
  fs::copy_file(*clips / "healthy.mp4", output / "whole.mp4");
  RecoveryCommandResult result = run({"--lang", "fr", "repair", (output / "whole.mp4").string(), "--json"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(nlohmann::json::parse(result.stdout),
            (nlohmann::json{{"status", "alreadyReadable"}, {"message", "Ce fichier est déjà lisible."}}));
  fs::remove(output / "whole.mp4");

  // Failed: exit 1 with the engine's message.
  result = run({"--lang", "fr", "repair", damaged.string(), "--fps", "500", "--json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(nlohmann::json::parse(result.stdout),
            (nlohmann::json{{"status", "failed"},
                            {"message", "La cadence doit être comprise entre 1 et 240 images par seconde."}}));
  result = run({"--lang", "fr", "repair", damaged.string(), "--fps", "500"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr, "La cadence doit être comprise entre 1 et 240 images par seconde.\n");
  EXPECT_TRUE(leftNothing());
}

TEST_F(CommandLine, ProgressOffATerminalIsOneLinePerStage) {
  const RecoveryCommandResult result =
      run({"--lang", "fr", "repair", damaged.string(), "--reference", (*clips / "healthy.mp4").string(),
           "--output-dir", output.string()});
  ASSERT_EQ(result.status, 0) << result.stderr;
  EXPECT_EQ(result.stderr,
            "Analyse du fichier — clip.mp4\n"
            "Analyse de la référence — healthy.mp4\n"
            "Vérification intégrale — Décodage de toutes les images…\n"
            "Préparation de copies de travail — Les originaux restent en lecture seule.\n"
            "Reconstruction avec la référence — Cette étape peut prendre quelques minutes.\n"
            "Vérification intégrale — Toutes les images sont décodées avant la livraison.\n"
            "Enregistrement du résultat — Un nouveau fichier est créé dans le dossier choisi.\n"
            "Réparation terminée — 40 images vérifiées.\n");
  EXPECT_NE(result.stdout.find((output / "clip_REPARE.MP4").string()), std::string::npos);
  EXPECT_EQ(run({"repair", damaged.string(), "--reference", (*clips / "healthy.mp4").string(),
                 "--output-dir", output.string(), "--quiet"}).stderr, "");
}

TEST_F(CommandLine, InterruptingALongDecodeCancelsCleanly) {
  EncodeOptions longer;
  longer.width = 640;
  longer.height = 360;
  longer.frames = 3000;
  longer.keyframeInterval = 250;
  longer.inBandParameterSets = false;
  longer.extraArguments = {"-preset", "ultrafast"};
  const fs::path input = root / "long.mp4";
  fixtures::encode(longer, input);

  // The command line runs in the background; its progress tells when the decode is under way.
  setenv("TMPDIR", temporary.c_str(), 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const fs::path answer = root / "answer.json";
  if (child == 0) {
    const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    execl(cli.c_str(), cli.c_str(), "--lang", "fr", "repair", input.c_str(), "--output-dir", output.c_str(),
          "--json", static_cast<char*>(nullptr));
    _exit(127);
  }
  unsetenv("TMPDIR");
  // Wait until the work folder exists and a decoder runs, then interrupt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::is_empty(temporary) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto interruptedAt = std::chrono::steady_clock::now();
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  const auto took = std::chrono::steady_clock::now() - interruptedAt;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(leftNothing());
  const auto bytes = fixtures::readFile(answer);
  EXPECT_EQ(nlohmann::json::parse(std::string(bytes.begin(), bytes.end()))["status"], "cancelled");
}

}  // namespace
}  // namespace clipsalve
