// What the desktop application's tests share: a desktop whose choosers and file actions are
// scripted, a tools folder with the real ffmpeg and ffprobe and a stand-in untrunc, recordings
// made by ffmpeg for the real engine to repair, and waiting on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/l10n.h"
#include "support/tool_locations.h"
#include "ui/desktop_actions.h"
#include "ui/card_model.h"
#include "ui/repair_model.h"

namespace clipsalve::testing_support {

namespace fs = std::filesystem;

// Records every request and answers from scripted lists.
class ScriptedDesktop : public DesktopActions {
 public:
  struct FolderRequest {
    QString title;
    QString confirmText;
    std::optional<QUrl> start;
  };

  ChooserAnswer chooseMovie(const QString& title) override {
    movieTitles.push_back(title);
    return next(movieAnswers);
  }
  QList<QUrl> chooseMovies(const QString& title) override {
    moviesTitles.push_back(title);
    if (moviesAnswers.empty()) return {};
    QList<QUrl> answer = moviesAnswers.front();
    moviesAnswers.pop_front();
    return answer;
  }
  ChooserAnswer chooseFolder(const QString& title, const QString& confirmText,
                             const std::optional<QUrl>& start) override {
    folderRequests.push_back({title, confirmText, start});
    return next(folderAnswers);
  }
  void reveal(const QUrl& file) override { revealed.push_back(file); }
  bool open(const QUrl& target) override {
    opened.push_back(target);
    if (openAnswers.empty()) return true;
    const bool answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
  }

  std::deque<ChooserAnswer> movieAnswers;
  std::deque<QList<QUrl>> moviesAnswers;  // of the chooser for the videos to repair
  std::deque<ChooserAnswer> folderAnswers;
  std::deque<bool> openAnswers;
  std::vector<QString> movieTitles;
  std::vector<QString> moviesTitles;
  std::vector<FolderRequest> folderRequests;
  std::vector<QUrl> revealed;
  std::vector<QUrl> opened;

 private:
  static ChooserAnswer next(std::deque<ChooserAnswer>& answers) {
    if (answers.empty()) return {};
    ChooserAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Runs the event loop until `done` holds or the time is up; true when it holds.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 30000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// A button's or label's text as it reads, without the mark of its Alt-key letter.
inline QString plain(QString text) {
  static const QRegularExpression bracketed(QStringLiteral("\\(&.\\)"));
  return text.remove(bracketed).remove(QLatin1Char('&'));
}

inline QUrl url(const fs::path& path) {
  return fileUrl(path);
}

// A tools folder for the engine: the real ffmpeg and ffprobe, and whatever stand-ins a test
// writes over them.
class TestTools {
 public:
  TestTools() {
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      fs::create_symlink(fs::read_symlink(fixtures::bundleTools() / tool), folder / tool);
    }
  }
  // An untrunc that leaves a copy of `clip` in its destination folder, as the real one does.
  void untruncWriting(const fs::path& clip) {
    fixtures::writeScript(folder / "untrunc", "cp '" + clip.string() + "' \"$4\"");
  }
  void untrunc(const std::string& body) { fixtures::writeScript(folder / "untrunc", body); }
  // An ffprobe that never answers until it is stopped: a run that stays in its first stage.
  void stallingProbe() {
    fs::remove(folder / "ffprobe");
    fixtures::writeScript(folder / "ffprobe", "exec sleep 60");
  }
  ToolLocations locations() const { return ToolLocations(folder.path(), folder / "Profiles"); }

  fixtures::TemporaryFolder folder{"clipsalve-ui-tools"};
};

// A healthy clip and a copy of it cut short, made once per test program.
struct Recordings {
  static const Recordings& get() {
    static const Recordings recordings;
    return recordings;
  }
  fixtures::TemporaryFolder folder{"clipsalve-ui-clips"};
  fs::path healthy = folder / "healthy.mp4";
  fs::path damaged = folder / "damaged.mp4";

 private:
  Recordings() {
    fixtures::EncodeOptions options;
    options.frames = 25;
    options.inBandParameterSets = false;
    fixtures::encode(options, healthy);
    fixtures::truncatedCopy(healthy, damaged, fs::file_size(healthy) * 2 / 3);
  }
};

// A camera's folder: a healthy clip, one cut short after it (its whole original kept aside), a
// healthy clip of another mode recorded closest to the cut one, and a text file.
struct SmallCard {
  explicit SmallCard(int damagedClips = 1, bool bFrames = false) {
    fs::create_directories(card);
    fs::create_directories(originals);
    const auto place = [this](const std::string& name, const fixtures::EncodeOptions& options,
                              int seconds, bool cut) {
      fixtures::placedClip(options, originals / name, card / name, cut, seconds);
    };
    fixtures::EncodeOptions camera;
    camera.width = 320;
    camera.height = 240;
    camera.frames = 50;
    camera.keyframeInterval = 10;
    camera.audio = true;
    camera.singleThreaded = true;
    camera.inBandParameterSets = true;
    camera.bFrames = bFrames;
    fixtures::EncodeOptions other = camera;
    other.width = 480;
    other.height = 272;
    place("CAM_0001.MP4", camera, -60, false);
    for (int k = 0; k < damagedClips; ++k) {
      place("CAM_000" + std::to_string(2 + k) + ".MP4", camera, k * 5, true);
    }
    place("CAM_0009.MP4", other, 1, false);
    fixtures::writeFile(card / "notes.txt", {'n', 'o', 't', 'e', '\n'});
  }

  fixtures::TemporaryFolder root{"clipsalve-ui-card"};
  fs::path card = root / "DCIM";
  fs::path originals = root / "originals";
};

}  // namespace clipsalve::testing_support

// Readable failure messages for Qt values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out) {
  *out << url.toString().toStdString();
}
QT_END_NAMESPACE
