// What Contents/Info.json of a bundle says about the application: its version and build
// number, shown in the footer and the About dialog, and the donation settings of its maker.
#pragma once

#include <QString>
#include <filesystem>

namespace clipsalve {

struct BundleInfo {
  QString shortVersion = QStringLiteral("1.3");
  QString build = QStringLiteral("8");
  // The payment service's web host and the maker's merchant identifier; empty when the
  // build was not given them.
  QString donationHost;
  QString donationBusiness;

  // Reads <root>/Contents/Info.json; a missing file, or a key that is missing or not a
  // text, keeps its default.
  static BundleInfo read(const std::filesystem::path& bundleRoot);
  // The running program's bundle.
  static BundleInfo main();
};

}  // namespace clipsalve
