// Publishes a staged file under its final name without ever replacing anything: an atomic
// exclusive rename where the file system has one; elsewhere an exclusive placeholder that the
// staged file is renamed over, so the final name never holds part of a file.
#pragma once

#include <filesystem>
#include <functional>

namespace clipsalve::RecoveryExclusiveCommit {

// True: the destination holds the staged content and the staged file is gone. False: some
// entry already has the destination name; nothing changed. Fails with std::system_error
// otherwise, leaving the staged file in place and no file of ours at the destination.
bool publish(const std::filesystem::path& staged, const std::filesystem::path& destination);

namespace testing {
// The exclusive rename, replaceable so tests can force the placeholder path (return -1 with
// errno).
using RenameFunction = std::function<int(const char* from, const char* to)>;
void setRename(RenameFunction rename);
// Called on the placeholder path right after the placeholder was created.
void setAfterCreate(std::function<void()> hook);
void restore();
}  // namespace testing

}  // namespace clipsalve::RecoveryExclusiveCommit
