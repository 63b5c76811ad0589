// clipsalve: the desktop application. One window per user session: a second launch hands the
// file it was given to the running window and exits.
#include <QApplication>

#include "support/l10n.h"
#include "support/tool_locations.h"
#include "ui/appearance.h"
#include "ui/application_shell.h"
#include "ui/bundle_info.h"
#include "ui/main_window.h"
#include "ui/symbols.h"
#include "ui/system_desktop.h"

int main(int argc, char** argv) {
  using namespace clipsalve;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Clipsalve"));
  QApplication::setDesktopFileName(QStringLiteral("clipsalve"));

  const QStringList arguments = QApplication::arguments();
  if (const qsizetype at = arguments.indexOf(QStringLiteral("--lang"));
      at > 0 && at + 1 < arguments.size()) {
    L10n::setLanguageOverride(arguments.at(at + 1).toStdString());
  }
  installQtTranslations(L10n::languageCode());
  QLocale::setDefault(QLocale(QString::fromStdString(L10n::locale())));

  const QString server = ClipsalveApp::serverName();
  QStringList handed = ClipsalveApp::fileArguments(arguments);
  if (const auto input = ClipsalveApp::inputArgument(arguments)) handed.prepend(*input);
  if (ClipsalveApp::handOver(server, handed)) return 0;

  const std::filesystem::path root = ToolLocations::mainBundleRoot();
  QApplication::setWindowIcon(applicationIcon(Appearance::accent()));

  SystemDesktop desktop;
  ClipsalveApp shell(arguments, BundleInfo::read(root), &desktop,
                     ToolLocations::resourceDirectory(root));
  desktop.setDialogParent(&shell.window());
  shell.listen(server);
  shell.show();
  return application.exec();
}
