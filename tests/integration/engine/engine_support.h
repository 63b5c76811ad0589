// Running a whole repair from a test and waiting for its outcome.
#pragma once

#include <cstdlib>
#include <future>
#include <mutex>

#include "engine/repair_engine.h"
#include "fixtures/fixtures.h"
#include "support/l10n.h"

namespace clipsalve::testing_support {

struct Run {
  RepairOutcome outcome;
  std::vector<RepairProgress> reports;
};

inline Run repairAndWait(RepairEngine& engine, const RepairRequest& request) {
  std::promise<RepairOutcome> done;
  auto reports = std::make_shared<std::vector<RepairProgress>>();
  auto lock = std::make_shared<std::mutex>();
  engine.repair(
      request,
      [reports, lock](const RepairProgress& p) {
        std::lock_guard guard(*lock);
        reports->push_back(p);
      },
      [&done](RepairOutcome outcome) { done.set_value(std::move(outcome)); });
  Run run{done.get_future().get(), {}};
  engine.wait();
  std::lock_guard guard(*lock);
  run.reports = *reports;
  return run;
}

// The text of the error that ended a run ("" for a result).
inline std::string errorText(const RepairOutcome& outcome) {
  if (!outcome.error) return "";
  try {
    std::rethrow_exception(outcome.error);
  } catch (const RepairFailure& failure) {
    return failure.isAlreadyReadable() ? "alreadyReadable" : failure.description();
  } catch (const RecoveryCancelled&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

// French texts, a private temporary directory, restored afterwards.
class EngineEnvironment {
 public:
  EngineEnvironment() {
    L10n::setLanguageOverride("fr");
    if (const char* previous = std::getenv("TMPDIR")) savedTmp_ = previous;
    setenv("TMPDIR", temporary.path().c_str(), 1);
  }
  ~EngineEnvironment() {
    L10n::setLanguageOverride(std::nullopt);
    if (savedTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTmp_.c_str(), 1);
  }
  // Work folders the engine left in the temporary directory.
  std::size_t workFolders() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
      if (entry.path().filename().string().starts_with("Clipsalve-")) ++count;
    }
    return count;
  }
  fixtures::TemporaryFolder temporary{"clipsalve-tmpdir"};

 private:
  std::string savedTmp_;
};

}  // namespace clipsalve::testing_support
