// The main of a Qt test program: one application object for the whole run (QCoreApplication
// for the model, QApplication for the window), texts in French from no tables at all, so the
// tests read the keys themselves, and GoogleTest for the rest.
#pragma once

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "support/l10n.h"

namespace clipsalve::testing_support {

template <typename Application>
int runQtTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Application application(argc, argv);
  fixtures::TemporaryFolder noTables("clipsalve-ui-no-tables");
  L10n::setResourceDirectory(noTables.path());
  L10n::setLanguageOverride("fr");
  return RUN_ALL_TESTS();
}

}  // namespace clipsalve::testing_support
