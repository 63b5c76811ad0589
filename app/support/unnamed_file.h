// A work file without a name: created unnamed (O_TMPFILE) in a folder and opened by the tools
// through our own descriptor table (/proc/<pid>/fd/N), so nothing of it is left once the run
// ends, however it ends — a crash, SIGKILL or a power loss included. Where the folder's file
// system has no unnamed files, a named file at a fallback path stands in for it and is removed
// with the object.
#pragma once

#include <filesystem>
#include <functional>
#include <utility>

namespace clipsalve {

// Gives the unnamed file open at `descriptor` the name `name` (a link made through our own
// descriptor table, in the folder it was created in), never replacing a file: 0 once named,
// else the error (EEXIST where a file of that name exists).
int nameUnnamedFile(int descriptor, const std::filesystem::path& name);

class RecoveryUnnamedFile {
 public:
  // `fallback` gives the named file's path (its folder created) only when it is needed. Fails
  // with std::system_error when the folder refuses the unnamed file for another reason than
  // its file system not having them, or when the named file cannot be created.
  RecoveryUnnamedFile(const std::filesystem::path& folder,
                      const std::function<std::filesystem::path()>& fallback, int mode = 0600);
  RecoveryUnnamedFile(const RecoveryUnnamedFile&) = delete;
  RecoveryUnnamedFile& operator=(const RecoveryUnnamedFile&) = delete;
  RecoveryUnnamedFile(RecoveryUnnamedFile&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {
    other.path_.clear();
  }
  ~RecoveryUnnamedFile();

  // The path handed to the tools and to our own readers and writers; the file exists, empty
  // at first.
  const std::filesystem::path& path() const { return path_; }
  // The descriptor of the unnamed file, open for reading and writing; -1 for a named one.
  int descriptor() const { return descriptor_; }
  bool unnamed() const { return descriptor_ >= 0; }

  // Gives the unnamed file `name` in its folder, never replacing a file: 0 once named, else
  // the error (EEXIST where a file of that name exists). The object keeps its descriptor.
  int name(const std::filesystem::path& name) const { return nameUnnamedFile(descriptor_, name); }

  // False makes every file a named one, as on a file system without unnamed files.
  static void setUnnamedFilesForTesting(bool allowed);

 private:
  int descriptor_ = -1;
  std::filesystem::path path_;
};

}  // namespace clipsalve
