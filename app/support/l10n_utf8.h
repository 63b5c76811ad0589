// UTF-8 as the texts need it: a name of a file may be any bytes on Linux, yet what is shown to
// the user must be valid UTF-8, and a text shortened for display must not cut a character in two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clipsalve::L10n {

// `text` as valid UTF-8: every byte that is not part of a well-formed sequence becomes U+FFFD.
// For showing names of files, which Linux allows to be any bytes.
std::string lossyUTF8(std::string_view text);

// At most `count` characters of UTF-8 `text`, never cutting one in two.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace clipsalve::L10n
