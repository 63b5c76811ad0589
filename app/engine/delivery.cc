/*
 * Names, writes and publishes a repair's video and its text report in the output folder, and
 * checks free space before a run. deliver either gives the unnamed candidate a name through link,
 * or copies it with copyNewFile to a hidden staged file and publishes that. In both cases
 * publishUnderFreeName walks the deliveryNames series until the video and report names are both
 * free. writeReport then writes the report, and syncFolder flushes the directory. A report that
 * cannot be written takes the published video back. checkFreeSpace, spaceMessage and byteCountText
 * turn per-folder needs into a message when a file system lacks room.
 */
#include "engine/delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>

#include "engine/repair_engine.h"
#include "engine/repair_types.h"
#include "support/exclusive_commit.h"
#include "support/l10n.h"
#include "support/posix_file.h"
#include "support/process_runner.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

// Upper bound of the name series; the five-digit counter matches the longest suffix deliveryNames
// allows for.
constexpr int kMaximumAttempts = 10'000;

bool entryExists(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as taken; any error other than
  // ENOENT (a refused search, say) also counts as taken, so an uncertain name is never claimed.
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

RecoveryDeliveryNames deliveryNames(const fs::path& input, int attempt) {
  // The stem is the name without its last extension; a name without one stays whole.
  const std::string name = input.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot alone is not an extension, so ".clip" stays whole; "clip.tar.MP4" gives the stem
  // "clip.tar".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // A name can hold 255 bytes; the longest pair adds "_REPARE-10000_rapport.txt". A longer
  // stem is shortened, never inside a character, rather than taken for a name in use.
  constexpr std::size_t longestSuffix = std::char_traits<char>::length("_REPARE-10000_rapport.txt");
  if (stem.size() + longestSuffix > 255) {
    // The suffix is 25 bytes, so 230 are kept at most; backing up over UTF-8 continuation bytes
    // (10xxxxxx) puts the cut before a lead byte.
    std::size_t keep = 255 - longestSuffix;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  // "clip.mov" at attempt 1 gives clip_REPARE.MP4 and clip_REPARE_rapport.txt; at attempt 3 it
  // gives clip_REPARE-3.MP4 and clip_REPARE-3_rapport.txt.
  const std::string base = stem + "_REPARE" + (attempt == 1 ? "" : "-" + std::to_string(attempt));
  return {base + ".MP4", base + "_rapport.txt"};
}

std::string internetDateTime(std::chrono::system_clock::time_point date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  // gmtime_r fills a local struct in UTC; the 32-byte buffer holds the 20 characters of the format
  // and the terminator.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string reportText(const RecoveryReportFacts& facts) {
  std::string notes;
  // Each note becomes a bulleted line, with newlines between lines and none after the last; with
  // no notes the block is empty.
  for (const std::string& note : facts.notes) {
    if (!notes.empty()) notes += "\n";
    notes += "• " + note;
  }
  return L10n::engine(
      "Clipsalve — Rapport de réparation\n"
      "Date : %@\n"
      "Source : %@\n"
      "Méthode : %@\n"
      "Image : %d × %d\n"
      "Cadence : %.5f images/s\n"
      "Durée récupérée : %.3f secondes\n"
      "Images complètes vérifiées : %d\n"
      "\n"
      "%@\n"
      "\n"
      "Traitement entièrement local. Aucune vidéo n’a été envoyée sur Internet.\n"
      "Outils : analyse des flux selon les normes UIT-T H.264 et H.265 (Union internationale des "
      "télécommunications), FFmpeg/FFprobe et, avec référence, untrunc.",
      internetDateTime(facts.date), facts.sourceName, facts.method, facts.width, facts.height,
      facts.frameRate, facts.duration, facts.frames, notes);
}

void copyNewFile(const fs::path& source, const fs::path& destination,
                 const std::function<void()>& checkpoint, const fs::path& shownFolder) {
  RecoveryDescriptor from{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (from.fd < 0) throw fileError(errno, source);
  // Failures on the destination name `shown`, the user's folder when given; read failures still
  // name `source`.
  const fs::path& shown = shownFolder.empty() ? destination : shownFolder;
  // O_EXCL makes the open fail when the destination exists, so nothing already there is truncated
  // or replaced.
  RecoveryDescriptor to{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  if (to.fd < 0) throw fileError(errno, shown);
  // Every failure after the open goes through this: the destination is closed and marked -1, so no
  // later close repeats, and the partial file is unlinked.
  const auto removePartial = [&] {
    if (to.fd >= 0) ::close(to.fd);
    to.fd = -1;
    ::unlink(destination.c_str());
  };
  const auto failWith = [&](int number, const fs::path& where) {
    removePartial();
    throw fileError(number, where);
  };
  // When the checkpoint throws (a cancellation, say), the partial copy is removed before the
  // exception travels on.
  const auto step = [&] {
    if (!checkpoint) return;
    try {
      checkpoint();
    } catch (...) {
      removePartial();
      throw;
    }
  };

  // The kernel copies within the file system (or shares the blocks) with no user-space pass;
  // a plain read and write loop takes over where it cannot. Steps of 64 MiB keep a stop prompt
  // on a slow card.
  constexpr std::size_t stepSize = 64 << 20;
  bool kernelCopy = true;
  for (;;) {
    step();
    // Null offsets use and advance both descriptors' file positions, so each call continues where
    // the last one stopped; 0 means the source is exhausted.
    const ssize_t copied = ::copy_file_range(from.fd, nullptr, to.fd, nullptr, stepSize, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    // These errors mean no kernel copy between these files; the read loop then resumes from the
    // positions the kernel copy already advanced.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      kernelCopy = false;
      break;
    }
    failWith(errno, shown);
  }
  if (!kernelCopy) {
    std::vector<char> buffer(1 << 20);
    // With 1 MiB reads, a checkpoint on every 64th read keeps the same 64 MiB between checks.
    for (std::size_t done = 0;; ++done) {
      if (done % 64 == 0) step();
      const ssize_t count = ::read(from.fd, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) failWith(errno, source);
      if (count == 0) break;
      if (!writeAll(to.fd, buffer.data(), static_cast<std::size_t>(count))) failWith(errno, shown);
    }
  }
  // close can report a delayed write error, so it counts as a failed copy; marking -1 first keeps
  // removePartial from closing again.
  if (::close(to.fd) != 0) {
    to.fd = -1;
    failWith(errno, shown);
  }
  to.fd = -1;
}

// The user's result: readable by others as any file they save would be.
RecoveryCandidate::RecoveryCandidate(const fs::path& outputFolder,
                                     const std::function<fs::path()>& workFolder)
    : file_(
          outputFolder, [&] { return workFolder() / "resultat.MP4"; }, 0644) {}

// name returns an errno value: EEXIST sends the caller on to its next name, and any other error is
// thrown naming the target folder.
bool RecoveryCandidate::link(const fs::path& name) const {
  const int error = file_.name(name);
  if (error == 0) return true;
  if (error == EEXIST) return false;
  throw fileError(error, name.parent_path());
}

void RecoveryCandidate::sync(const fs::path& shownFolder) const {
  // Only the unnamed file in the output folder is synced here; a failure names the folder the user
  // chose.
  if (file_.unnamed() && ::fsync(file_.descriptor()) != 0) throw fileError(errno, shownFolder);
}

namespace {

// Writes the report beside a video just published; on failure takes the video back, so
// nothing of this delivery stays.
fs::path writeReport(const fs::path& video, const fs::path& text, const std::string& report) {
  RecoveryDescriptor out{::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  const bool opened = out.fd >= 0;
  bool written = opened && writeAll(out.fd, report.data(), report.size());
  // Read right after the open and write, so a failed open or write reports its own error.
  int number = errno;
  // The report is always closed once opened, but a close error counts only when the write had
  // succeeded, so the first failure is the one reported.
  if (opened && ::close(std::exchange(out.fd, -1)) != 0 && written) {
    written = false;
    number = errno;
  }
  // Both files go, so no half of the pair stays, and the error names the output folder.
  if (!written) {
    if (opened) ::unlink(text.c_str());
    ::unlink(video.c_str());
    throw fileError(number, text.parent_path());
  }
  return text;
}

void syncFolder(const fs::path& directory) {
  RecoveryDescriptor folder{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // The directory fsync makes the new names durable; failing to open or sync it is ignored.
  if (folder.fd >= 0) ::fsync(folder.fd);
}

// Gives the video the first name of the series whose video and report are both free; `publish`
// says false when the name was taken meanwhile. The report follows its video.
std::pair<fs::path, fs::path> publishUnderFreeName(
    const std::string& report, const fs::path& input, const fs::path& directory,
    const RecoveryProcessRunner& runner, const std::function<bool(const fs::path&)>& publish) {
  // Cancellation is checked on every attempt, so a long search for a free name can be stopped.
  for (int attempt = 1; attempt <= kMaximumAttempts; ++attempt) {
    runner.checkCancellation();
    const RecoveryDeliveryNames names = deliveryNames(input, attempt);
    const fs::path video = directory / names.video;
    const fs::path text = directory / names.report;
    // Both names must be free, so a report left behind by another delivery also moves the series
    // on.
    if (entryExists(video) || entryExists(text)) continue;
    // false means the name was taken between the check and the publish; the next attempt is tried.
    if (!publish(video)) continue;
    writeReport(video, text, report);
    syncFolder(directory);
    return {video, text};
  }
  // Once every pair in the series is taken, delivery fails rather than reusing a name.
  throw RepairFailure::message(L10n::engine("Impossible de choisir un nom de sortie disponible."));
}

}  // namespace

std::pair<fs::path, fs::path> deliver(const RecoveryCandidate& candidate, const std::string& report,
                                      const fs::path& input, const fs::path& directory,
                                      const RecoveryProcessRunner& runner) {
  // The content is synced before any name exists, so the published file is never empty after a
  // crash.
  if (candidate.inOutputFolder()) {
    // Verified where it lies: it only needs a name.
    candidate.sync(directory);
    return publishUnderFreeName(report, input, directory, runner,
                                [&](const fs::path& video) { return candidate.link(video); });
  }

  // The staged copy lies in the output folder itself, under a dot-prefixed name built from
  // makeUUID.
  const fs::path staged = directory / (".Clipsalve-" + makeUUID() + ".MP4");
  // While armed, the guard removes the staged copy on any exit, so a cancellation or failure
  // during naming leaves no hidden file.
  struct RemoveStaged {
    const fs::path& path;
    bool armed = false;
    ~RemoveStaged() {
      if (armed) ::unlink(path.c_str());
    }
  } removeStaged{staged};
  copyNewFile(
      candidate.path(), staged, [&runner] { runner.checkCancellation(); }, directory);
  // Armed only after the copy succeeds; on failure copyNewFile has already removed its own partial
  // file.
  removeStaged.armed = true;
  return publishUnderFreeName(report, input, directory, runner, [&](const fs::path& video) {
    if (!RecoveryExclusiveCommit::publish(staged, video)) return false;
    // Once published, the guard no longer unlinks the staged path.
    removeStaged.armed = false;
    return true;
  });
}

std::string byteCountText(std::int64_t bytes, bool roundUp) {
  // Negative sizes count as zero. 2 060 000 000 bytes give 20.6 tenths of a Go, 21 rounded up (2,1
  // Go) and 20 down (2,0 Go); 740 400 000 bytes give 741 Mo up and 740 Mo down.
  const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  const auto rounded = [roundUp](double units) {
    return roundUp ? std::ceil(units) : std::floor(units);
  };
  if (value >= 1e9) return L10n::engine("%.1f Go", rounded(value / 1e8) / 10);
  return L10n::engine("%.0f Mo", rounded(value / 1e6));
}

std::string spaceMessage(const fs::path& folder, std::int64_t needed, std::int64_t available) {
  return L10n::engine(
      "Espace insuffisant dans « %@ » : cette réparation y écrit environ %@, mais il ne reste que "
      "%@ de libre. Libérez de la place ou choisissez un autre dossier.",
      L10n::lossyUTF8(folder.string()), byteCountText(needed, true),
      byteCountText(available, false));
}

void checkFreeSpace(const std::vector<RecoverySpaceNeed>& needs) {
  // Folders on one file system share its free space: the first folder named stands for them.
  struct Device {
    dev_t device;
    fs::path folder;
    std::int64_t bytes;
  };
  std::vector<Device> devices;
  for (const RecoverySpaceNeed& need : needs) {
    struct stat info {};
    // A folder that cannot be stat'ed is skipped instead of failing the check.
    if (::stat(need.folder.c_str(), &info) != 0) continue;
    // Needs are summed per st_dev: 100 MB for the output folder and 40 MB for a work folder on the
    // same device make one 140 MB need, checked through the first folder.
    const auto same = std::find_if(devices.begin(), devices.end(),
                                   [&](const Device& d) { return d.device == info.st_dev; });
    if (same != devices.end()) {
      same->bytes += need.bytes;
    } else {
      devices.push_back({info.st_dev, need.folder, need.bytes});
    }
  }
  for (const Device& device : devices) {
    struct statvfs space {};
    // A file system whose space cannot be read is not checked.
    if (::statvfs(device.folder.c_str(), &space) != 0) continue;
    const std::int64_t available =
        static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
    if (device.bytes > available) {
      throw RepairFailure::message(spaceMessage(device.folder, device.bytes, available));
    }
  }
}

}  // namespace clipsalve
