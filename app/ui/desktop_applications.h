// The applications the desktop opens a kind of file with (its freedesktop associations, as
// GIO reads them), and starting one of them on a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace clipsalve {

class DesktopApplications {
 public:
  virtual ~DesktopApplications() = default;

  // The desktop entries (their ids, "vlc.desktop") that open files of `mimeType`, the user's
  // default first; empty when none does.
  virtual std::vector<std::string> forType(const std::string& mimeType) = 0;
  // Starts the application `id` on `file`; false when it could not be started.
  virtual bool launch(const std::string& id, const std::filesystem::path& file) = 0;
};

// The desktop's own associations.
std::unique_ptr<DesktopApplications> systemApplications();

}  // namespace clipsalve
