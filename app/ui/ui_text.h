// The window's texts: the "UI" table of L10n, as Qt strings.
#pragma once

#include <QString>
#include <string_view>
#include <utility>

#include "support/l10n.h"

namespace clipsalve {

template <typename... Args>
QString uiText(std::string_view key, Args&&... args) {
  return QString::fromStdString(L10n::ui(key, std::forward<Args>(args)...));
}

}  // namespace clipsalve
