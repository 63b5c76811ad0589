/*
 * Tests how the engine opens a repair request and how it cleans up around runs. The fixture writes
 * a 17-byte and a 16-byte input for each test, and `opening` reduces a request to one string:
 * empty when `engine.open` succeeds, or else the failure's text. The tests cover the order in
 * which request checks run, an output folder the user cannot write to, one repair at a time with
 * cancelling, a plain refusal of noise, and removal of what killed runs left. Most tests end by
 * checking that no work folder remains and nothing reached the output folder.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineEnvironment;
using testing_support::errorText;
using testing_support::repairAndWait;

class EngineOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    // 17 bytes is the size the "valid" case accepts; the 16-byte file below is refused as not
    // ordinary, so these two sizes sit on either side of the limit.
    fixtures::writeFile(damaged, std::vector<std::uint8_t>(17, 1));
    fixtures::writeFile(tiny, std::vector<std::uint8_t>(16, 1));
  }
  RepairRequest request() const {
    // The baseline request, which is valid on its own; each case changes one or two fields of it.
    return RepairRequest{damaged, std::nullopt, output.path(), std::nullopt, ""};
  }
  // The message that ends the opening, or "" when the request passes it.
  std::string opening(const RepairRequest& r) {
    RepairEngine engine(fixtures::bundleTools());
    try {
      RecoverySourceAttributes attributes;
      const fs::path session = engine.open(r, attributes);
      // The session folder is removed here, so the work-folder count checked at the end stays at
      // zero for every passing case.
      fs::remove_all(session);
      return "";
    } catch (const RepairFailure& failure) {
      return failure.description();
    } catch (const std::system_error& error) {
      // A system error becomes text with its own prefix, so it shows up as a mismatch on that case
      // and the loop still runs the other cases.
      return std::string("system: ") + error.code().message();
    }
  }

  EngineEnvironment environment;
  fixtures::TemporaryFolder folder;
  fixtures::TemporaryFolder output;
  const fs::path damaged = folder / "clip.mp4";
  const fs::path tiny = folder / "tiny.mp4";
};

TEST_F(EngineOpening, ChecksTheRequestInOrder) {
  const std::string inaccessible = "Le fichier sélectionné n’est pas accessible.";
  const std::string notOrdinary = "Ce fichier est vide ou n’est pas une vidéo ordinaire.";
  const std::string noFolder = "Choisissez un dossier de destination existant.";
  const std::string badRate = "La cadence doit être comprise entre 1 et 240 images par seconde.";
  const std::string sameFile =
      "La vidéo de référence doit être un autre fichier, sain, avec les mêmes réglages.";
  // A symbolic link as input is refused, but as the output folder it is followed. A hard link as
  // reference counts as the input itself, while a byte-for-byte copy does not.
  fs::create_symlink(damaged, folder / "link.mp4");
  fs::create_hard_link(damaged, folder / "hard.mp4");
  fs::copy_file(damaged, folder / "copy.mp4");
  fs::create_symlink(output.path(), folder / "output-link");
  fixtures::writeFile(folder / "not-a-folder", {1});

  struct Case {
    std::string name;
    RepairRequest request;
    std::string message;
  };
  // Copies the baseline, applies one change to the copy and returns it.
  const auto with = [&](auto change) {
    RepairRequest r = request();
    change(r);
    return r;
  };
  // NaN is false in every comparison, so it gets its own case apart from the out-of-range values.
  const double nan = std::nan("");
  // The combined cases fix the order of checks: input before output folder, output folder before
  // rate, and rate before the reference check.
  const Case cases[] = {
      {"valid, 17 bytes", request(), ""},
      {"missing input", with([&](RepairRequest& r) { r.input = folder / "absent.mp4"; }),
       inaccessible},
      {"empty input path", with([&](RepairRequest& r) { r.input = ""; }), inaccessible},
      {"16 bytes", with([&](RepairRequest& r) { r.input = tiny; }), notOrdinary},
      {"a folder", with([&](RepairRequest& r) { r.input = output.path(); }), notOrdinary},
      {"input through a link", with([&](RepairRequest& r) { r.input = folder / "link.mp4"; }),
       notOrdinary},
      {"16 bytes and no folder", with([&](RepairRequest& r) {
         r.input = tiny;
         r.outputDirectory = folder / "absent";
       }),
       notOrdinary},
      {"no output folder", with([&](RepairRequest& r) { r.outputDirectory = folder / "absent"; }),
       noFolder},
      {"output is a file",
       with([&](RepairRequest& r) { r.outputDirectory = folder / "not-a-folder"; }), noFolder},
      {"output through a link",
       with([&](RepairRequest& r) { r.outputDirectory = folder / "output-link"; }), ""},
      {"rate 1", with([&](RepairRequest& r) { r.frameRateOverride = 1.0; }), ""},
      {"rate 240", with([&](RepairRequest& r) { r.frameRateOverride = 240.0; }), ""},
      {"rate 240.01", with([&](RepairRequest& r) { r.frameRateOverride = 240.01; }), badRate},
      {"rate 0.5", with([&](RepairRequest& r) { r.frameRateOverride = 0.5; }), badRate},
      {"rate infinite", with([&](RepairRequest& r) { r.frameRateOverride = INFINITY; }), badRate},
      {"rate not a number", with([&](RepairRequest& r) { r.frameRateOverride = nan; }), badRate},
      {"bad rate and no folder", with([&](RepairRequest& r) {
         r.frameRateOverride = 0.5;
         r.outputDirectory = folder / "absent";
       }),
       noFolder},
      {"reference is the input", with([&](RepairRequest& r) { r.reference = damaged; }), sameFile},
      {"reference by symbolic link",
       with([&](RepairRequest& r) { r.reference = folder / "link.mp4"; }), sameFile},
      {"reference by hard link", with([&](RepairRequest& r) { r.reference = folder / "hard.mp4"; }),
       sameFile},
      {"reference is a copy", with([&](RepairRequest& r) { r.reference = folder / "copy.mp4"; }),
       ""},
      {"same file and bad rate", with([&](RepairRequest& r) {
         r.reference = damaged;
         r.frameRateOverride = 500.0;
       }),
       badRate},
  };
  // Each case goes through `opening`, which builds a new engine, so no state carries from one case
  // to the next.
  for (const Case& c : cases) EXPECT_EQ(opening(c.request), c.message) << c.name;
  EXPECT_EQ(environment.workFolders(), 0u);
  EXPECT_TRUE(fs::is_empty(output.path()));
}

// The output folder check must hold for a user who may not write there; CI runs as root,
// so the check runs in a child that has given up its privileges.
TEST_F(EngineOpening, AFolderTheUserCannotWriteIsRefusedAndLeftEmpty) {
  const std::string refused =
      "Clipsalve ne peut pas écrire dans ce dossier de destination. Choisissez un autre dossier.";
  // The output folder loses write permission. The other modes let an unprivileged process read the
  // input and use the temporary folder, so the output folder is the only thing it can fail on.
  fs::permissions(output.path(), fs::perms(0555));
  fs::permissions(folder.path(), fs::perms(0755));
  fs::permissions(damaged, fs::perms(0644));
  fs::permissions(environment.temporary.path(), fs::perms(0777));
  // Root ignores permission bits, so only a non-root process can run the check in place.
  if (geteuid() != 0) {
    EXPECT_EQ(opening(request()), refused);
  } else {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      // Groups and group id must be dropped before the user id, because after `setuid` the process
      // can no longer change them.
      const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
      const std::string message = dropped ? opening(request()) : "could not drop privileges";
      (void)!write(channel[1], message.data(), message.size());
      // `_exit` keeps the child from going back into the test runner and from running exit
      // handlers or destructors on the copied fixture state.
      _exit(0);
    }
    close(channel[1]);
    std::string message;
    char buffer[512];
    // Reads until end of file. The parent closed its write end above, so end of file comes once
    // the child has written and exited.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
      message.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(message, refused);
  }
  // Gives write permission back before the checks and before the fixture removes its folders.
  fs::permissions(output.path(), fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(output.path()));
  EXPECT_EQ(environment.workFolders(), 0u);
}

TEST_F(EngineOpening, OneRepairAtATimeAndTheWorkFolderGoesOnEveryWayOut) {
  // Stand-in tools: a probe that hangs until it is stopped.
  fixtures::TemporaryFolder tools;
  // The script marks that it started, then sleeps. The first run therefore stays in progress until
  // it is cancelled.
  fixtures::writeScript(tools / "ffprobe", "echo started > \"$0.started\"\nexec sleep 30");
  RepairEngine engine(tools.path());

  std::promise<RepairOutcome> first;
  engine.repair(request(), nullptr,
                [&](RepairOutcome outcome) { first.set_value(std::move(outcome)); });
  // Waits until the probe is really running, so the next requests surely meet a run in progress.
  while (!fs::exists(tools / "ffprobe.started"))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A run's work files have no name: while it runs, the temporary folder shows no work folder.
  EXPECT_EQ(environment.workFolders(), 0u);

  // A refused completion that tries again at once is refused again, not locked out.
  std::promise<RepairOutcome> second;
  std::promise<RepairOutcome> third;
  // This completion starts another repair from inside its callback. That one must also be refused,
  // because the first run still holds the engine.
  engine.repair(request(), nullptr, [&](RepairOutcome outcome) {
    engine.repair(request(), nullptr,
                  [&](RepairOutcome again) { third.set_value(std::move(again)); });
    second.set_value(std::move(outcome));
  });
  EXPECT_EQ(errorText(second.get_future().get()), "Une réparation est déjà en cours.");
  EXPECT_EQ(errorText(third.get_future().get()), "Une réparation est déjà en cours.");

  // Cancelling must end the 30-second sleep well within 5 seconds, not wait for it to finish.
  const auto cancelledAt = std::chrono::steady_clock::now();
  engine.cancel();
  EXPECT_EQ(errorText(first.get_future().get()), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(5));
  // Waits for the engine to finish before counting work folders, so the count is not taken while
  // the run is still tearing down.
  engine.wait();
  EXPECT_EQ(environment.workFolders(), 0u);

  // A cancel between runs does not reach the next run; a failing run removes its folder too.
  engine.cancel();
  // With the probe removed, the next run fails on the missing tool. It must report that failure,
  // not "cancelled" left over from the earlier cancel.
  fs::remove(tools / "ffprobe");
  EXPECT_EQ(errorText(repairAndWait(engine, request()).outcome),
            "L’outil intégré « ffprobe » est introuvable. Réinstallez Clipsalve.");
  EXPECT_EQ(environment.workFolders(), 0u);
  EXPECT_TRUE(fs::is_empty(output.path()));
}

// Bytes with nothing of a video in them are said so, with or without a reference, rather than
// called a format to be recognized or a camera to be matched.
TEST_F(EngineOpening, BytesWithNothingOfAVideoAreSaidSoPlainly) {
  // 3 MiB of linear congruential noise from a fixed seed, the same on every run. Only the top byte
  // of each state is kept, because the low bits of this generator repeat with short periods.
  std::vector<std::uint8_t> noise(3 << 20);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  fixtures::writeFile(damaged, noise);
  const fs::path healthy = folder / "healthy.mp4";
  fixtures::EncodeOptions options;
  options.frames = 10;
  // A 10-frame encode, used as the reference and as the source of the cut copy below.
  fixtures::encode(options, healthy);
  const std::string plain =
      "Rien dans ce fichier ne ressemble à une vidéo : il ne contient ni les boîtes d’un MP4 ou "
      "d’un MOV, ni un flux H.264 ou H.265. Il n’y a rien à réparer.";
  for (const bool withReference : {false, true}) {
    SCOPED_TRACE(withReference ? "with a reference" : "without one");
    RepairRequest asked = request();
    if (withReference) asked.reference = healthy;
    RepairEngine engine(fixtures::bundleTools());
    EXPECT_EQ(errorText(repairAndWait(engine, asked).outcome), plain);
  }
  // A video cut short is still what it is: its own failure, not this one.
  fixtures::truncatedCopy(healthy, damaged, 600);
  RepairEngine engine(fixtures::bundleTools());
  EXPECT_NE(errorText(repairAndWait(engine, request()).outcome), plain);
}

// What killed runs left behind goes at the next run: work folders and staging files of ours that
// no living run holds; a folder a run holds, a fresh staging copy and anything else stay.
TEST_F(EngineOpening, ARunRemovesWhatKilledRunsLeftBehind) {
  const fs::path tmp = environment.temporary.path();
  // Two folders have the work-folder name form; the lookalike shares only the prefix and must
  // survive.
  const fs::path abandoned = tmp / "Clipsalve-0A1B2C3D-0000-4000-8000-00000000000A";
  const fs::path living = tmp / "Clipsalve-0A1B2C3D-0000-4000-8000-00000000000B";
  const fs::path lookalike = tmp / "Clipsalve-notes";
  for (const fs::path& folder : {abandoned, living, lookalike}) {
    fs::create_directory(folder);
    fixtures::writeFile(folder / "resultat.MP4", {1, 2, 3});
  }
  const fs::path young = tmp / "Clipsalve-0A1B2C3D-0000-4000-8000-00000000000E";
  // Left with its fresh time, so it stays even though no run has locked it.
  fs::create_directory(young);  // just made by a run that has not locked it yet
  // Access time is left as it is and the modification time is set an hour back, so these folders
  // count as old.
  const struct timespec hourAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  for (const fs::path& folder : {abandoned, living, lookalike}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), hourAgo, 0), 0);
  }
  const int held = ::open(living.c_str(), O_RDONLY | O_DIRECTORY);
  // An exclusive lock on the folder stands for a living run that still holds it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const fs::path oldStaging = output / ".Clipsalve-0A1B2C3D-0000-4000-8000-00000000000C.MP4";
  const fs::path freshStaging = output / ".Clipsalve-0A1B2C3D-0000-4000-8000-00000000000D.MP4";
  fixtures::writeFile(oldStaging, {4});
  fixtures::writeFile(freshStaging, {5});
  const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, oldStaging.c_str(), old, 0), 0);

  // A run that fails at once still clears them first.
  fixtures::TemporaryFolder tools;
  // An empty tools folder makes the run fail at once, yet the cleanup must already have run.
  RepairEngine engine(tools.path());
  repairAndWait(engine, request());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(living / "resultat.MP4"));
  EXPECT_TRUE(fs::exists(lookalike / "resultat.MP4"));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(oldStaging));
  EXPECT_TRUE(fs::exists(freshStaging));
  ::close(held);
  // Only `living` is removed now: it is old and no longer locked, the lookalike does not match,
  // and `young` is still fresh.
  EXPECT_EQ(removeAbandonedRuns(tmp), 1);  // no longer held
  EXPECT_FALSE(fs::exists(living));
  // Removes what the test itself made and kept on purpose.
  fs::remove_all(lookalike);
  fs::remove(young);
  fs::remove(freshStaging);
}

}  // namespace
}  // namespace clipsalve
