// The command line's JSON answers as text. Names of files may hold any bytes; an answer shows
// them as UTF-8 with U+FFFD for what is not, on one line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace clipsalve::cli {

inline std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace clipsalve::cli
