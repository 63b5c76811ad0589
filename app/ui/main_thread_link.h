// How work on other threads reaches a model on the main thread: callbacks hold the link weakly
// and post only while the model still exists. The model clears the link under its lock before
// it goes, and Qt drops the events still queued for a destroyed object.
#pragma once

#include <QMetaObject>
#include <memory>
#include <mutex>

namespace clipsalve {

template <typename Model>
class MainThreadLink {
 public:
  explicit MainThreadLink(Model* model) : model_(model) {}

  // Called by the model as it goes: nothing is posted to it after this returns.
  void clear() {
    std::lock_guard guard(lock_);
    model_ = nullptr;
  }

  // Runs `work(model)` on the model's thread, unless the model is gone; never waits for it.
  template <typename Work>
  static void post(const std::weak_ptr<MainThreadLink>& weak, Work work) {
    const std::shared_ptr<MainThreadLink> link = weak.lock();
    if (!link) return;
    std::lock_guard guard(link->lock_);
    Model* model = link->model_;
    if (!model) return;
    QMetaObject::invokeMethod(
        model, [model, work = std::move(work)]() mutable { work(*model); }, Qt::QueuedConnection);
  }

 private:
  std::mutex lock_;
  Model* model_;
};

}  // namespace clipsalve
