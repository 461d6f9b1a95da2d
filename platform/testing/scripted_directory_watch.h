// Change notification as a test scripts it: each watch hands out exactly
// the reads that the test delivers to it, and wakes the real completion
// port it is associated with, so that the code under test waits and reads
// as it does on the host.
#ifndef KORVEX_PLATFORM_TESTING_SCRIPTED_DIRECTORY_WATCH_H_
#define KORVEX_PLATFORM_TESTING_SCRIPTED_DIRECTORY_WATCH_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/directory_watch.h"

namespace korvex::testing {

class ScriptedDirectoryWatch final : public DirectoryWatch {
 public:
  ScriptedDirectoryWatch(std::wstring folder, WatchFilter filter);
  ~ScriptedDirectoryWatch() override;

  const std::wstring& folder() const { return folder_; }
  const WatchFilter& filter() const { return filter_; }

  // Queues what the next read returns (reads delivered before a read are
  // merged into it) and wakes the port.
  void Deliver(WatchRead read);
  void Deliver(std::vector<WatchChange> changes);
  void SetState(WatchState state);
  // How many reads returned something delivered.
  size_t ReadsTaken() const;

  intptr_t WaitHandle() const override;
  WatchRead Read() override;
  WatchState State() const override;

 private:
  const std::wstring folder_;
  const WatchFilter filter_;
  int wake_ = -1;
  mutable std::mutex mutex_;
  std::deque<WatchRead> reads_;
  size_t taken_ = 0;
  WatchState state_;
};

class ScriptedChangeNotification final : public ChangeNotification {
 public:
  Win32Error Watch(const std::wstring& folder, const WatchFilter& filter,
                   std::unique_ptr<DirectoryWatch>* watch) override;
  // The host's epoll port.
  std::unique_ptr<CompletionPort> NewPort() override;

  // The watch made for `folder`, once made (it lives as long as its
  // owner keeps it); waits at most ten seconds, in real time.
  ScriptedDirectoryWatch* WatchOf(const std::wstring& folder);
  // Watch() of `folder` fails with `error`.
  void Refuse(const std::wstring& folder, Win32Error error);

 private:
  std::mutex mutex_;
  std::condition_variable made_;
  std::map<std::wstring, ScriptedDirectoryWatch*> watches_;
  std::map<std::wstring, Win32Error> refused_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_SCRIPTED_DIRECTORY_WATCH_H_
