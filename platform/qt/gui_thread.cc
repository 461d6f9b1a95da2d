#include "platform/qt/gui_thread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qt/host_state_guard.h"

namespace korvex::qt {
namespace {

// Held by a caller from the time it looks for an application until its
// task has run: two tasks never share one temporary application, and a
// host's GUI thread gets them one at a time.
std::mutex one_task_at_a_time;

void RunInTemporaryApplication(const std::function<void()>& task,
                               const TemporaryApplication& temporary) {
  HostStateGuard guard;
  // QApplication keeps references to argc and argv for its whole life.
  std::vector<std::string> arguments = {temporary.name};
  if (!temporary.platform.empty()) {
    arguments.push_back("-platform");
    arguments.push_back(temporary.platform);
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  {
    auto application = std::make_unique<QApplication>(argc, argv.data());
    task();
    // Deferred deletions of the task's objects happen before the
    // application goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace

GuiRun RunOnGuiThread(const std::function<void()>& task,
                      const TemporaryApplication& temporary) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application != nullptr &&
      QThread::currentThread() == application->thread()) {
    // Already on the GUI thread (the host's, or a task's own call): a
    // wait here could never end.
    if (qobject_cast<QApplication*>(application) == nullptr) {
      return GuiRun::kNoWidgets;
    }
    task();
    return GuiRun::kRan;
  }
  std::lock_guard lock(one_task_at_a_time);
  application = QCoreApplication::instance();
  if (application == nullptr) {
    RunInTemporaryApplication(task, temporary);
    return GuiRun::kRan;
  }
  if (qobject_cast<QApplication*>(application) == nullptr) {
    return GuiRun::kNoWidgets;
  }
  // The wait is ours, not Qt's blocking connection: what the task wrote is
  // then visibly handed over to this thread (to ThreadSanitizer too, which
  // cannot see into Qt).
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;
  QMetaObject::invokeMethod(
      application,
      [&] {
        task();
        std::lock_guard done_lock(done_mutex);
        done = true;
        done_changed.notify_one();
      },
      Qt::QueuedConnection);
  std::unique_lock done_lock(done_mutex);
  done_changed.wait(done_lock, [&] { return done; });
  return GuiRun::kRan;
}

}  // namespace korvex::qt
