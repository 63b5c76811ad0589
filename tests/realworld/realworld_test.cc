// Recordings made by real devices (a folder beside the project, read in place), each cut as a
// dying recorder leaves it — its bytes up to a point inside the media data, an index written
// before the media data left as a `free` box of zeros — and repaired through clipsalve-cli as a
// user runs it. With the intact file as reference every row must give back every picture whose
// bytes lie whole before the cut (a stream with reordered pictures may end short by its reorder
// depth), bit for bit, the sound as an exact prefix of the original's from its first sample, in
// sync, and the timecode and telemetry the original has. Without a reference, after learning
// the intact file's settings, the rows are printed for information; whatever such a repair
// delivers must still be the original's pictures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "fixtures/fixtures.h"
#include "fixtures/sound_checks.h"

namespace clipsalve::realworld {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::CommandOutput;
using fixtures::TemporaryFolder;

// Where the recordings are; empty when this machine has none.
fs::path realFolder() {
  const char* folder = std::getenv("CLIPSALVE_REAL_DIR");
  if (folder == nullptr || !fs::is_directory(folder)) return {};
  return folder;
}

std::vector<fs::path> recordings(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".mp4" || extension == ".mov") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// ---- Cutting a recording ----

struct TopBox {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 8;
};

std::uint64_t bigEndian(const Bytes& bytes, std::uint64_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes.at(at + static_cast<std::uint64_t>(i));
  return value;
}

std::vector<TopBox> topBoxes(const Bytes& bytes) {
  std::vector<TopBox> boxes;
  for (std::uint64_t at = 0; at + 8 <= bytes.size();) {
    TopBox box;
    box.offset = at;
    box.size = bigEndian(bytes, at, 4);
    box.type.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (box.size == 1) {
      box.size = bigEndian(bytes, at + 8, 8);
      box.header = 16;
    } else if (box.size == 0) {
      box.size = bytes.size() - at;
    }
    if (box.size < box.header || box.size > bytes.size() - at) break;
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

// The recording's bytes up to `fraction` of its media data; an index before the media data is
// left as the zeros of a `free` box of its size. Also gives where the cut fell.
Bytes cutRecording(const Bytes& whole, double fraction, std::uint64_t& cut) {
  Bytes bytes = whole;
  const std::vector<TopBox> boxes = topBoxes(bytes);
  const auto media = std::find_if(boxes.begin(), boxes.end(),
                                  [](const TopBox& box) { return box.type == "mdat"; });
  if (media == boxes.end()) throw std::runtime_error("no media data");
  for (const TopBox& box : boxes) {
    if (box.type != "moov" || box.offset > media->offset) continue;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(box.offset + 4),
              bytes.begin() + static_cast<std::ptrdiff_t>(box.offset + box.size), 0);
    std::copy_n("free", 4, bytes.begin() + static_cast<std::ptrdiff_t>(box.offset + 4));
    if (box.size > 0xFFFFFFFFu) throw std::runtime_error("a 64-bit index box");
  }
  const std::uint64_t payload = media->size - media->header;
  cut = media->offset + media->header +
        static_cast<std::uint64_t>(static_cast<double>(payload) * fraction);
  bytes.resize(cut);
  return bytes;
}

// ---- What the original holds ----

struct Packet {
  std::int64_t position = 0;
  std::int64_t size = 0;
};

// A stream's packets in decoding order ("v:0", "a:0", or a stream index).
std::vector<Packet> packets(const fs::path& file, const std::string& stream) {
  const CommandOutput probed =
      fixtures::run(fixtures::ffprobe(), {"-v", "error", "-select_streams", stream,
                                          "-show_entries", "packet=pos,size", "-of", "json",
                                          file.string()});
  std::vector<Packet> found;
  const nlohmann::json root = nlohmann::json::parse(probed.stdout, nullptr, false);
  if (!root.is_object() || !root.contains("packets")) return found;
  for (const nlohmann::json& packet : root.at("packets")) {
    if (!packet.contains("pos")) continue;
    found.push_back({std::stoll(packet.at("pos").get<std::string>()),
                     std::stoll(packet.at("size").get<std::string>())});
  }
  return found;
}

using Stream = fixtures::TaggedStream;
using fixtures::streamsByTag;

// The bytes of every packet of one stream, in order.
std::vector<Bytes> packetBytes(const fs::path& file, int stream) {
  const Bytes bytes = fixtures::readFile(file);
  std::vector<Bytes> found;
  for (const Packet& packet : packets(file, std::to_string(stream))) {
    const auto begin = bytes.begin() + packet.position;
    found.emplace_back(begin, begin + packet.size);
  }
  return found;
}

struct Original {
  fs::path file;
  Bytes bytes;
  std::vector<std::string> frames;  // frame hashes, in presentation order
  std::vector<Packet> pictures;     // in decoding order
  int reorderDepth = 0;
  double frameDuration = 0;  // seconds, on average
  bool sound = false;
  std::string decodedSound;
  double firstSoundTime = 0;
  double soundFrame = 0;  // seconds one sound packet lasts
  std::map<std::string, Stream> streams;
  std::vector<Packet> telemetry;  // the gpmd samples, in file order
};

Original describe(const fs::path& file) {
  Original original;
  original.file = file;
  original.bytes = fixtures::readFile(file);
  original.frames = fixtures::frameHashes(file);
  original.pictures = packets(file, "v:0");
  const std::string depth = fixtures::streamEntry(file, "v:0", "stream=has_b_frames");
  original.reorderDepth = depth.empty() ? 0 : std::stoi(depth);
  const std::string rate = fixtures::streamEntry(file, "v:0", "stream=avg_frame_rate");
  const auto slash = rate.find('/');
  if (slash != std::string::npos && std::stod(rate.substr(0, slash)) > 0)
    original.frameDuration = std::stod(rate.substr(slash + 1)) / std::stod(rate.substr(0, slash));
  original.streams = streamsByTag(file);
  original.sound = !packets(file, "a:0").empty();
  if (original.sound) {
    original.decodedSound = fixtures::decodedSound(file);
    original.firstSoundTime = fixtures::firstSoundTime(file);
    const double rate = std::stod(fixtures::streamEntry(file, "a:0", "stream=sample_rate"));
    original.soundFrame = 1024.0 / rate;
  }
  if (original.streams.contains("gpmd")) {
    original.telemetry = packets(file, std::to_string(original.streams.at("gpmd").index));
    std::sort(original.telemetry.begin(), original.telemetry.end(),
              [](const Packet& a, const Packet& b) { return a.position < b.position; });
  }
  return original;
}

std::size_t picturesWholeBefore(const Original& original, std::uint64_t cut) {
  std::size_t whole = 0;
  for (const Packet& picture : original.pictures) {
    if (static_cast<std::uint64_t>(picture.position + picture.size) > cut) break;
    ++whole;
  }
  return whole;
}

// ---- One repair, judged ----

fs::path cli() {
  return fixtures::bundle() / "bin" / "clipsalve-cli";
}

struct Row {
  std::string file;
  int percent = 0;
  std::string outcome;  // "repaired", or the failure's message
  std::size_t pictures = 0;
  std::size_t whole = 0;  // pictures whole before the cut
  bool picturesExact = false;
  double sound = -1;     // seconds delivered; -1 without sound
  double soundLeft = 0;  // seconds of the original's sound whole before the cut
  bool soundExact = true;
  bool soundInStep = true;
  std::string timecode = "-";   // "kept", "lost", "-"
  std::string telemetry = "-";  // "n/m", "-"
  std::vector<std::string> faults;
  bool passed() const { return faults.empty(); }
};

void print(const Row& row) {
  std::ostringstream line;
  line << std::left << std::setw(28) << row.file << std::right << std::setw(4) << row.percent
       << "%  ";
  if (row.outcome != "repaired") {
    line << "not repaired: " << row.outcome.substr(0, 110);
  } else {
    line << "pictures " << std::setw(4) << row.pictures << "/" << std::setw(4) << row.whole
         << (row.picturesExact ? " exact" : " DIFFER") << "  sound ";
    if (row.sound < 0) {
      line << "none      ";
    } else {
      line << std::fixed << std::setprecision(3) << row.sound << "/" << row.soundLeft << " s"
           << (row.soundExact ? " exact" : " DIFFER") << (row.soundInStep ? "" : " EARLY/LATE");
    }
    line << "  timecode " << row.timecode << "  telemetry " << row.telemetry;
  }
  line << "  " << (row.passed() ? "PASS" : "FAIL");
  for (const std::string& fault : row.faults) line << "\n      " << fault;
  std::cout << line.str() << std::endl;
}

// How a cut is repaired: with the intact file as reference, with a reference a computer wrote
// from it (its video and sound alone, as an editor's export keeps them), or with none.
enum class Reference { intact, computerWritten, none };

// `computerWritten`: the reference a computer wrote for `original`, for that kind.
Row repairAndJudge(const Original& original, double fraction, const fs::path& work,
                   Reference reference, const fs::path& computerWritten = {}) {
  Row row;
  row.file = original.file.filename().string();
  row.percent = static_cast<int>(fraction * 100 + 0.5);
  std::uint64_t cut = 0;
  const Bytes damagedBytes = cutRecording(original.bytes, fraction, cut);
  row.whole = picturesWholeBefore(original, cut);
  const fs::path folder = work / (row.file + "-" + std::to_string(row.percent));
  fs::create_directories(folder / "out");
  const fs::path damaged = folder / ("cut" + original.file.extension().string());
  fixtures::writeFile(damaged, damagedBytes);
  const std::string before = fixtures::fileDigest(damaged);

  std::vector<std::string> arguments = {"--lang",       "en", "repair", damaged.string(),
                                        "--output-dir", (folder / "out").string(), "--json"};
  if (reference == Reference::intact)
    arguments.insert(arguments.end(), {"--reference", original.file.string()});
  if (reference == Reference::computerWritten)
    arguments.insert(arguments.end(), {"--reference", computerWritten.string()});
  const CommandOutput run = fixtures::run(cli(), arguments);
  const nlohmann::json answer = nlohmann::json::parse(run.stdout, nullptr, false);
  if (fixtures::fileDigest(damaged) != before) row.faults.push_back("the damaged file changed");
  if (!answer.is_object() || answer.value("status", "") != "repaired") {
    row.outcome = answer.is_object() ? answer.value("message", run.stdout) : run.stdout;
    for (char& c : row.outcome) c = c == '\n' ? ' ' : c;
    row.faults.push_back("not repaired");
    if (fs::exists(folder / "out") && !fs::is_empty(folder / "out"))
      row.faults.push_back("a failed repair left files");
    return row;
  }
  row.outcome = "repaired";
  const fs::path output = answer.value("output", "");

  // Pictures: the original's first ones, bit for bit.
  const std::vector<std::string> frames = fixtures::frameHashes(output);
  row.pictures = frames.size();
  row.picturesExact = frames.size() <= original.frames.size() &&
                      std::equal(frames.begin(), frames.end(), original.frames.begin());
  if (!row.picturesExact) row.faults.push_back("pictures differ from the original's");
  const std::size_t least =
      row.whole > static_cast<std::size_t>(original.reorderDepth)
          ? row.whole - static_cast<std::size_t>(original.reorderDepth)
          : 0;
  if (row.pictures < least || row.pictures > row.whole) {
    row.faults.push_back("pictures: " + std::to_string(row.pictures) + ", wanted " +
                         std::to_string(least) + " to " + std::to_string(row.whole));
  }

  // The pictures play at the original's pace: as long as so many of the original's last.
  const double shown = std::stod(fixtures::streamEntry(output, "v:0", "stream=duration"));
  const double paced = static_cast<double>(row.pictures) * original.frameDuration;
  if (std::abs(shown - paced) > 0.05 * paced + original.frameDuration)
    row.faults.push_back("the pictures last " + std::to_string(shown) + " s, the original's " +
                         std::to_string(paced) + " s");

  // Sound: an exact prefix of the original's from its first sample, shown when the original
  // shows it, reaching all but the last two frames the cut left (as far as the pictures go).
  if (original.sound) {
    row.soundLeft = fixtures::soundLeftBeforeCut(original.file, cut);
    const bool soundBeforeCut = row.soundLeft > 2 * original.soundFrame;
    if (packets(output, "a:0").empty()) {
      if (soundBeforeCut) row.faults.push_back("no sound delivered");
    } else {
      const std::string sound = fixtures::decodedSound(output);
      row.sound = static_cast<double>(
          std::stod(fixtures::streamEntry(output, "a:0", "stream=duration")));
      row.soundExact = sound.size() <= original.decodedSound.size() &&
                       original.decodedSound.compare(0, sound.size(), sound) == 0;
      if (!row.soundExact)
        row.faults.push_back("sound differs at " +
                             fixtures::firstDifference(original.decodedSound, sound));
      const double first = fixtures::firstSoundTime(output);
      row.soundInStep = std::abs(first - original.firstSoundTime) < 0.001;
      if (!row.soundInStep)
        row.faults.push_back("sound starts at " + std::to_string(first) + " s, the original's at " +
                             std::to_string(original.firstSoundTime) + " s");
      const double videoEnd = std::stod(fixtures::streamEntry(output, "v:0", "stream=duration"));
      const double wanted = std::min(row.soundLeft, videoEnd) - 2 * original.soundFrame;
      if (row.sound < wanted)
        row.faults.push_back("sound lasts " + std::to_string(row.sound) + " s, wanted " +
                             std::to_string(wanted) + " s");
    }
  }

  // The timecode and the telemetry, where the original has them and the reference shows them.
  const std::map<std::string, Stream> delivered = streamsByTag(output);
  const bool dataShown = reference != Reference::computerWritten;
  if (dataShown && original.streams.contains("tmcd")) {
    const bool kept = delivered.contains("tmcd") &&
                      delivered.at("tmcd").timecode == original.streams.at("tmcd").timecode;
    row.timecode = kept ? "kept" : "lost";
    if (!kept) row.faults.push_back("timecode not kept");
  }
  if (dataShown && !original.telemetry.empty()) {
    // Samples whole before the cut that a whole picture follows must be found; each kept one
    // is the original's, byte for byte.
    std::size_t vouched = 0;
    for (const Packet& sample : original.telemetry) {
      if (static_cast<std::uint64_t>(sample.position + sample.size) > cut) break;
      const bool pictureAfter = std::any_of(
          original.pictures.begin(), original.pictures.end(), [&](const Packet& picture) {
            return picture.position > sample.position &&
                   static_cast<std::uint64_t>(picture.position + picture.size) <= cut;
          });
      vouched += pictureAfter;
    }
    const std::vector<Bytes> kept = delivered.contains("gpmd")
                                        ? packetBytes(output, delivered.at("gpmd").index)
                                        : std::vector<Bytes>();
    row.telemetry = std::to_string(kept.size()) + "/" + std::to_string(vouched);
    if (kept.size() < vouched) row.faults.push_back("telemetry samples lost");
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const auto begin = original.bytes.begin() + original.telemetry.at(i).position;
      if (!std::equal(kept[i].begin(), kept[i].end(), begin,
                      begin + original.telemetry.at(i).size)) {
        row.faults.push_back("telemetry sample " + std::to_string(i) + " differs");
        break;
      }
    }
  }
  fs::remove_all(folder);
  return row;
}

constexpr double fractions[] = {0.15, 0.35, 0.50, 0.65, 0.80, 0.95};

// The repairs run with a temporary folder of their own, which must be empty again after each.
class RealRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = realFolder();
    if (folder_.empty()) {
      static bool said = false;  // one line for the whole program, not one a test
      if (!said) {
        std::cout << "realworld: no recordings of real devices beside the project "
                     "(../shared/real): skipped"
                  << std::endl;
      }
      said = true;
      GTEST_SKIP();
    }
    previousTemporary_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", temporary_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previousTemporary_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previousTemporary_.c_str(), 1);
    }
  }
  bool temporaryEmpty() const { return fs::is_empty(temporary_.path()); }

  fs::path folder_;
  TemporaryFolder work_{"realworld"};
  TemporaryFolder temporary_{"realworld-tmp"};
  TemporaryFolder catalog_{"realworld-catalog"};  // learned settings, for this run only
  std::string previousTemporary_;
};

TEST_F(RealRecordings, RepairedWithTheIntactFileAsReference) {
  std::cout << "realworld: with the intact file as reference" << std::endl;
  for (const fs::path& file : recordings(folder_)) {
    const Original original = describe(file);
    for (const double fraction : fractions) {
      std::uint64_t cut = 0;
      cutRecording(original.bytes, fraction, cut);
      if (picturesWholeBefore(original, cut) < 2) continue;  // nothing a repair could prove
      const Row row = repairAndJudge(original, fraction, work_.path(), Reference::intact);
      print(row);
      EXPECT_TRUE(row.passed()) << row.file << " cut at " << row.percent << " %";
      EXPECT_TRUE(temporaryEmpty()) << "a work folder was left behind";
    }
  }
}

// A recording that carries more than its video and sound (a camera's timecode, telemetry and
// records), repaired with a reference a computer wrote from it: its video and sound alone, in
// a computer's interleave. The bytes of the tracks the reference lacks are stepped over; the
// pictures and the sound come back as with the intact file.
TEST_F(RealRecordings, RepairedWithAReferenceWrittenByAComputer) {
  std::cout << "realworld: with a reference of its video and sound written by a computer"
            << std::endl;
  for (const fs::path& file : recordings(folder_)) {
    const Original original = describe(file);
    const CommandOutput tracks = fixtures::run(
        fixtures::ffprobe(),
        {"-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", file.string()});
    const auto count = std::count(tracks.stdout.begin(), tracks.stdout.end(), '\n');
    // Where the reference would hold every track, it would differ in its layout alone.
    if (count <= 1 + (original.sound ? 1 : 0)) continue;
    const fs::path reference = work_.path() / ("computer-" + file.stem().string() + ".mp4");
    const CommandOutput written =
        fixtures::run(fixtures::ffmpeg(), {"-v", "error", "-y", "-i", file.string(), "-map", "0:v:0",
                                 "-map", "0:a:0?", "-c", "copy", reference.string()});
    ASSERT_EQ(written.status, 0) << written.stderr;
    for (const double fraction : fractions) {
      std::uint64_t cut = 0;
      cutRecording(original.bytes, fraction, cut);
      if (picturesWholeBefore(original, cut) < 2) continue;
      const Row row = repairAndJudge(original, fraction, work_.path(), Reference::computerWritten,
                                     reference);
      print(row);
      EXPECT_TRUE(row.passed()) << row.file << " cut at " << row.percent << " %";
      EXPECT_TRUE(temporaryEmpty()) << "a work folder was left behind";
    }
    fs::remove(reference);
  }
}

// For information: the path without a reference after the intact file's settings were learned.
// What it delivers is held to the original's pictures; what it refuses is printed.
TEST_F(RealRecordings, WithoutAReferenceAfterLearningTheCamera) {
  std::cout << "realworld: without a reference, after learning the intact file (information)"
            << std::endl;
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", catalog_.path().c_str(), 1);
  for (const fs::path& file : recordings(folder_)) {
    const Original original = describe(file);
    const CommandOutput learned =
        fixtures::run(cli(), {"--lang", "en", "profiles", "learn", file.string(), "--json"});
    std::cout << "  learned " << file.filename().string() << ": "
              << (learned.status == 0 ? "yes" : learned.stdout.substr(0, 140)) << std::endl;
    for (const double fraction : fractions) {
      std::uint64_t cut = 0;
      cutRecording(original.bytes, fraction, cut);
      if (picturesWholeBefore(original, cut) < 2) continue;
      const Row row = repairAndJudge(original, fraction, work_.path(), Reference::none);
      print(row);
      if (row.outcome == "repaired") {
        EXPECT_TRUE(row.picturesExact) << row.file << " cut at " << row.percent << " %";
      }
      EXPECT_TRUE(temporaryEmpty()) << "a work folder was left behind";
    }
  }
  if (kept.empty()) {
    ::unsetenv("XDG_DATA_HOME");
  } else {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  }
}

}  // namespace
}  // namespace clipsalve::realworld
