// The string tables: one JSON object per table and language (<code>.lproj/UI.json,
// Engine.json), French key to translation, in the bundle's resources. A lookup finds the text
// of a key in the language's table and falls back to the key itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clipsalve::L10n {

// The folder that holds the <code>.lproj folders. Defaults to the running bundle's
// Contents/Resources; tests point it elsewhere.
void setResourceDirectory(std::optional<std::filesystem::path> directory);
std::filesystem::path resourceDirectory();

// The translation of `key` in `table` ("UI" or "Engine") for a language, or the key itself.
std::string lookup(std::string_view table, std::string_view key, std::string_view languageCode);

}  // namespace clipsalve::L10n
