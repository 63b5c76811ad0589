// clipsalve: the desktop application. One window per user session: a second launch hands the
// file it was given to the running window and exits.
#include <QApplication>
#include <QMessageBox>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "support/l10n.h"
#include "support/tool_locations.h"
#include "ui/appearance.h"
#include "ui/application_shell.h"
#include "ui/bundle_info.h"
#include "ui/main_window.h"
#include "ui/script_fonts.h"
#include "ui/symbols.h"
#include "ui/system_desktop.h"
#include "ui/ui_text.h"

namespace {

using namespace clipsalve;

// The options that answer on the terminal and end the program, read before anything needs a
// display: `clipsalve --help` works over ssh and in a package's build.
enum class TerminalAnswer { none, help, version };

// Scans the arguments once, without Qt. --help or -h wins over --version whatever their order,
// since --version only sets the answer while it is still none; "--" ends the scan, the value after
// --lang is stored and the value after --input is skipped. Example: "clipsalve --version -h" gives
// help, and "clipsalve --input --help" gives none.
TerminalAnswer terminalAnswer(int argc, char** argv, std::optional<std::string>& language) {
  TerminalAnswer answer = TerminalAnswer::none;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "--lang" && i + 1 < argc) language = argv[++i];
    if (argument == "--input") ++i;  // a file may be called --help
    if (argument == "--help" || argument == "-h") answer = TerminalAnswer::help;
    if (argument == "--version" && answer == TerminalAnswer::none) answer = TerminalAnswer::version;
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> language;
  if (const TerminalAnswer answer = terminalAnswer(argc, argv, language);
      answer != TerminalAnswer::none) {
    // The language is set before any text is looked up, so the help comes out in the chosen
    // language.
    if (language) L10n::setLanguageOverride(*language);
    if (answer == TerminalAnswer::version) {
      const BundleInfo info = BundleInfo::read(ToolLocations::mainBundleRoot());
      std::cout << "clipsalve " << info.shortVersion.toStdString() << " ("
                << info.build.toStdString() << ")\n";
    } else {
      std::cout << L10n::ui(
                       "Utilisation : clipsalve [--input FICHIER] [--lang CODE] [FICHIER]\n"
                       "Répare les vidéos dont l’enregistrement a été interrompu, dans une "
                       "fenêtre.\n"
                       "\n"
                       "  --input FICHIER  la vidéo à réparer, choisie au démarrage\n"
                       "  --lang CODE      la langue de la fenêtre : fr, en, de, es, it, pt, "
                       "ru, ja, ko, zh-Hans, zh-Hant\n"
                       "  --help           affiche cette aide\n"
                       "  --version        affiche la version\n"
                       "\n"
                       "Depuis un terminal : clipsalve-cli --help")
                << "\n";
    }
    return 0;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Clipsalve"));
  QApplication::setDesktopFileName(QStringLiteral("clipsalve"));

  const QStringList arguments = QApplication::arguments();
  // Applied once QApplication exists and before the font check below, which reads the language
  // code.
  if (language) L10n::setLanguageOverride(*language);
  // Without a font for the language's script its texts would be empty boxes: English then,
  // and a word on the font to install.
  const std::string wanted = L10n::languageCode();
  // displayableLanguage gets the installed-font test and returns the language to use; a different
  // answer is remembered as shown != wanted, which later brings the note about the missing font.
  const std::string shown = ScriptFonts::displayableLanguage(wanted, &ScriptFonts::installed);
  if (shown != wanted) L10n::setLanguageOverride(shown);
  // Qt's own translations and the default locale follow the final language code, after any
  // fallback to English.
  installQtTranslations(L10n::languageCode());
  QLocale::setDefault(QLocale(QString::fromStdString(L10n::locale())));

  const QString server = ClipsalveApp::serverName();
  // The --input file goes first among the handed files. When a running instance takes them over,
  // this process returns 0 here, before any window is built.
  QStringList handed = ClipsalveApp::fileArguments(arguments);
  if (const auto input = ClipsalveApp::inputArgument(arguments)) handed.prepend(*input);
  if (ClipsalveApp::handOver(server, handed)) return 0;

  const std::filesystem::path root = ToolLocations::mainBundleRoot();
  QApplication::setWindowIcon(applicationIcon(Appearance::accent()));

  SystemDesktop desktop;
  ClipsalveApp shell(arguments, BundleInfo::read(root), &desktop,
                     ToolLocations::resourceDirectory(root));
  // Dialogs the desktop opens get the main window as their parent, now that it exists.
  desktop.setDialogParent(&shell.window());
  // Listening starts only after the hand-over failed, so this process becomes the one later
  // launches hand their files to.
  shell.listen(server);
  shell.show();
  if (shown != wanted) {
    const QString message = uiText(
        "Aucune police installée n’affiche le chinois, le japonais ou le coréen : la "
        "fenêtre s’affiche en anglais. Installez le paquet fonts-noto-cjk (ou "
        "fonts-wqy-microhei) pour la voir dans votre langue.");
    std::cerr << "clipsalve: " << message.toStdString() << "\n";
    // open() shows the note window-modal without blocking, so startup goes on to the event loop
    // below; the window parents the note and it is deleted when closed.
    auto* note = new QMessageBox(QMessageBox::Information, QStringLiteral("Clipsalve"), message,
                                 QMessageBox::Ok, &shell.window());
    note->setObjectName(QStringLiteral("missingFont"));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->open();
  }
  // The exit code is whatever the event loop returns once the application quits.
  return application.exec();
}
