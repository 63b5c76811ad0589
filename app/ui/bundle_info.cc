/*
 * Builds a BundleInfo by reading a bundle's Contents/Info.json and copying four known text keys
 * over the struct's defaults. main() points read at the running program's bundle root.
 */
#include "ui/bundle_info.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/tool_locations.h"

namespace clipsalve {

BundleInfo BundleInfo::read(const std::filesystem::path& bundleRoot) {
  BundleInfo info;
  QFile file(QString::fromStdString((bundleRoot / "Contents" / "Info.json").string()));
  if (!file.open(QIODevice::ReadOnly)) return info;
  // Malformed JSON, or a top level that is not an object, gives an empty object, so every lookup
  // misses and all defaults stay.
  const QJsonObject keys = QJsonDocument::fromJson(file.readAll()).object();
  const auto text = [&keys](const char* key, QString& field) {
    const QJsonValue value = keys.value(QLatin1String(key));
    if (value.isString()) field = value.toString();
  };
  text("CFBundleShortVersionString", info.shortVersion);
  text("CFBundleVersion", info.build);
  text("ClipsalveDonationHost", info.donationHost);
  text("ClipsalveDonationBusiness", info.donationBusiness);
  return info;
}

BundleInfo BundleInfo::main() {
  return read(ToolLocations::mainBundleRoot());
}

}  // namespace clipsalve
