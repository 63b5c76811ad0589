// The window's frame-rate labels in each language: the translated unit and the language's own
// decimal separator.
#include <gtest/gtest.h>

#include "ui/main_window.h"
#include "ui/result_card.h"
#include "unit/l10n/l10n_test_support.h"

namespace clipsalve {
namespace {

using namespace l10ntest;

// Each instance gets one code from L10n::supportedLanguages. SetUp points the string tables at the
// built bundle and forces that language.
class WindowNumbers : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    L10n::setResourceDirectory(bundleResources());
    L10n::setLanguageOverride(GetParam());
  }
  // Both overrides are cleared so that later tests see neither the forced language nor the bundle
  // directory.
  void TearDown() override {
    L10n::setLanguageOverride(std::nullopt);
    L10n::setResourceDirectory(std::nullopt);
  }
  // Writes a dot-written number in the tested language's form, e.g. "29.97" becomes "29,97" when
  // decimalSeparator gives a comma.
  QString decimal(QString text) const {
    return text.replace(QLatin1Char('.'), QLatin1Char(L10n::decimalSeparator(GetParam())));
  }
};

// The rate 29.97002997 must appear with two decimals, as "29.97" in the language's form. The whole
// rate 25 must carry no separator, so "25" followed by the separator must not appear.
TEST_P(WindowNumbers, CadenceLabelsUseTheLanguagesSeparator) {
  const QString stat = ResultCard::frameRateText(29.97002997);
  const QString choice = MainWindow::cadenceLabel(QStringLiteral("29.97"));
  const QString whole = MainWindow::cadenceLabel(QStringLiteral("25"));
  EXPECT_TRUE(stat.contains(decimal(QStringLiteral("29.97")))) << stat.toStdString();
  EXPECT_TRUE(choice.contains(decimal(QStringLiteral("29.97")))) << choice.toStdString();
  EXPECT_TRUE(whole.contains(QStringLiteral("25"))) << whole.toStdString();
  EXPECT_FALSE(whole.contains(decimal(QStringLiteral("25.")))) << whole.toStdString();
  // Only French uses "i/s" and "images/s". Every other language must differ from the French choice
  // label and must not use "i/s".
  if (GetParam() == "fr") {
    EXPECT_EQ(stat, QStringLiteral("29,97 i/s"));
    EXPECT_EQ(choice, QStringLiteral("29,97 images/s"));
  } else {
    EXPECT_NE(choice, QStringLiteral("29,97 images/s")) << "not translated";
    EXPECT_FALSE(stat.contains(QStringLiteral("i/s"))) << stat.toStdString();
  }
  if (GetParam() == "en") {
    EXPECT_EQ(stat, QStringLiteral("29.97 fps"));
    EXPECT_EQ(choice, QStringLiteral("29.97 fps"));
  }
  if (GetParam() == "de") {
    EXPECT_EQ(choice, QStringLiteral("29,97 Bilder/s"));
  }
}

// testName turns "zh-Hans" into "zh_Hans", so every language yields a test name gtest accepts.
INSTANTIATE_TEST_SUITE_P(AllLanguages, WindowNumbers, testing::ValuesIn(L10n::supportedLanguages),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return testName(info.param);
                         });

}  // namespace
}  // namespace clipsalve
