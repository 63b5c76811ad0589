// Regenerates app/resources/l10n-keys.json from the code: `cmake --build build --target l10n-keys`.
// Usage: l10n_keys APP_DIRECTORY [OUTPUT_FILE]; without an output file the list goes to stdout.
#include <fstream>
#include <iostream>

#include "unit/l10n/l10n_key_extractor.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: l10n_keys APP_DIRECTORY [OUTPUT_FILE]\n";
    return 2;
  }
  const clipsalve::L10nKeyList list = clipsalve::extractL10nKeys(argv[1]);
  for (const std::string& place : list.unlistedLookups) {
    std::cerr << place << ": the key of this lookup is not a string literal\n";
  }
  const std::string text = clipsalve::l10nKeysJson(list).dump(2) + "\n";
  if (argc == 3) {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "cannot write " << argv[2] << "\n";
      return 1;
    }
  } else {
    std::cout << text;
  }
  return list.unlistedLookups.empty() ? 0 : 1;
}
