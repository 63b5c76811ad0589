// `clipsalve-cli inspect` run as the user runs it, on real encodes cut short and on DJI-style
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/reader_failure.h"
#include "fixtures/fixtures.h"
#include "support/l10n.h"

namespace clipsalve {
namespace {

using namespace fixtures;

// Falls back to build/bundle when CLIPSALVE_BUNDLE is unset, so the test can run from a build
// tree.
std::filesystem::path program() {
  const char* bundle = std::getenv("CLIPSALVE_BUNDLE");
  return std::filesystem::path(bundle ? bundle : "build/bundle") / "bin" / "clipsalve-cli";
}

// Every call runs the inspect subcommand, with the caller's arguments after it.
CommandOutput inspect(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"inspect"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run(program(), all);
}

// The input files are built once for the whole suite, and every test only reads them.
class InspectCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A raw pointer is used because the folder must outlive each test and be removed only in
    // TearDownTestSuite.
    folder_ = new TemporaryFolder("clipsalve-inspect");
    EncodeOptions options;
    options.frames = 12;
    options.keyframeInterval = 6;
    encode(options, *folder_ / "clip.mp4");
    const std::vector<ProbedPacket> packets = probePackets(*folder_ / "clip.mp4");
    const ProbedPacket& last = packets.back();
    // Cutting halfway through the last packet leaves eleven whole frames of twelve and a truncated
    // tail, which the first test expects.
    truncatedCopy(*folder_ / "clip.mp4", *folder_ / "cut.mp4",
                  static_cast<std::uint64_t>(last.position + last.size / 2));

    options.format = "h264";
    PayloadBuilder builder;
    builder.schemaRecord().videoRecord(320, 240, 29.97f);
    for (const EncodedAccessUnit& unit : encodeAccessUnits(options)) {
      // Each access unit is written length-prefixed and followed by a telemetry record; the
      // builder keeps the byte total of those records for the skippedMetadataBytes check.
      builder.lengthPrefixed(unit).telemetryRecord();
    }
    writeFile(*folder_ / "dji.mp4", mediaFile(builder.bytes()));
    djiMetadataBytes_ = builder.metadataBytes();
    // A file made of one repeated byte value is refused as an unsupported format in the test
    // below.
    writeFile(*folder_ / "junk.mp4", Bytes(4096, 0x5A));
  }
  static void TearDownTestSuite() { delete folder_; }

  static TemporaryFolder* folder_;
  static std::int64_t djiMetadataBytes_;
};

TemporaryFolder* InspectCommand::folder_ = nullptr;
std::int64_t InspectCommand::djiMetadataBytes_ = 0;

TEST_F(InspectCommand, ReportsTheIndexOfARecordingCutShort) {
  const CommandOutput result = inspect({(*folder_ / "cut.mp4").string(), "--json"});
  ASSERT_EQ(result.status, 0) << result.stderr;
  const nlohmann::json report = nlohmann::json::parse(result.stdout);
  EXPECT_EQ(report["framing"], "lengthPrefixed");
  EXPECT_EQ(report["codec"], "h264");
  EXPECT_EQ(report["frames"], 11);
  EXPECT_EQ(report["width"], 320);
  EXPECT_EQ(report["height"], 240);
  EXPECT_EQ(report["frameRate"], 25.0);
  EXPECT_EQ(report["truncatedTail"], true);
  EXPECT_EQ(report["skippedMetadataBytes"], 0);
  EXPECT_GT(report["parameterSets"].get<int>(), 8);
  EXPECT_EQ(report["warnings"], nlohmann::json::array());
  // The report must have exactly ten keys, so a field added to or dropped from the JSON report
  // fails here.
  EXPECT_EQ(report.size(), 10u);
}

TEST_F(InspectCommand, ReportsDJIStyleFiles) {
  const CommandOutput result = inspect({(*folder_ / "dji.mp4").string(), "--json"});
  ASSERT_EQ(result.status, 0) << result.stderr;
  const nlohmann::json report = nlohmann::json::parse(result.stdout);
  EXPECT_EQ(report["framing"], "dji");
  EXPECT_EQ(report["frames"], 12);
  // The 29.97 given to the builder is expected back as 30000/1001.
  EXPECT_EQ(report["frameRate"], 30000.0 / 1001);
  EXPECT_EQ(report["skippedMetadataBytes"], djiMetadataBytes_);
  EXPECT_EQ(report["truncatedTail"], false);
}

TEST_F(InspectCommand, HumanSummary) {
  const CommandOutput result = inspect({"--lang", "fr", (*folder_ / "cut.mp4").string()});
  ASSERT_EQ(result.status, 0) << result.stderr;
  // The French label shows that the --lang option reaches the human summary.
  EXPECT_NE(result.stdout.find("Images complètes : 11"), std::string::npos) << result.stdout;
  EXPECT_NE(result.stdout.find("320 × 240"), std::string::npos) << result.stdout;
  EXPECT_NE(result.stdout.find("lengthPrefixed"), std::string::npos) << result.stdout;
}

TEST_F(InspectCommand, RefusedFiles) {
  const std::string unsupported = unsupportedFormat().text();
  // The expected text is this process's French; the command must speak the same language.
  CommandOutput result = inspect({"--lang", "fr", (*folder_ / "junk.mp4").string(), "--json"});
  // A refused file exits with status 1. With --json the failure goes to stdout as JSON; without
  // it, only the message goes to stderr.
  EXPECT_EQ(result.status, 1);
  const nlohmann::json report = nlohmann::json::parse(result.stdout);
  EXPECT_EQ(report, (nlohmann::json{{"status", "failed"}, {"message", unsupported}}));

  result = inspect({"--lang", "fr", (*folder_ / "junk.mp4").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stdout, "");
  EXPECT_EQ(result.stderr, unsupported + "\n");

  // A missing file fails like a refused one, with exit status 1 and a failed status.
  result = inspect({(*folder_ / "missing.mp4").string(), "--json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(nlohmann::json::parse(result.stdout)["status"], "failed");

  // A call with no file, or with no subcommand at all, exits with status 2 rather than 1.
  result = inspect({});
  EXPECT_EQ(result.status, 2);
  result = run(program(), {});
  EXPECT_EQ(result.status, 2);
}

}  // namespace
}  // namespace clipsalve
