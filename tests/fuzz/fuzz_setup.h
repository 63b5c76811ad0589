// Shared start-up of the fuzz targets: the unsupported-format failure is raised for almost
// every input, and looking its text up in the bundle's tables would dominate each run; an empty
// resource folder leaves the French text as it is, at a fraction of the cost.
#pragma once

#include "support/l10n.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  clipsalve::L10n::setResourceDirectory(std::filesystem::path("/nonexistent-clipsalve-resources"));
  return 0;
}
