// References the helper cannot use, and command lines it refuses: a non-zero exit with one clear
// last line, the damaged file and the reference untouched, and nothing written in -dst.
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

// One reference the helper must refuse, paired with the words it must print on each stream for
// that refusal.
struct BadReference {
  std::string name;
  // Makes the reference in the folder and returns its path.
  std::function<fs::path(const fs::path&)> make;
  std::string message;  // expected in the last line of standard error
  std::string reason;   // the word of the failure line on standard output
};

// Lets GoogleTest print a case by its name alone instead of dumping its fields.
std::ostream& operator<<(std::ostream& stream, const BadReference& c) {
  return stream << c.name;
}

std::vector<BadReference> badReferences() {
  return {
      {"OtherCodec",
       [](const fs::path& folder) {
         EncodeOptions options;
         // The expected message below names this encoder's stream as 'mp4v', a codec the helper
         // does not accept.
         options.encoder = "mpeg4";
         options.inBandParameterSets = false;
         options.frames = 10;
         fixtures::encode(options, folder / "reference.mp4");
         return folder / "reference.mp4";
       },
       "untrunc: the reference's video is 'mp4v', not H.264 (avc1, avc3) or H.265 (hvc1, hev1)",
       "referenceCodec"},
      {"NoVideoTrack",
       [](const fs::path& folder) {
         // Makes a one-second AAC sine tone in an .m4a file, so the reference is a readable
         // container holding sound and no video stream.
         const auto result = fixtures::run(
             fixtures::ffmpeg(), {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1",
                                  "-c:a", "aac", (folder / "reference.m4a").string()});
         // Fails the test setup with ffmpeg's own errors rather than handing the helper a file
         // that was never made.
         if (result.status != 0) throw std::runtime_error(result.stderr);
         return folder / "reference.m4a";
       },
       "untrunc: the reference has no video track", "referenceUnreadable"},
      {"Garbage",
       [](const fs::path& folder) {
         // Bytes come from a fixed formula, so every run feeds the helper the same 4096 bytes.
         fixtures::Bytes bytes(4096);
         for (std::size_t i = 0; i < bytes.size(); ++i)
           bytes[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
         fixtures::writeFile(folder / "reference.mp4", bytes);
         return folder / "reference.mp4";
       },
       "untrunc: the reference is not a readable MP4/MOV file", "referenceUnreadable"},
      {"CutReference",
       [](const fs::path& folder) {
         EncodeOptions options;
         options.frames = 10;
         options.inBandParameterSets = false;
         fixtures::encode(options, folder / "whole.mp4");
         // ffmpeg writes the movie box last: without its end the reference has no index.
         fixtures::truncatedCopy(folder / "whole.mp4", folder / "reference.mp4",
                                 fs::file_size(folder / "whole.mp4") - 100);
         return folder / "reference.mp4";
       },
       "untrunc: the reference is not a readable MP4/MOV file", "referenceUnreadable"},
      {"Missing", [](const fs::path& folder) { return folder / "absent.mp4"; },
       "untrunc: cannot read the reference", "referenceUnreadable"},
  };
}

// What the application reads of a failure: one line on standard output, nothing else there.
std::string failureLine(const std::string& reason) {
  // For example, failureLine("notMP4") gives `untrunc: failure {"reason":"notMP4"}` followed by a
  // newline; the tests compare standard output to it exactly.
  return "untrunc: failure {\"reason\":\"" + reason + "\"}\n";
}

class RefusedReference : public ::testing::TestWithParam<BadReference> {};

TEST_P(RefusedReference, FailsWithOneClearLineAndWritesNothing) {
  const BadReference& c = GetParam();
  TemporaryFolder folder("untrunc-refused");
  EncodeOptions options;
  options.frames = 30;
  options.inBandParameterSets = false;
  fixtures::encode(options, folder / "original.mp4");
  // Keeps the first half of a 30-picture encode as the damaged clip.
  fixtures::truncatedCopy(folder / "original.mp4", folder / "clip.mp4",
                          fs::file_size(folder / "original.mp4") / 2);
  // The clip is cut before the reference is made, so whatever `make` does to the folder cannot
  // touch it.
  const fs::path reference = c.make(folder.path());
  const std::string damagedDigest = fixtures::fileDigest(folder / "clip.mp4");
  // An empty digest marks a reference that does not exist, and the check after the run is skipped.
  const std::string referenceDigest = fs::exists(reference) ? fixtures::fileDigest(reference) : "";
  // The destination starts empty, so any entry found after the run was written by the helper.
  fs::create_directory(folder / "out");

  const CommandOutput run = runHelper({"-n", "-s", "-dst", (folder / "out").string(),
                                       reference.string(), (folder / "clip.mp4").string()});
  EXPECT_EQ(run.status, 1);
  // rfind with position 0 only matches at the start, so the last line must begin with the message
  // and may carry more text after it.
  EXPECT_EQ(lastLine(run.stderr).rfind(c.message, 0), 0u) << run.stderr;
  EXPECT_EQ(run.stdout, failureLine(c.reason));
  EXPECT_TRUE(entries(folder / "out").empty());
  EXPECT_EQ(fixtures::fileDigest(folder / "clip.mp4"), damagedDigest);
  if (!referenceDigest.empty()) {
    EXPECT_EQ(fixtures::fileDigest(reference), referenceDigest);
  }
}

// The case names become the test names, so each must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(References, RefusedReference, ::testing::ValuesIn(badReferences()),
                         [](const auto& info) { return info.param.name; });

class HelperFailures : public ::testing::Test {
 protected:
  // Both encodes use the same options except the frame count, so the reference matches the clip's
  // codec and parameters.
  void SetUp() override {
    EncodeOptions options;
    options.frames = 30;
    options.inBandParameterSets = false;
    fixtures::encode(options, folder_ / "original.mp4");
    options.frames = 10;
    fixtures::encode(options, folder_ / "reference.mp4");
    fixtures::truncatedCopy(folder_ / "original.mp4", folder_ / "clip.mp4",
                            fs::file_size(folder_ / "original.mp4") / 2);
  }
  // This member is built in the constructor, before GoogleTest calls SetUp, so the folder exists
  // when SetUp writes into it.
  TemporaryFolder folder_{"untrunc-failures"};
};

TEST_F(HelperFailures, AnExistingOutputIsNeverReplaced) {
  // With no -dst the result would land here, beside the clip, so this three-byte file stands in
  // the output's place.
  fixtures::writeFile(folder_ / "clip_fixed.mp4", {1, 2, 3});
  const CommandOutput run =
      runHelper({"-n", (folder_ / "reference.mp4").string(), (folder_ / "clip.mp4").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(lastLine(run.stderr).find("already exists"), std::string::npos) << run.stderr;
  EXPECT_EQ(run.stdout, failureLine("outputExists"));
  // The three bytes must survive unchanged: the helper stopped instead of overwriting.
  EXPECT_EQ(fixtures::readFile(folder_ / "clip_fixed.mp4"), (fixtures::Bytes{1, 2, 3}));
}

// Damaged files the helper cannot read as MP4 at all, or cannot read.
TEST_F(HelperFailures, ADamagedFileThatIsNoMP4SaysSo) {
  fixtures::Bytes text(8192, 'x');
  fixtures::writeFile(folder_ / "text.mp4", text);
  // Two well-formed 16-byte boxes, an ftyp and a free box, with no media data after them.
  fixtures::Bytes boxes = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                           0, 0, 0, 16, 'f', 'r', 'e', 'e', 0,   0,   0,   0,   0, 0, 0, 0};
  fixtures::writeFile(folder_ / "boxes.mp4", boxes);
  const std::pair<std::string, std::string> cases[] = {
      {"text.mp4", "notMP4"},
      {"boxes.mp4", "notMP4"},  // boxes, but no media data
      {"absent.mp4", "damagedUnreadable"},
  };
  // The same out folder serves every case, so a file left by one case also makes the later
  // emptiness checks fail.
  for (const auto& [name, reason] : cases) {
    fs::create_directories(folder_ / "out");
    const CommandOutput run =
        runHelper({"-n", "-s", "-dst", (folder_ / "out").string(),
                   (folder_ / "reference.mp4").string(), (folder_ / name).string()});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.stdout, failureLine(reason)) << name << run.stderr;
    // Only the "untrunc: " prefix is checked, since these messages differ from case to case.
    EXPECT_EQ(lastLine(run.stderr).rfind("untrunc: ", 0), 0u) << name << run.stderr;
    EXPECT_TRUE(entries(folder_ / "out").empty()) << name;
  }
}

// No -n or -s is given; only -dst is missing, and the fixed file must appear next to clip.mp4.
TEST_F(HelperFailures, WithoutDestinationTheResultGoesBesideTheDamagedFile) {
  const CommandOutput run =
      runHelper({(folder_ / "reference.mp4").string(), (folder_ / "clip.mp4").string()});
  ASSERT_EQ(run.status, 0) << run.stderr;
  EXPECT_TRUE(decodesStrictly(folder_ / "clip_fixed.mp4"));
}

// An H.265 reference is used against the H.264 clip, so the helper expects the wrong kind of units
// and finds no whole picture.
TEST_F(HelperFailures, ADamagedFileOfAnotherCodecYieldsNoPicture) {
  EncodeOptions other;
  other.encoder = "libx265";
  other.frames = 10;
  other.inBandParameterSets = false;
  fixtures::encode(other, folder_ / "hevc.mp4");
  fs::create_directory(folder_ / "out");
  const CommandOutput run =
      runHelper({"-n", "-s", "-dst", (folder_ / "out").string(), (folder_ / "hevc.mp4").string(),
                 (folder_ / "clip.mp4").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(lastLine(run.stderr).find("no complete picture"), std::string::npos) << run.stderr;
  EXPECT_EQ(run.stdout, failureLine("noPictures"));
  EXPECT_TRUE(entries(folder_ / "out").empty());
}

struct CommandLine {
  std::vector<std::string> arguments;
  int status;
};

// The cases are -h on its own, an unknown option, a double-dash spelling of -dst, too few files,
// too many files, and -dst with no value.
TEST(HelperCommandLine, UsageErrorsAndHelp) {
  const std::vector<CommandLine> cases = {
      {{"-h"}, 0},    {{"-x", "a.mp4", "b.mp4"}, 2},    {{"--dst", "d", "a.mp4", "b.mp4"}, 2},
      {{"a.mp4"}, 2}, {{"a.mp4", "b.mp4", "c.mp4"}, 2}, {{"-dst"}, 2},
  };
  for (const CommandLine& c : cases) {
    const CommandOutput run = runHelper(c.arguments);
    // front() labels the failing case; every argument list here holds at least one element.
    EXPECT_EQ(run.status, c.status) << c.arguments.front();
    if (c.status == 0) {
      EXPECT_NE(run.stdout.find("usage: untrunc"), std::string::npos);
    } else {
      // A usage error must still end standard error with a line in the helper's "untrunc: " form.
      EXPECT_EQ(lastLine(run.stderr).rfind("untrunc: ", 0), 0u) << run.stderr;
    }
  }
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
