// A second process for the named-object tests: it opens an object of the
// current root (KORVEX_ROOT) and does one thing with it, reporting each
// step on standard output so the test can follow it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/named_objects.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr char kUsage[] =
    "usage: named_object_peer [--uid N] COMMAND NAME [ARG]\n"
    "Works on a named object of the root in KORVEX_ROOT.\n"
    "  set-event NAME            signal the event\n"
    "  wait-event NAME MS        wait for the event; exit 0 when signalled,\n"
    "                            1 on time-out\n"
    "  hold-mutex NAME MS        take the mutex, hold it MS ms, release it\n"
    "  die-holding-mutex NAME    take the mutex and end without releasing\n"
    "  lock-mutex NAME MS        try the mutex; prints the wait result\n"
    "  create-region NAME SIZE   create or open a region of SIZE bytes\n"
    "  --uid N                   act as user N (root only)\n";

// Flushes after each line so a test reading the pipe sees it at once, even when the process then
// blocks or ends by _exit.
void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Exit code 3 marks a failed named-object call, apart from 2 for bad usage and 1 for a wait that
// timed out.
int Fail(const char* what, Win32Error error) {
  std::printf("error %s %u\n", what, error);
  std::fflush(stdout);
  return 3;
}

void Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Run(int argc, char** argv) {
  int next = 1;
  // --help is recognised only as the first argument.
  if (argc > next && std::strcmp(argv[next], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // --uid must come first and needs its value. The group is changed before the user because once
  // the user id is dropped the process could no longer change its group.
  if (argc > next + 1 && std::strcmp(argv[next], "--uid") == 0) {
    uid_t uid = static_cast<uid_t>(std::atoi(argv[next + 1]));
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      std::perror("setresuid");
      return 2;
    }
    next += 2;
  }
  // COMMAND and NAME are needed after any --uid; a missing ARG becomes 0.
  if (argc < next + 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[next];
  std::wstring name = DecodeUtf8(argv[next + 1]);
  // atol of text that is not a number gives 0; e.g. "wait-event ev" with no MS waits 0 ms.
  uint32_t argument =
      argc > next + 2 ? static_cast<uint32_t>(std::atol(argv[next + 2])) : 0;
  std::unique_ptr<NamedObjects> objects = NewHostNamedObjects();

  if (command == "set-event" || command == "wait-event") {
    NamedObject<NamedEvent> event = objects->OpenEvent(name);
    if (!event.object) return Fail("event", event.error);
    // set-event exits 0 when Set succeeds and 3 when it fails.
    if (command == "set-event") return event.object->Set() ? 0 : 3;
    // "waiting" is printed before the wait starts so the test knows when it may signal.
    Say("waiting");
    uint32_t result = event.object->Wait(argument);
    Say(result == kWaitObject0 ? "signalled" : "timeout");
    return result == kWaitObject0 ? 0 : 1;
  }
  if (command == "hold-mutex" || command == "die-holding-mutex" ||
      command == "lock-mutex") {
    NamedObject<NamedMutex> mutex = objects->OpenMutex(name);
    if (!mutex.object) return Fail("mutex", mutex.error);
    if (command == "lock-mutex") {
      // The raw wait result is printed for the test to compare; this command exits 0 whatever the
      // result, once the mutex opened.
      std::printf("%u\n", mutex.object->Lock(argument));
      return 0;
    }
    uint32_t result = mutex.object->Lock(kInfinite);
    // An abandoned mutex, left by a holder that ended, still counts as taken.
    if (result != kWaitObject0 && result != kWaitAbandoned0) {
      return Fail("lock", result);
    }
    Say("locked");
    // _exit skips Unlock and all destructors, so the mutex stays held by a process that is gone.
    if (command == "die-holding-mutex") _exit(0);
    Sleep(argument);
    mutex.object->Unlock();
    Say("released");
    return 0;
  }
  if (command == "create-region") {
    NamedObject<SharedMemory> region =
        objects->OpenSharedMemory(name, argument);
    if (!region.object) return Fail("region", region.error);
    // `existed` tells whether another process had made the region first.
    Say(region.existed ? "opened" : "created");
    return 0;
  }
  // An unknown command prints the usage and exits 2.
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) { return korvex::Run(argc, argv); }
