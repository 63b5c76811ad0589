// What the repair model asks of the desktop: the file and folder choosers, showing a file in
// the file manager and opening a file or an address with the default application. The window
// supplies the real ones; tests supply their own, so the model never opens a dialog in a test.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace clipsalve {

// The answer of a chooser: whether the user confirmed, and the URL it gave (empty for none).
struct ChooserAnswer {
  bool confirmed = false;
  QUrl url;
};

class DesktopActions {
 public:
  virtual ~DesktopActions() = default;

  // An open-file dialog for one damaged video or reference clip.
  virtual ChooserAnswer chooseMovie(const QString& title) = 0;
  // An open-file dialog for one or several damaged videos; none when the user cancels.
  virtual QList<QUrl> chooseMovies(const QString& title) = 0;
  // A folder dialog that may create folders, starting in `start` when given.
  virtual ChooserAnswer chooseFolder(const QString& title, const QString& confirmText,
                                     const std::optional<QUrl>& start) = 0;
  // Shows the file selected in the file manager.
  virtual void reveal(const QUrl& file) = 0;
  // Opens a file or web address with the desktop's default application; false when the
  // desktop reports that it could not.
  virtual bool open(const QUrl& target) = 0;
};

}  // namespace clipsalve
