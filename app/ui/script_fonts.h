// Whether the desktop has a font for the interface language's script. Without one, Chinese,
// Japanese and Korean texts would show as rows of empty boxes: the window then speaks English
// and says which font package brings the language.
#pragma once

#include <QFontDatabase>
#include <functional>
#include <string>
#include <string_view>

namespace clipsalve::ScriptFonts {

// The writing system the texts of a language need.
QFontDatabase::WritingSystem writingSystemOf(std::string_view languageCode);
// The language the window can show: `languageCode` when `installed` says a font draws its
// writing system, else English.
std::string displayableLanguage(const std::string& languageCode,
                                const std::function<bool(QFontDatabase::WritingSystem)>& installed);
// Whether an installed font draws `system` (needs the application object).
bool installed(QFontDatabase::WritingSystem system);

}  // namespace clipsalve::ScriptFonts
