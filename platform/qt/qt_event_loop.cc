#include "platform/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>

namespace korvex::qt {
namespace {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop() {
    // The monitor's windows come and go while it runs; the last one
    // closing is not the program's end.
    if (auto* gui =
            qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      gui->setQuitOnLastWindowClosed(false);
    }
  }

  ~QtEventLoop() override {
    // The objects are children of context_ and go with it.
    watches_.clear();
    timers_.clear();
  }

  int Run() override { return QCoreApplication::exec(); }

  void Quit(int code) override {
    // Queued, so that the handler that asked ends first and a Quit before
    // Run still ends the Run that follows.
    QMetaObject::invokeMethod(
        &context_, [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
  }

  bool Post(Handler handler) override {
    return QMetaObject::invokeMethod(&context_, std::move(handler),
                                     Qt::QueuedConnection);
  }

  Win32Error WatchDescriptor(int descriptor, Handler handler,
                             WatchId* id) override {
    if (descriptor < 0) return kErrorInvalidHandle;
    auto* notifier =
        new QSocketNotifier(descriptor, QSocketNotifier::Read, &context_);
    const WatchId watch = ++last_id_;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [this, watch, handler = std::move(handler)] {
                       // A handler that stops its own watch runs to its end
                       // on a copy: the notifier goes only later.
                       if (watches_.count(watch) == 0) return;
                       Handler copy = handler;
                       copy();
                     });
    watches_[watch] = notifier;
    *id = watch;
    return kErrorSuccess;
  }

  void Unwatch(WatchId id) override {
    auto found = watches_.find(id);
    if (found == watches_.end()) return;
    found->second->setEnabled(false);
    found->second->deleteLater();
    watches_.erase(found);
  }

  TimerId SetTimer(uint32_t delay_ms, bool repeat, Handler handler) override {
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(!repeat);
    timer->setInterval(static_cast<int>(delay_ms));
    const TimerId id = ++last_id_;
    QObject::connect(timer, &QTimer::timeout, timer,
                     [this, id, repeat, handler = std::move(handler)] {
                       if (timers_.count(id) == 0) return;
                       Handler copy = handler;
                       if (!repeat) KillTimer(id);
                       copy();
                     });
    timers_[id] = timer;
    timer->start();
    return id;
  }

  void KillTimer(TimerId id) override {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->stop();
    found->second->deleteLater();
    timers_.erase(found);
  }

 private:
  // Lives on the GUI thread: queued calls to it run there, and it owns the
  // notifiers and timers.
  QObject context_;
  std::map<WatchId, QSocketNotifier*> watches_;
  std::map<TimerId, QTimer*> timers_;
  uint64_t last_id_ = 0;
};

}  // namespace

std::unique_ptr<EventLoop> NewQtEventLoop() {
  return std::make_unique<QtEventLoop>();
}

}  // namespace korvex::qt
