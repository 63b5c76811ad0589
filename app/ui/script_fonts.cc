/*
 * Maps a language code to the writing system its texts need, and keeps that language only when
 * some installed font family covers the system; otherwise it falls back to English.
 */
#include "ui/script_fonts.h"

#include <QStringList>

namespace clipsalve::ScriptFonts {

QFontDatabase::WritingSystem writingSystemOf(std::string_view languageCode) {
  if (languageCode == "ja") return QFontDatabase::Japanese;
  if (languageCode == "ko") return QFontDatabase::Korean;
  if (languageCode == "zh-Hans") return QFontDatabase::SimplifiedChinese;
  if (languageCode == "zh-Hant") return QFontDatabase::TraditionalChinese;
  if (languageCode == "ru") return QFontDatabase::Cyrillic;
  // Any code not listed above, English and French included, is judged against Latin fonts.
  return QFontDatabase::Latin;
}

std::string displayableLanguage(
    const std::string& languageCode,
    const std::function<bool(QFontDatabase::WritingSystem)>& installed) {
  return installed(writingSystemOf(languageCode)) ? languageCode : std::string("en");
}

bool installed(QFontDatabase::WritingSystem system) {
  // One installed family listed for the system is enough; an empty list sends the window to
  // English.
  return !QFontDatabase::families(system).isEmpty();
}

}  // namespace clipsalve::ScriptFonts
