#include "engine/repair_engine.h"

#include <sys/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "engine/card_survey.h"
#include "engine/file_failure.h"
#include "support/l10n.h"
#include "support/posix_file.h"
#include "support/user_catalog.h"

namespace clipsalve {

namespace fs = std::filesystem;

std::string makeUUID() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint64_t high = random(), low = random();
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF),
                static_cast<unsigned>((high & 0x0FFF) | 0x4000),
                static_cast<unsigned>(((low >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

std::string formatPosix(double value, int decimals) {
  // to_chars never looks at the process locale, unlike printf.
  return L10n::format("%." + std::to_string(decimals) + "f", std::vector<L10nArg>{L10nArg(value)},
                      "en");
}

RepairFailure frameCountMismatch(std::int64_t decoded, std::int64_t expected) {
  return RepairFailure::message(
      L10n::engine("Le nombre d’images vérifiées ne correspond pas à la récupération (%d/%d). "
                   "Aucun résultat n’a été livré.",
                   decoded, expected));
}

RepairEngine::RepairEngine(fs::path toolsDirectory, std::optional<fs::path> profilesDirectory) {
  const ToolLocations locations(std::move(toolsDirectory), std::move(profilesDirectory));
  toolsDirectory_ = locations.toolsDirectory;
  profilesDirectory_ = locations.profilesDirectory;
  userProfilesDirectory_ = RecoveryUserCatalog::defaultDirectory();
}

RepairEngine::~RepairEngine() {
  // A work folder opened without a run (open() called on its own) lets go of its lock.
  struct CloseLock {
    int& fd;
    ~CloseLock() {
      if (fd >= 0) ::close(fd);
    }
  } closeLock{sessionLock_};
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Dropped from its own completion: the worker has nothing left to do.
    worker_.detach();
    return;
  }
  cancel();
  worker_.join();
}

void RepairEngine::repair(RepairRequest request, ProgressHandler progress, Completion completion,
                          bool chooseReference) {
  bool refused = false;
  {
    std::lock_guard guard(lock_);
    refused = active_;
    if (!refused) {
      active_ = true;
      runner_.reset();
      besideRunner_.reset();
    }
  }
  if (refused) {
    // Called without the lock held: a completion may well try again, or wait for the run.
    completion(
        RepairOutcome{std::nullopt, std::make_exception_ptr(RepairFailure::message(
                                        L10n::engine("Une réparation est déjà en cours.")))});
    return;
  }
  if (worker_.joinable()) {
    // The previous run has ended; it may be this very thread, inside its completion.
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
  worker_ = std::thread([this, request = std::move(request), progress = std::move(progress),
                         completion = std::move(completion), chooseReference] {
    const ProgressHandler report = progress ? progress : [](const RepairProgress&) {};
    RepairOutcome outcome;
    if (chooseReference && !request.reference) {
      RecoveryReferenceCandidates candidates;
      try {
        outcome = repairWithCandidates(request, true, candidates,
                                       [&](const RepairRequest& tried) {
                                         return outcomeOf(tried, report);
                                       })
                      .outcome;
      } catch (...) {
        // The candidates could not be weighed: the repair goes on without one.
        outcome = outcomeOf(request, report);
      }
    } else {
      outcome = outcomeOf(request, report);
    }
    {
      std::lock_guard guard(lock_);
      active_ = false;
    }
    completion(std::move(outcome));
  });
}

RepairOutcome RepairEngine::outcomeOf(const RepairRequest& request,
                                      const ProgressHandler& progress) {
  RepairOutcome outcome;
  try {
    outcome.result = perform(request, progress);
  } catch (const RecoveryToolStalled& stalled) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(runner_.stallLimit());
    outcome.error = std::make_exception_ptr(RepairFailure::message(L10n::engine(
        "« %@ » ne répond plus : il n’a rien écrit ni calculé depuis %d secondes. La réparation "
        "a été arrêtée et aucun résultat n’a été livré.",
        stalled.tool(), static_cast<std::int64_t>(seconds.count()))));
  } catch (const std::system_error& error) {
    // Told in our words, naming the file or folder and what to do; the platform's own text
    // goes along as details.
    std::vector<RecoveryFilePlace> places = {
        {RecoveryFileRole::damaged, request.input},
        {RecoveryFileRole::outputFolder, request.outputDirectory},
        {RecoveryFileRole::temporaryFolder, temporaryDirectory()}};
    if (request.reference) places.push_back({RecoveryFileRole::reference, *request.reference});
    outcome.error = std::make_exception_ptr(fileFailure(error, places));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

void RepairEngine::cancel() {
  runner_.cancel();
  besideRunner_.cancel();
}

void RepairEngine::wait() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

fs::path RepairEngine::tool(const std::string& name) const {
  const fs::path location = toolsDirectory_ / name;
  struct stat info {};
  if (::stat(location.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(location.c_str(), X_OK) != 0) {
    throw RepairFailure::message(
        L10n::engine("L’outil intégré « %@ » est introuvable. Réinstallez Clipsalve.", name));
  }
  return location;
}

namespace {

// The last `count` characters (code points) of a UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  std::size_t seen = 0;
  while (at > 0 && seen < count) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(at);
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string RepairEngine::toolTail(const RecoveryCommandResult& result) {
  return trimmed(lastCharacters(result.stderr, 1800));
}

RepairFailure RepairEngine::failure(const std::string& message,
                                    const RecoveryCommandResult& result) {
  const std::string tail = toolTail(result);
  if (tail.empty()) return RepairFailure::message(message);
  return RepairFailure::message(message + "\n\n" + tail);
}

bool RepairEngine::sameFile(const fs::path& first, const fs::path& second) {
  std::error_code error;
  const fs::path a = fs::weakly_canonical(first, error);
  const bool aResolved = !error;
  const fs::path b = fs::weakly_canonical(second, error);
  if (aResolved && !error && a == b) return true;
  struct stat one {
  }, two{};
  if (::lstat(first.c_str(), &one) != 0 || ::lstat(second.c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

// Absolute, so that a tool run inside the work folder finds what it is given.
fs::path RepairEngine::temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (!tmpdir || !*tmpdir) return "/tmp";
  std::error_code error;
  const fs::path absolute = fs::absolute(tmpdir, error);
  return error ? fs::path(tmpdir) : absolute.lexically_normal();
}

fs::path RepairEngine::open(const RepairRequest& request, RecoverySourceAttributes& source) {
  runner_.checkCancellation();

  if (request.input.empty() || request.outputDirectory.empty() ||
      ::access(request.input.c_str(), R_OK) != 0) {
    throw RepairFailure::message(L10n::engine("Le fichier sélectionné n’est pas accessible."));
  }
  struct stat input {};
  if (::lstat(request.input.c_str(), &input) != 0) {
    throw fileError(errno, request.input);
  }
  if (!S_ISREG(input.st_mode) || input.st_size <= 16) {
    throw RepairFailure::message(
        L10n::engine("Ce fichier est vide ou n’est pas une vidéo ordinaire."));
  }
  source.size = input.st_size;
  source.allocated = std::min<std::int64_t>(input.st_size, std::int64_t{input.st_blocks} * 512);
  source.modified = input.st_mtim;

  std::error_code error;
  if (!fs::is_directory(request.outputDirectory, error)) {
    throw RepairFailure::message(L10n::engine("Choisissez un dossier de destination existant."));
  }
  if (request.frameRateOverride) {
    const double rate = *request.frameRateOverride;
    if (!std::isfinite(rate) || rate < 1 || rate > 240) {
      throw RepairFailure::message(
          L10n::engine("La cadence doit être comprise entre 1 et 240 images par seconde."));
    }
  }
  // The tools open the reference: anything but a regular file (a pipe, a device) could hold
  // them forever.
  struct stat reference {};
  if (request.reference &&
      (::stat(request.reference->c_str(), &reference) != 0 || !S_ISREG(reference.st_mode))) {
    throw RepairFailure::message(
        L10n::engine("La vidéo de référence n’est pas lisible ou utilise un codec non pris en "
                     "charge (H.264/H.265)."));
  }
  if (request.reference && sameFile(request.input, *request.reference)) {
    throw RepairFailure::message(L10n::engine(
        "La vidéo de référence doit être un autre fichier, sain, avec les mêmes réglages."));
  }

  // An unnamed file proves the folder writable and leaves nothing, whenever the run ends; a
  // file system without them is tried with a named file, removed at once.
  const int unnamed =
      ::open(request.outputDirectory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  const bool unnamedRefused =
      unnamed < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS;
  if (unnamed >= 0) ::close(unnamed);
  if (unnamedRefused) {
    throw RepairFailure::message(
        L10n::engine("Clipsalve ne peut pas écrire dans ce dossier de destination. Choisissez un "
                     "autre dossier."));
  }
  const fs::path probe = request.outputDirectory / (".Clipsalve-access-" + makeUUID());
  const int fd =
      unnamed >= 0 ? -1 : ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (unnamed < 0 && fd < 0) {
    throw RepairFailure::message(
        L10n::engine("Clipsalve ne peut pas écrire dans ce dossier de destination. Choisissez un "
                     "autre dossier."));
  }
  if (fd >= 0) ::close(fd);
  if (fd >= 0 && ::unlink(probe.c_str()) != 0) {
    throw RepairFailure::message(
        L10n::engine("Clipsalve ne peut pas écrire dans ce dossier de destination. Choisissez un "
                     "autre dossier."));
  }

  removeAbandonedRuns(temporaryDirectory());
  removeAbandonedRuns(request.outputDirectory);
  // The run's work folder is only named here: its files are unnamed (see workFolder()).
  return temporaryDirectory() / ("Clipsalve-" + makeUUID());
}

fs::path RepairEngine::workFolder(const fs::path& session) {
  if (sessionLock_ >= 0) return session;
  // Private to the user, as a per-user temporary folder would be: it holds copies of the
  // user's recordings.
  if (::mkdir(session.c_str(), 0700) != 0) {
    throw fileError(errno, session);
  }
  sessionLock_ = ::open(session.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sessionLock_ < 0 || ::flock(sessionLock_, LOCK_EX | LOCK_NB) != 0) {
    // An unlocked folder could be taken for an abandoned one by another run.
    const int number = errno;
    if (sessionLock_ >= 0) ::close(sessionLock_);
    sessionLock_ = -1;
    std::error_code ignored;
    fs::remove_all(session, ignored);
    throw fileError(number, session);
  }
  return session;
}

RecoveryUnnamedFile RepairEngine::workFile(const fs::path& session, const std::string& name) {
  return RecoveryUnnamedFile(session.parent_path(), [&] { return workFolder(session) / name; });
}

namespace {

// "Clipsalve-" then 36 characters of a UUID: 8-4-4-4-12 upper-case hexadecimal digits.
bool isRunName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view uuid =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

int removeAbandonedRuns(const fs::path& folder) {
  int removed = 0;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  const auto now = std::chrono::system_clock::now();
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const bool workFolder = isRunName(name, "Clipsalve-", "");
    const bool staging = isRunName(name, ".Clipsalve-", ".MP4");
    if (!workFolder && !staging) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (workFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) continue;
    // Something fresh may belong to a run that has just made it and not yet locked it (or a
    // staging copy still being written); what a killed run left stops changing.
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (now - modified < std::chrono::minutes(10)) continue;
    const int fd = ::open(entry.path().c_str(), (workFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY) |
                                                    O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // The lock must be taken on the entry that was examined, and no living run may hold it.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      if (workFolder) {
        fs::remove_all(entry.path(), ignored);
      } else {
        fs::remove(entry.path(), ignored);
      }
      if (!ignored) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

RepairResult RepairEngine::perform(const RepairRequest& request, const ProgressHandler& progress) {
  RecoverySourceAttributes source;
  const fs::path session = open(request, source);
  struct RemoveSession {
    const fs::path& path;
    int& lock;
    ~RemoveSession() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
      if (lock >= 0) ::close(lock);
      lock = -1;
    }
  } removeSession{session, sessionLock_};
  return pipeline(request, session, source, progress);
}

}  // namespace clipsalve
