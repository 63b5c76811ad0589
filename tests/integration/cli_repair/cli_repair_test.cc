#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <fstream>

#include <nlohmann/json.hpp>
#include <span>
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
      fs::create_symlink(fs::read_symlink(fixtures::bundleTools() / tool),
                         bundle / "Contents/Helpers" / tool);
    }
    fixtures::writeScript(bundle / "Contents/Helpers/untrunc",
                          "cp '" + (*clips / "healthy.mp4").string() + "' \"$4\"");
    fixtures::truncatedCopy(*clips / "healthy.mp4", damaged,
                            fs::file_size(*clips / "healthy.mp4") / 2);
    fs::create_directory(temporary);
    fs::create_directory(output);
  }

  RecoveryCommandResult run(std::vector<std::string> arguments,
                            RecoveryProcessRunner::LineHandler line = nullptr) {
    setenv("TMPDIR", temporary.c_str(), 1);
    RecoveryProcessRunner runner;
    RecoveryCommandResult result =
        runner.run(cli, arguments, std::nullopt, std::nullopt, std::move(line));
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
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{},
                                             {"repair"},
                                             {"repair", damaged.string(), "--bogus"},
                                             {"repair", damaged.string(), "--fps", "fast"},
                                             {"repair", damaged.string(), "--fps", ""},
                                             {"repair", damaged.string(), "--fps", "25x"},
                                             {"explode"}}) {
    EXPECT_EQ(run(arguments).status, 2) << ::testing::PrintToString(arguments);
    // A script that asked for JSON gets its answer in JSON.
    std::vector<std::string> withJson = arguments;
    withJson.push_back("--json");
    const RecoveryCommandResult answered = run(withJson);
    EXPECT_EQ(answered.status, 2);
    const nlohmann::json answer = nlohmann::json::parse(answered.stdout, nullptr, false);
    EXPECT_EQ(answer.value("status", ""), "usageError") << answered.stdout;
  }
  EXPECT_EQ(run({"--help"}).status, 0);
}

// What the option parser would take in silently, or tell in its own words, is a usage error in
// ours: exit 2, the sentence on standard error, or in JSON when --json is among the arguments.
TEST_F(CommandLine, MistakesOnTheCommandLineAreUsageErrorsInOurWords) {
  setenv("LANGUAGE", "fr", 1);
  const std::string file = damaged.string();
  const auto optionLike = [](const std::string& option, const std::string& value) {
    return "L’option " + option + " attend une valeur, mais « " + value +
           " » ressemble à une option. Pour une valeur qui commence par un tiret, écrivez " +
           option + "=" + value + ".";
  };
  const std::string range = "La cadence doit être comprise entre 1 et 240 images par seconde.";
  const std::string notANumber = "La cadence doit être un nombre, par exemple 25 ou 29.97.";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"repair", file, "--reference", "--json"}, optionLike("--reference", "--json")},
      {{"repair", file, "--output-dir", "--quiet"}, optionLike("--output-dir", "--quiet")},
      {{"repair", file, "--fps", "--json"}, optionLike("--fps", "--json")},
      {{"--lang", "--json", "repair", file}, optionLike("--lang", "--json")},
      {{"repair", "-clip.mp4"},
       "« -clip.mp4 » n’est pas une option. Un fichier dont le nom commence par un tiret se donne "
       "après « -- », par exemple : clipsalve-cli repair -- -clip.mp4"},
      {{"repair", file, "--fps", "0"}, range},
      {{"repair", file, "--fps", "-30"}, range},
      {{"repair", file, "--fps=-30"}, range},
      {{"repair", file, "--fps", "1e9"}, range},
      {{"repair", file, "--fps", "500"}, range},
      {{"repair", file, "--fps", "nan"}, range},
      {{"repair", file, "--fps", "fast"}, notANumber},
      {{"repair", file, "--no-reference", "--reference", file},
       "--no-reference ne se donne pas avec --reference ni avec --references."},
      {{"repair", file, "--references=/media", "--no-reference"},
       "--no-reference ne se donne pas avec --reference ni avec --references."},
      {{"repair", file, "--fps", "25x"}, notANumber},
      {{"--lang", "xx", "repair", file},
       "Langue inconnue : « xx ». Codes possibles : fr, en, de, es, it, pt, ru, ja, ko, zh-Hans, "
       "zh-Hant."},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // A --json taken for a value still asks for JSON.
    if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end()) {
      const RecoveryCommandResult told = run(arguments);
      EXPECT_EQ(told.status, 2);
      EXPECT_EQ(told.stderr, message + "\n");
      EXPECT_EQ(told.stdout, "");
    }
    std::vector<std::string> withJson = arguments;
    withJson.push_back("--json");
    const RecoveryCommandResult answered = run(withJson);
    EXPECT_EQ(answered.status, 2);
    EXPECT_EQ(nlohmann::json::parse(answered.stdout, nullptr, false),
              (nlohmann::json{{"status", "usageError"}, {"message", message}}))
        << answered.stdout;
  }
  // The same values given with "=" are values: the repair runs and fails on its own terms.
  const RecoveryCommandResult given =
      run({"repair", file, "--reference=--json", "--output-dir", output.string(), "--json"});
  EXPECT_EQ(given.status, 1) << given.stdout;
  EXPECT_EQ(nlohmann::json::parse(given.stdout, nullptr, false).value("status", ""), "failed");
  unsetenv("LANGUAGE");
  EXPECT_TRUE(leftNothing());
}

// --help and --version answer in JSON when it is asked for.
TEST_F(CommandLine, HelpAndVersionAnswerInJson) {
  struct Case {
    std::vector<std::string> arguments;
    std::string status;
    std::string key;
    std::string holds;  // a piece of the answer's text
  };
  const Case cases[] = {
      {{"--help", "--json"}, "help", "text", "repair"},
      {{"repair", "--help", "--json"}, "help", "text", "--reference"},
      {{"--version", "--json"}, "version", "version", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RecoveryCommandResult result = run(c.arguments);
    EXPECT_EQ(result.status, 0);
    const nlohmann::json answer = nlohmann::json::parse(result.stdout, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << result.stdout;
    EXPECT_EQ(answer.value("status", ""), c.status);
    EXPECT_NE(answer.value(c.key, "").find(c.holds), std::string::npos) << result.stdout;
  }
}

// Runs the command line with its standard output going to `out` and its errors to `errors`;
// returns its exit status.
int runWithOutput(const fs::path& cli, const fs::path& out, const fs::path& errors,
                  const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY);
    dup2(fd, STDOUT_FILENO);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(cli.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string decodeBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    group = (group << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// A repair whose answer cannot be written stands: exit 0, the file delivered, the failure to
// write told on standard error.
TEST_F(CommandLine, ARepairStandsWhenItsAnswerCannotBeWritten) {
  setenv("TMPDIR", temporary.c_str(), 1);
  const fs::path errors = root / "errors.txt";
  EXPECT_EQ(
      runWithOutput(cli, "/dev/full", errors,
                    {"--lang", "fr", "repair", damaged.string(), "--reference",
                     (*clips / "healthy.mp4").string(), "--output-dir", output.string(), "--json"}),
      0);
  unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(fixtures::frameHashes(output / "clip_REPARE.MP4").size(), 40u);
  EXPECT_TRUE(fs::exists(output / "clip_REPARE_rapport.txt"));
  const auto told = fixtures::readFile(errors);
  EXPECT_EQ(std::string(told.begin(), told.end()),
            "La réponse n’a pas pu être écrite sur la sortie standard ; l’issue de la réparation "
            "reste celle qu’indique le code de sortie.\n"
            "Détails techniques : No space left on device\n");
}

// A name that is not UTF-8 shows lossily in the answer and the report; the answer also gives
// the exact bytes of both names, and the files keep them.
TEST_F(CommandLine, NamesThatAreNotUtf8AreGivenByTheirBytes) {
  const fs::path odd = root / "clip\xFF\x0Aodd.mp4";
  fs::copy_file(damaged, odd);
  const RecoveryCommandResult result =
      run({"--lang", "fr", "repair", odd.string(), "--reference", (*clips / "healthy.mp4").string(),
           "--output-dir", output.string(), "--json"});
  ASSERT_EQ(result.status, 0) << result.stderr;
  const nlohmann::json answer = nlohmann::json::parse(result.stdout, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << result.stdout;
  EXPECT_EQ(answer["output"], (output / "clip\xEF\xBF\xBD\x0Aodd_REPARE.MP4").string());
  EXPECT_EQ(answer["report"], (output / "clip\xEF\xBF\xBD\x0Aodd_REPARE_rapport.txt").string());
  const fs::path video = decodeBase64(answer.value("outputBytes", ""));
  const fs::path report = decodeBase64(answer.value("reportBytes", ""));
  EXPECT_EQ(video, output / "clip\xFF\x0Aodd_REPARE.MP4");
  EXPECT_EQ(report, output / "clip\xFF\x0Aodd_REPARE_rapport.txt");
  EXPECT_EQ(fixtures::frameHashes(video).size(), 40u);
  const auto bytes = fixtures::readFile(report);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Source : clip\xEF\xBF\xBD\x0Aodd.mp4"), std::string::npos) << text;
}

TEST_F(CommandLine, RepairedWithAReferenceAnswersInJson) {
  const std::string before = fixtures::fileDigest(damaged);
  const RecoveryCommandResult result =
      run({"--lang", "fr", "repair", damaged.string(), "--reference",
           (*clips / "healthy.mp4").string(), "--output-dir", output.string(), "--json"});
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
  // Names in UTF-8 need no bytes beside them.
  EXPECT_FALSE(answer.contains("outputBytes"));
  EXPECT_FALSE(answer.contains("reportBytes"));
  EXPECT_EQ(fixtures::frameHashes(output / "clip_REPARE.MP4"),
            fixtures::frameHashes(*clips / "healthy.mp4"));
  EXPECT_EQ(fixtures::fileDigest(damaged), before);
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(CommandLine, OtherOutcomesAndTheirExitCodes) {
  // Already readable: exit 3; the output folder defaults to the input's.
  fs::copy_file(*clips / "healthy.mp4", output / "whole.mp4");
  RecoveryCommandResult result =
      run({"--lang", "fr", "repair", (output / "whole.mp4").string(), "--json"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(
      nlohmann::json::parse(result.stdout),
      (nlohmann::json{{"status", "alreadyReadable"}, {"message", "Ce fichier est déjà lisible."}}));
  fs::remove(output / "whole.mp4");

  // Failed: exit 1 with our sentence, which names the folder given.
  const fs::path notAFolder = root / "not-a-folder";
  fixtures::writeFile(notAFolder, {1, 2, 3});
  const std::string named = "Le dossier de destination « " + notAFolder.string() +
                            " » n’existe pas ou n’est pas un dossier. Choisissez un dossier "
                            "existant.";
  result = run(
      {"--lang", "fr", "repair", damaged.string(), "--output-dir", notAFolder.string(), "--json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(nlohmann::json::parse(result.stdout),
            (nlohmann::json{{"status", "failed"}, {"message", named}}));
  result = run({"--lang", "fr", "repair", damaged.string(), "--output-dir", notAFolder.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr, named + "\n");
  EXPECT_TRUE(leftNothing());
}

// File errors of the system are told in our words, naming the folder and what to do; the
// system's own text is only the technical detail.
TEST_F(CommandLine, FileErrorsAreToldInOurWords) {
  const fs::path file = root / "plain-file";
  fixtures::writeFile(file, {1, 2, 3});
  // A temporary folder that is a file.
  setenv("TMPDIR", file.c_str(), 1);
  RecoveryProcessRunner runner;
  RecoveryCommandResult result = runner.run(
      cli, {"--lang", "fr", "repair", damaged.string(), "--reference",
            (*clips / "healthy.mp4").string(), "--output-dir", output.string(), "--json"});
  unsetenv("TMPDIR");
  EXPECT_EQ(result.status, 1);
  nlohmann::json answer = nlohmann::json::parse(result.stdout, nullptr, false);
  EXPECT_EQ(answer.value("message", ""),
            "Le dossier temporaire « " + file.string() +
                " » n’existe pas ou n’est pas un dossier. Indiquez un dossier existant dans la "
                "variable TMPDIR, ou retirez-la pour utiliser /tmp.")
      << result.stdout;
  EXPECT_NE(answer.value("details", "").find("Not a directory"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(output));

  // A catalog folder that cannot be made: its parent is a file.
  setenv("XDG_DATA_HOME", file.c_str(), 1);
  result = run({"--lang", "fr", "profiles", "learn", (*clips / "healthy.mp4").string(), "--json"});
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(result.status, 1);
  answer = nlohmann::json::parse(result.stdout, nullptr, false);
  EXPECT_EQ(answer.value("message", ""),
            "Le dossier des réglages enregistrés « " + (file / "clipsalve/Profiles").string() +
                " » ne peut pas être créé ou modifié. Vérifiez que c’est un dossier où vous pouvez "
                "écrire (il suit la variable XDG_DATA_HOME).")
      << result.stdout;
  EXPECT_FALSE(answer.value("details", "").empty());
}

// The layout of one box inside a file: where its children start after its own fields.
std::size_t childrenStart(const std::string& type) {
  if (type == "stsd") return 8;                     // version, flags, entry count
  if (type == "avc1" || type == "avc3") return 78;  // the visual sample entry's fields
  return 0;
}

// `data` (a run of boxes) with the box at `path` replaced by what `edit` makes of it; every box
// around it takes its new size. "trak:1" is the second trak of its parent.
fixtures::Bytes editBox(const fixtures::Bytes& data, std::span<const std::string> path,
                        const std::function<fixtures::Bytes(const fixtures::Bytes&)>& edit) {
  const std::string step = path.front();
  const std::string type = step.substr(0, 4);
  const int wanted = step.size() > 5 ? std::stoi(step.substr(5)) : 0;
  fixtures::Bytes out;
  std::size_t at = 0;
  int seen = 0;
  while (at + 8 <= data.size()) {
    const std::size_t size = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                             (std::size_t{data[at + 2]} << 8) | data[at + 3];
    if (size < 8 || at + size > data.size()) break;
    fixtures::Bytes whole(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + size));
    if (std::string(whole.begin() + 4, whole.begin() + 8) == type && seen++ == wanted) {
      if (path.size() == 1) {
        whole = edit(whole);
      } else {
        const std::size_t head = 8 + childrenStart(type);
        const fixtures::Bytes inner =
            editBox(fixtures::Bytes(whole.begin() + static_cast<std::ptrdiff_t>(head), whole.end()),
                    path.subspan(1), edit);
        whole.resize(head);
        whole.insert(whole.end(), inner.begin(), inner.end());
      }
      for (int i = 0; i < 4; ++i)
        whole[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(whole.size() >> (24 - 8 * i));
    }
    out.insert(out.end(), whole.begin(), whole.end());
    at += size;
  }
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return out;
}

// Healthy clips whose headers were edited into shapes a muxer may leave, which crashed the
// readers: neither learning their settings nor repairing with them as the reference crashes.
// They are learned as the clip they were made from (the same settings, already known), and a
// repair with them delivers every picture.
TEST_F(CommandLine, CraftedHealthyClipsAreReadWithoutCrashing) {
  fs::remove(bundle / "Contents/Helpers/untrunc");
  fs::create_symlink(fixtures::bundleTools() / "untrunc", bundle / "Contents/Helpers/untrunc");
  EncodeOptions options;
  options.frames = 40;
  options.audio = true;
  options.inBandParameterSets = false;
  const fs::path original = root / "original.mp4";
  fixtures::encode(options, original);
  const fs::path cut = root / "cut.mp4";
  fixtures::truncatedCopy(original, cut, fs::file_size(original) / 2);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  const RecoveryCommandResult first =
      run({"--lang", "fr", "profiles", "learn", original.string(), "--json"});
  ASSERT_EQ(first.status, 0) << first.stdout << first.stderr;
  const nlohmann::json learned = nlohmann::json::parse(first.stdout);
  ASSERT_EQ(learned["status"], "learned");
  const RecoveryCommandResult plain =
      run({"--lang", "fr", "repair", cut.string(), "--reference", original.string(), "--output-dir",
           output.string(), "--json"});
  ASSERT_EQ(plain.status, 0) << plain.stdout << plain.stderr;
  const nlohmann::json repaired = nlohmann::json::parse(plain.stdout);
  ASSERT_GT(repaired["frames"], 0);
  for (const auto& entry : fs::directory_iterator(output)) fs::remove(entry.path());

  struct Case {
    std::string name;
    std::vector<std::string> path;
    std::function<fixtures::Bytes(const fixtures::Bytes&)> edit;
  };
  const std::vector<Case> cases = {
      {"a version-1 track header cut short in the sound track",
       {"moov", "trak:1", "tkhd"},
       [](const fixtures::Bytes&) {
         // Version 1 and 12 bytes of fields: track_ID would lie past the box's end.
         fixtures::Bytes header = {0, 0, 0, 24, 't', 'k', 'h', 'd', 1, 0, 0, 3};
         header.resize(24, 0);
         return header;
       }},
      {"an extra sequence parameter set of length zero",
       {"moov", "trak:0", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"},
       [](const fixtures::Bytes& avcC) {
         // configurationVersion, profile, compatibility, level, lengthSizeMinusOne, then the
         // count of sequence parameter sets (low 5 bits) and each one's length and bytes.
         fixtures::Bytes edited = avcC;
         const std::size_t count = edited[13] & 0x1F;
         std::size_t at = 14;
         for (std::size_t i = 0; i < count; ++i)
           at += 2 + ((std::size_t{edited[at]} << 8) | edited[at + 1]);
         edited[13] = static_cast<std::uint8_t>(0xE0 | (count + 1));
         edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at), {0, 0});
         return edited;
       }},
  };
  const fixtures::Bytes bytes = fixtures::readFile(original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path crafted = root / "crafted.mp4";
    const fixtures::Bytes edited = editBox(bytes, c.path, c.edit);
    ASSERT_NE(edited, bytes);
    fixtures::writeFile(crafted, edited);
    ASSERT_FALSE(fixtures::frameHashes(crafted).empty());  // ffmpeg still reads it

    RecoveryCommandResult result =
        run({"--lang", "fr", "profiles", "learn", crafted.string(), "--json"});
    ASSERT_EQ(result.status, 0) << result.stdout << result.stderr;
    nlohmann::json answer = nlohmann::json::parse(result.stdout);
    EXPECT_EQ(answer["status"], "alreadyKnown");
    EXPECT_EQ(answer["profile"]["id"], learned["profile"]["id"]);

    result = run({"--lang", "fr", "repair", cut.string(), "--reference", crafted.string(),
                  "--output-dir", output.string(), "--json"});
    ASSERT_EQ(result.status, 0) << result.stdout << result.stderr;
    answer = nlohmann::json::parse(result.stdout);
    EXPECT_EQ(answer["frames"], repaired["frames"]);
    for (const auto& entry : fs::directory_iterator(output)) fs::remove(entry.path());
  }
  unsetenv("XDG_DATA_HOME");
}

// The real helper refuses a damaged file that is not MP4 at all, noise with nothing of a video
// in it: the answer says so in our own sentence, in the chosen language, and the helper's
// English line is only its technical detail.
TEST_F(CommandLine, AFailedRebuildIsToldInOurOwnWords) {
  fs::remove(bundle / "Contents/Helpers/untrunc");
  fs::create_symlink(fixtures::bundleTools() / "untrunc", bundle / "Contents/Helpers/untrunc");
  // The tables of every language, as the bundle has them.
  fs::create_directory_symlink(fixtures::bundle() / "Contents/Resources",
                               bundle / "Contents/Resources");
  fixtures::Bytes noise(256 * 1024);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  const fs::path random = root / "noise.mp4";
  fixtures::writeFile(random, noise);
  const std::string helperLine = "untrunc: the damaged file does not begin like an MP4/MOV file";
  const std::pair<std::string, std::string> cases[] = {
      {"fr",
       "Rien dans ce fichier ne ressemble à une vidéo : il ne contient ni les boîtes d’un MP4 ou "
       "d’un MOV, ni un flux H.264 ou H.265. Il n’y a rien à réparer."},
      {"ru",
       "В этом файле нет ничего похожего на видео: в нём нет ни блоков MP4 или MOV, ни потока "
       "H.264 или H.265. Восстанавливать нечего."},
  };
  for (const auto& [language, sentence] : cases) {
    const std::vector<std::string> arguments = {"--lang",       language,
                                                "repair",       random.string(),
                                                "--reference",  (*clips / "healthy.mp4").string(),
                                                "--output-dir", output.string()};
    std::vector<std::string> json = arguments;
    json.push_back("--json");
    const RecoveryCommandResult answered = run(json);
    EXPECT_EQ(answered.status, 1) << answered.stdout << answered.stderr;
    const nlohmann::json answer = nlohmann::json::parse(answered.stdout, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << answered.stdout;
    EXPECT_EQ(answer.value("status", ""), "failed");
    EXPECT_EQ(answer.value("message", ""), sentence);
    EXPECT_EQ(answer.value("message", "").find("untrunc:"), std::string::npos);
    EXPECT_EQ(answer.value("details", ""), helperLine);

    // Without --json the message comes alone, its details after it on a line of their own.
    const RecoveryCommandResult told = run(arguments);
    EXPECT_EQ(told.status, 1);
    const std::string prefix =
        language == "fr" ? "Détails techniques : " : "Технические подробности: ";
    EXPECT_TRUE(told.stderr.ends_with(sentence + "\n" + prefix + helperLine + "\n")) << told.stderr;
    EXPECT_TRUE(leftNothing());
  }
}

TEST_F(CommandLine, ProgressOffATerminalIsOneLinePerStage) {
  const RecoveryCommandResult result =
      run({"--lang", "fr", "repair", damaged.string(), "--reference",
           (*clips / "healthy.mp4").string(), "--output-dir", output.string()});
  ASSERT_EQ(result.status, 0) << result.stderr;
  EXPECT_EQ(result.stderr,
            "Analyse du fichier — clip.mp4\n"
            "Analyse de la référence — healthy.mp4\n"
            "Reconstruction avec la référence — Cette étape peut prendre quelques minutes.\n"
            "Vérification intégrale — Toutes les images sont décodées avant la livraison.\n"
            "Enregistrement du résultat — Un nouveau fichier est créé dans le dossier choisi.\n"
            "Réparation terminée — 40 images vérifiées.\n");
  EXPECT_NE(result.stdout.find((output / "clip_REPARE.MP4").string()), std::string::npos);
  EXPECT_EQ(run({"repair", damaged.string(), "--reference", (*clips / "healthy.mp4").string(),
                 "--output-dir", output.string(), "--quiet"})
                .stderr,
            "");
}

// Ctrl-C, and every other signal that ends a terminal program (a closed terminal, the quit key,
// a user signal), stops the tool and removes the work folder.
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

  for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
    // The command line runs in the background; its progress tells when the decode is under way.
    setenv("TMPDIR", temporary.c_str(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const fs::path answer = root / "answer.json";
    if (child == 0) {
      const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      execl(cli.c_str(), cli.c_str(), "--lang", "fr", "repair", input.c_str(), "--output-dir",
            output.c_str(), "--json", static_cast<char*>(nullptr));
      _exit(127);
    }
    unsetenv("TMPDIR");
    // Wait until a tool runs (a child of one of the program's threads), then interrupt.
    const auto runsATool = [child] {
      std::error_code error;
      const fs::path tasks = "/proc/" + std::to_string(child) + "/task";
      for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        std::string pids;
        if (std::getline(children, pids) && !pids.empty()) return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!runsATool() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto interruptedAt = std::chrono::steady_clock::now();
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    const auto took = std::chrono::steady_clock::now() - interruptedAt;
    ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal);
    EXPECT_EQ(WEXITSTATUS(status), 130) << strsignal(signal);
    EXPECT_LT(took, std::chrono::seconds(3)) << strsignal(signal);
    EXPECT_TRUE(leftNothing()) << strsignal(signal);
    const auto bytes = fixtures::readFile(answer);
    EXPECT_EQ(nlohmann::json::parse(std::string(bytes.begin(), bytes.end()))["status"], "cancelled")
        << strsignal(signal);
  }
}

// A file whose name begins with a dash is still a file, given after "--" from its own folder:
// neither the command line nor a tool takes it for an option.
TEST_F(CommandLine, ANameWithALeadingDashIsAFile) {
  fs::copy_file(damaged, root / "-i clip.mp4");
  setenv("TMPDIR", temporary.c_str(), 1);
  RecoveryProcessRunner runner;
  const RecoveryCommandResult result =
      runner.run(cli,
                 {"--lang", "fr", "repair", "--reference", (*clips / "healthy.mp4").string(),
                  "--output-dir", output.string(), "--json", "--", "-i clip.mp4"},
                 root.path());
  unsetenv("TMPDIR");
  ASSERT_EQ(result.status, 0) << result.stdout << result.stderr;
  EXPECT_TRUE(fs::exists(output / "-i clip_REPARE.MP4"));
  EXPECT_TRUE(fs::is_empty(temporary));
}

// A pipe given for the recording or the reference (or put in place of one) is refused at once:
// nothing may block on opening it, and nothing is left.
TEST_F(CommandLine, APipeInPlaceOfAFileIsRefusedWithoutWaiting) {
  const fs::path fifo = root / "clip-fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string healthy = (*clips / "healthy.mp4").string();
  const std::vector<std::vector<std::string>> commands = {
      {"repair", fifo.string(), "--output-dir", output.string(), "--json"},
      {"repair", damaged.string(), "--reference", fifo.string(), "--output-dir", output.string(),
       "--json"},
      {"inspect", fifo.string(), "--json"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> arguments = {"20", cli.string(), "--lang", "fr"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    setenv("TMPDIR", temporary.c_str(), 1);
    RecoveryProcessRunner runner;
    const RecoveryCommandResult result = runner.run("/usr/bin/timeout", arguments);
    unsetenv("TMPDIR");
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(command) << result.stderr;
    const nlohmann::json answer = nlohmann::json::parse(result.stdout, nullptr, false);
    EXPECT_EQ(answer.value("status", ""), "failed") << result.stdout;
    EXPECT_TRUE(leftNothing());
  }
}

// Runs a shell script in a mount namespace of its own, where it can mount small file systems
// that fill up; false where this machine does not allow it.
bool privateMountsAvailable() {
  RecoveryProcessRunner runner;
  return runner.run("/usr/bin/unshare", {"-m", "true"}).status == 0;
}

std::string readText(const fs::path& file) {
  const auto bytes = fixtures::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

// A folder on a file system too small for the run: it fails at once, before any tool has run,
// with the folder, the space needed and the space free; a disk that fills during the run fails
// with the same message. Either way nothing is left behind.
TEST_F(CommandLine, AFolderWithoutRoomFailsPlainlyAndLeavesNothing) {
  if (!privateMountsAvailable()) GTEST_SKIP() << "no private mounts on this machine";
  const fs::path real = fs::read_symlink(bundle / "Contents/Helpers/ffprobe");
  const fs::path ran = root / "a-tool-ran";
  fs::remove(bundle / "Contents/Helpers/ffprobe");
  fixtures::writeScript(bundle / "Contents/Helpers/ffprobe",
                        "touch '" + ran.string() + "'; exec '" + real.string() + "' \"$@\"");
  const fs::path healthy = *clips / "healthy.mp4";
  struct Case {
    std::string name;
    std::string smallFolder;  // "out" or "tmp": which one lies on the small file system
    std::string size;
    std::string untrunc;  // what the helper stand-in does before writing its output
    bool toolsRun;
  };
  const Case cases[] = {
      {"output folder too small", "out", "1m", "", false},
      {"work folder too small", "tmp", "1m", "", false},
      // 64 MiB passes the check; the helper then fills the file system.
      {"output folder fills", "out", "64m", "fill", true},
      {"work folder fills", "tmp", "64m", "fill", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path small = c.smallFolder == "out" ? output : temporary;
    fs::remove(ran);
    const fs::path filler = small / "filler";
    fixtures::writeScript(
        bundle / "Contents/Helpers/untrunc",
        (c.untrunc == "fill" ? "dd if=/dev/zero of='" + filler.string() + "' bs=1M 2>/dev/null; "
                             : std::string()) +
            "cp '" + healthy.string() + "' \"$4\"");
    const fs::path answer = root / "answer.json";
    const fs::path remaining = root / "remaining.txt";
    const std::string script =
        "mount -t tmpfs -o size=" + c.size + " tmpfs '" + small.string() + "' || exit 99\n" +
        "TMPDIR='" + temporary.string() + "' '" + cli.string() + "' --lang fr repair '" +
        damaged.string() + "' --reference '" + healthy.string() + "' --output-dir '" +
        output.string() + "' --json > '" + answer.string() + "' 2>/dev/null\n" +
        "status=$?\nrm -f '" + filler.string() + "'\nls -A '" + output.string() + "' '" +
        temporary.string() + "' > '" + remaining.string() + "'\nexit $status\n";
    RecoveryProcessRunner runner;
    const RecoveryCommandResult result = runner.run("/usr/bin/unshare", {"-m", "sh", "-c", script});
    ASSERT_NE(result.status, 99) << result.stderr;
    EXPECT_EQ(result.status, 1) << readText(answer);
    const nlohmann::json json = nlohmann::json::parse(readText(answer));
    EXPECT_EQ(json["status"], "failed");
    const std::string message = json["message"];
    const std::string shown = small.string();
    EXPECT_TRUE(message.starts_with("Espace insuffisant dans « " + shown +
                                    " » : cette réparation "
                                    "y écrit environ "))
        << message;
    EXPECT_NE(message.find(" Mo, mais il ne reste que "), std::string::npos) << message;
    EXPECT_EQ(fs::exists(ran), c.toolsRun);
    // Both folders were empty before the run and are empty after it.
    EXPECT_EQ(readText(remaining), output.string() + ":\n\n" + temporary.string() + ":\n");
  }
}

// A repair killed outright, at any step of either path, leaves nothing in the output folder —
// the result is an unnamed file there until it has passed every check (only a delivered pair
// can be there) — and nothing at all in the temporary folder: every work file is unnamed.
TEST_F(CommandLine, AKillAtAnyStepLeavesNothingBehind) {
  const fs::path healthy = *clips / "healthy.mp4";
  // Without a reference, a recording that carries its parameter sets.
  EncodeOptions options;
  options.frames = 40;
  options.inBandParameterSets = true;
  const fs::path whole = root / "whole.mp4";
  fixtures::encode(options, whole);
  const fs::path alone = root / "alone.mp4";
  fixtures::truncatedCopy(whole, alone, fs::file_size(whole) * 3 / 5);
  struct Path {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> steps;
  };
  const Path paths[] = {
      {"with a reference",
       {"--lang", "fr", "repair", damaged.string(), "--reference", healthy.string(), "--output-dir",
        output.string()},
       {"Analyse du fichier", "Analyse de la référence",
        "Reconstruction avec la référence",  // the reference's decode runs beside it
        "Vérification intégrale — Toutes", "Enregistrement du résultat"}},
      // The clip it was cut from lies beside it: it would be chosen as the reference.
      {"without a reference",
       {"--lang", "fr", "repair", alone.string(), "--no-reference", "--output-dir",
        output.string()},
       {"Analyse du fichier", "Recherche du profil vidéo", "Récupération des images",
        "Vérification intégrale — Toutes", "Enregistrement du résultat"}},
  };
  for (const Path& path : paths) {
    for (const std::string& step : path.steps) {
      SCOPED_TRACE(path.name + ": " + step);
      int progress[2];
      ASSERT_EQ(pipe(progress), 0);
      std::vector<char*> argv = {const_cast<char*>(cli.c_str())};
      for (const std::string& argument : path.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      setenv("TMPDIR", temporary.c_str(), 1);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        dup2(progress[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(cli.c_str(), argv.data());
        _exit(127);
      }
      unsetenv("TMPDIR");
      close(progress[1]);
      // The program writes one line per step: it is killed the moment the step begins.
      std::string seen;
      char byte = 0;
      bool reached = false;
      while (!reached && read(progress[0], &byte, 1) == 1) {
        seen += byte;
        reached = seen.find(step) != std::string::npos;
      }
      kill(child, SIGKILL);
      close(progress[0]);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(reached) << seen;
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(output))
        names.push_back(entry.path().filename().string());
      if (step == "Enregistrement du résultat" && !names.empty()) {
        // Killed after the name was given: what is there is the verified result.
        EXPECT_NE(names.front().find("_REPARE"), std::string::npos) << names.front();
      } else {
        EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
      }
      std::vector<std::string> work;
      for (const auto& entry : fs::directory_iterator(temporary))
        work.push_back(entry.path().filename().string());
      EXPECT_TRUE(work.empty()) << ::testing::PrintToString(work);
      for (const auto& entry : fs::directory_iterator(output)) fs::remove_all(entry.path());
      for (const auto& entry : fs::directory_iterator(temporary)) fs::remove_all(entry.path());
    }
  }
}

}  // namespace
}  // namespace clipsalve
