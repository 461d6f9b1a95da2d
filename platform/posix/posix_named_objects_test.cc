/*
 * Tests for PosixNamedObjects and for ObjectFileName, which maps an object name to its host file
 * name. Each fixture test gets a fresh root through KORVEX_ROOT. It opens regions, events and
 * mutexes through objects_, and checks the host files with HostPath. Cross-process behaviour is
 * driven through named_object_peer, a helper process that inherits the root and reports progress
 * by printed lines and exit codes. Timing checks pair a short sleep or timeout with a loose upper
 * bound, such as the 2000 ms wake latency.
 */
#include "platform/posix/posix_named_objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/posix/korvex_root.h"
#include "platform/posix/shm_segment.h"
#include "platform/testing/peer_process.h"

namespace korvex::posix {
namespace {

using korvex::testing::PeerProcess;
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock, truncated by duration_cast; tests use it for
// lower bounds on timeouts and upper bounds on wake latency.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// Each test works in a root of its own, so its objects meet no others, and
// removes them at the end.
class NamedObjectsTest : public ::testing::Test {
 protected:
  // Every test starts in root "a"; UseRoot may switch later, and each root used is recorded so
  // TearDown can clean it.
  void SetUp() override { UseRoot("a"); }
  // RemoveHostNamedObjectsOfRoot takes no root argument, so each recorded root is handed to it
  // through KORVEX_ROOT in turn.
  void TearDown() override {
    for (const std::string& root : roots_) {
      setenv("KORVEX_ROOT", root.c_str(), 1);
      RemoveHostNamedObjectsOfRoot();
    }
    // Unset so later tests and peers do not inherit the last root.
    unsetenv("KORVEX_ROOT");
  }

  // Switches KORVEX_ROOT (which peers inherit) and objects_ to a root.
  void UseRoot(const std::string& tag) {
    // The counter is shared by all tests of the process, so pid plus counter keeps roots apart.
    // For example, the fourth root of process 4242 with tag "b" is
    // "/tmp/korvex-named-objects-4242-3-b".
    static std::atomic<int> counter{0};
    std::string root = "/tmp/korvex-named-objects-" + std::to_string(getpid()) +
                       "-" + std::to_string(counter++) + "-" + tag;
    roots_.push_back(root);
    setenv("KORVEX_ROOT", root.c_str(), 1);
    // The namespace is read back from the variable just set, so ns_ and the new objects_ follow
    // the new root.
    ns_ = KorvexRootNamespace();
    objects_ = std::make_unique<PosixNamedObjects>(ns_);
  }

  // The path where an object of the current namespace sits on the host, used to plant files and
  // inspect modes. A name that fails to map is recorded as a test failure.
  std::string HostPath(std::wstring_view name) {
    std::string file_name;
    EXPECT_EQ(ObjectFileName(ns_, name, &file_name), kErrorSuccess);
    return std::string(kSharedMemoryDirectory) + "/" + file_name;
  }

  // The peer inherits KORVEX_ROOT, so it opens objects of whichever root is current when it
  // starts.
  std::unique_ptr<PeerProcess> Peer(const std::vector<std::string>& args) {
    auto peer = PeerProcess::Start(KORVEX_BIN_DIR "/named_object_peer", args);
    EXPECT_NE(peer, nullptr);
    return peer;
  }

  std::vector<std::string> roots_;
  std::string ns_;
  std::unique_ptr<PosixNamedObjects> objects_;
};

// Only the exact "Global\" and "Local\" prefixes are stripped. Other bytes outside a plain set are
// percent-encoded from UTF-8, an empty remaining name is invalid, and a 230-character name is over
// the length limit.
TEST(ObjectFileNameTest, Names) {
  struct Case {
    std::wstring name;
    Win32Error error;
    std::string file_name;
  };
  const Case cases[] = {
      {L"Global\\ZUV_IPC_FILE_PROGRESS", kErrorSuccess,
       "korvex.ns.ZUV_IPC_FILE_PROGRESS"},
      {L"Local\\GUA_IPC_COM", kErrorSuccess, "korvex.ns.GUA_IPC_COM"},
      {L"KorSync_IPC_COM_MUTEX", kErrorSuccess,
       "korvex.ns.KorSync_IPC_COM_MUTEX"},
      // Only the exact prefixes are namespaces.
      {L"global\\x", kErrorSuccess, "korvex.ns.global%5Cx"},
      {L"Korvex ComboButton Running", kErrorSuccess,
       "korvex.ns.Korvex%20ComboButton%20Running"},
      {L"../a/b%", kErrorSuccess, "korvex.ns...%2Fa%2Fb%25"},
      {L"caf\u00E9", kErrorSuccess, "korvex.ns.caf%C3%A9"},
      {L"", kErrorInvalidName, ""},
      {L"Global\\", kErrorInvalidName, ""},
      {std::wstring(230, L'x'), kErrorFilenameExcedRange, ""},
  };
  for (const Case& c : cases) {
    std::string file_name;
    // The expected file name is printed with a failure to identify the case. On error the output
    // must stay empty.
    EXPECT_EQ(ObjectFileName("ns", c.name, &file_name), c.error) << c.file_name;
    EXPECT_EQ(file_name, c.file_name);
  }
}

TEST_F(NamedObjectsTest, RegionIsCreatedOnceAndOpenedWithItsContent) {
  auto first = objects_->OpenSharedMemory(L"Global\\Region", 100);
  ASSERT_NE(first.object, nullptr) << first.error;
  EXPECT_FALSE(first.existed);
  ASSERT_EQ(first.object->size(), 100u);
  // A newly created region reads as zeros throughout.
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(first.object->data()[i], 0);

  struct stat info;
  ASSERT_EQ(lstat(HostPath(L"Region").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Masking with 07777 keeps the permission and special bits, so this checks exactly 0660.
  EXPECT_EQ(info.st_mode & 07777, 0660u);

  std::memcpy(first.object->data(), "progress", 8);
  // Without the prefix, and bigger: the same region, grown with zeros.
  auto second = objects_->OpenSharedMemory(L"Region", 200);
  ASSERT_NE(second.object, nullptr) << second.error;
  EXPECT_TRUE(second.existed);
  EXPECT_EQ(std::memcmp(second.object->data(), "progress", 8), 0);
  // Byte 150 lies past the first 100 bytes, so it checks that the grown part is zero.
  EXPECT_EQ(second.object->data()[150], 0);
  second.object->data()[9] = 'x';
  // A write through one handle shows through the other, so both map the same memory.
  EXPECT_EQ(first.object->data()[9], 'x');

  // The region outlives its users until it is removed.
  first.object.reset();
  second.object.reset();
  auto third = objects_->OpenSharedMemory(L"Region", 100);
  ASSERT_NE(third.object, nullptr);
  EXPECT_TRUE(third.existed);
  EXPECT_EQ(std::memcmp(third.object->data(), "progress", 8), 0);
  // The prefixed and bare names remove the same object, so the second removal finds nothing.
  EXPECT_EQ(objects_->Remove(L"Global\\Region"), kErrorSuccess);
  EXPECT_EQ(objects_->Remove(L"Region"), kErrorFileNotFound);
  third.object->data()[0] = 'P';  // still mapped after the name went
  auto fresh = objects_->OpenSharedMemory(L"Region", 100);
  ASSERT_NE(fresh.object, nullptr);
  // A new object under the freed name starts zeroed and does not reach the old mapping.
  EXPECT_FALSE(fresh.existed);
  EXPECT_EQ(fresh.object->data()[0], 0);
}

TEST_F(NamedObjectsTest, RefusesWhatWasPlantedUnderTheName) {
  // A link to a file root must not write into.
  std::string target = roots_.back() + "-target";
  {
    std::FILE* file = std::fopen(target.c_str(), "w");
    std::fclose(file);
  }
  ASSERT_EQ(symlink(target.c_str(), HostPath(L"Linked").c_str()), 0);
  auto linked = objects_->OpenSharedMemory(L"Linked", 64);
  EXPECT_EQ(linked.object, nullptr);
  EXPECT_EQ(linked.error, kErrorAccessDenied);
  // The target is still empty, so the open neither wrote nor grew through the link.
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  std::filesystem::remove(target);

  // A FIFO under the name is refused as well, here for an event.
  ASSERT_EQ(mkfifo(HostPath(L"Fifo").c_str(), 0666), 0);
  EXPECT_EQ(objects_->OpenEvent(L"Fifo").error, kErrorAccessDenied);

  // An object of another kind under the name.
  ASSERT_NE(objects_->OpenMutex(L"Lock").object, nullptr);
  // A name that holds one kind of object is refused for another kind, even for a 4-byte region
  // opened as a mutex.
  EXPECT_EQ(objects_->OpenEvent(L"Lock").error, kErrorInvalidHandle);
  ASSERT_NE(objects_->OpenEvent(L"Signal").object, nullptr);
  EXPECT_EQ(objects_->OpenMutex(L"Signal").error, kErrorInvalidHandle);
  ASSERT_NE(objects_->OpenSharedMemory(L"Small", 4).object, nullptr);
  EXPECT_EQ(objects_->OpenMutex(L"Small").error, kErrorInvalidHandle);
}

TEST_F(NamedObjectsTest, RefusesARegionThatAnUntrustedUserMade) {
  // The peer switches to uid 65534, which only root may do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto peer =
      Peer({"--uid", "65534", "create-region", "Global\\Foreign", "64"});
  // Waiting for "created" and for the peer to exit makes sure the region exists before it is
  // opened.
  ASSERT_EQ(peer->ReadLine(5000), "created");
  ASSERT_EQ(peer->Wait(5000), 0);
  auto foreign = objects_->OpenSharedMemory(L"Global\\Foreign", 64);
  EXPECT_EQ(foreign.object, nullptr);
  EXPECT_EQ(foreign.error, kErrorAccessDenied);
}

TEST_F(NamedObjectsTest, EventWakesAWaiterInAnotherProcess) {
  auto event = objects_->OpenEvent(L"Global\\Progress");
  ASSERT_NE(event.object, nullptr) << event.error;
  auto peer = Peer({"wait-event", "Global\\Progress", "10000"});
  // The 50 ms sleep lets the peer block in its wait, so Set is tested as a wakeup rather than as a
  // kept signal.
  ASSERT_EQ(peer->ReadLine(5000), "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(event.object->Set());
  EXPECT_EQ(peer->ReadLine(5000), "signalled");
  EXPECT_LT(MsSince(signalled), 2000);
  EXPECT_EQ(peer->Wait(5000), 0);
  // The waiter took the signal.
  EXPECT_EQ(event.object->Wait(0), kWaitTimeout);
}

// Two Sets with no waiter leave one signal. A peer with a 0 ms timeout takes it and exits 0; the
// next waits 100 ms and exits 1.
TEST_F(NamedObjectsTest, SignalWithNoWaiterIsKeptForTheNextWait) {
  auto event = objects_->OpenEvent(L"Global\\Progress");
  ASSERT_NE(event.object, nullptr);
  ASSERT_TRUE(event.object->Set());
  ASSERT_TRUE(event.object->Set());  // counts once
  auto first = Peer({"wait-event", "Progress", "0"});
  EXPECT_EQ(first->Wait(5000), 0);
  auto second = Peer({"wait-event", "Progress", "100"});
  EXPECT_EQ(second->Wait(5000), 1);
}

TEST_F(NamedObjectsTest, EachSignalReleasesOneWaiter) {
  auto event = objects_->OpenEvent(L"Global\\Progress");
  ASSERT_NE(event.object, nullptr);
  auto a = Peer({"wait-event", "Progress", "10000"});
  auto b = Peer({"wait-event", "Progress", "10000"});
  ASSERT_EQ(a->ReadLine(5000), "waiting");
  ASSERT_EQ(b->ReadLine(5000), "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(event.object->Set());
  std::optional<int> a_done = a->Wait(1000);
  // If a was released, b gets only 300 ms to show it is still blocked; otherwise b gets 1000 ms to
  // be the one released.
  std::optional<int> b_done = b->Wait(a_done ? 300 : 1000);
  // Exactly one peer exited after one Set.
  EXPECT_NE(a_done.has_value(), b_done.has_value());
  ASSERT_TRUE(event.object->Set());
  EXPECT_EQ(a->Wait(5000), 0);
  EXPECT_EQ(b->Wait(5000), 0);
}

TEST_F(NamedObjectsTest, EventWaitTimesOut) {
  auto event = objects_->OpenEvent(L"Progress");
  ASSERT_NE(event.object, nullptr);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(event.object->Wait(100), kWaitTimeout);
  EXPECT_GE(MsSince(start), 100);
}

TEST_F(NamedObjectsTest, MutexHeldByAnotherProcessTimesOut) {
  auto mutex = objects_->OpenMutex(L"Lock");
  ASSERT_NE(mutex.object, nullptr) << mutex.error;
  auto holder = Peer({"hold-mutex", "Lock", "1500"});
  ASSERT_EQ(holder->ReadLine(5000), "locked");
  Clock::time_point start = Clock::now();
  // The holder keeps the lock for 1500 ms, so a 300 ms attempt must time out, and a 5000 ms
  // attempt succeeds once it lets go.
  EXPECT_EQ(mutex.object->Lock(300), kWaitTimeout);
  EXPECT_GE(MsSince(start), 300);
  EXPECT_EQ(mutex.object->Lock(5000), kWaitObject0);
  EXPECT_EQ(holder->ReadLine(5000), "released");
  EXPECT_TRUE(mutex.object->Unlock());
  EXPECT_EQ(holder->Wait(5000), 0);
}

TEST_F(NamedObjectsTest, HolderThatDiesDoesNotWedgeTheMutex) {
  auto mutex = objects_->OpenMutex(L"Lock");
  ASSERT_NE(mutex.object, nullptr);
  auto holder = Peer({"die-holding-mutex", "Lock"});
  ASSERT_EQ(holder->ReadLine(5000), "locked");
  ASSERT_EQ(holder->Wait(5000), 0);
  // The holder exited while locked, so the first Lock reports abandonment instead of blocking.
  EXPECT_EQ(mutex.object->Lock(1000), kWaitAbandoned0);
  EXPECT_TRUE(mutex.object->Unlock());
  // Made consistent: from now on an ordinary lock, for others too.
  EXPECT_EQ(mutex.object->Lock(0), kWaitObject0);
  EXPECT_TRUE(mutex.object->Unlock());
  auto other = Peer({"lock-mutex", "Lock", "1000"});
  EXPECT_EQ(other->ReadLine(5000), "0");
}

// Two Lock(0) calls by one thread both succeed and need two Unlocks. Another thread can neither
// unlock it nor lock it through a second handle, and a third Unlock fails.
TEST_F(NamedObjectsTest, MutexIsRecursiveAndOwnedByAThread) {
  auto mutex = objects_->OpenMutex(L"Lock");
  ASSERT_NE(mutex.object, nullptr);
  ASSERT_EQ(mutex.object->Lock(0), kWaitObject0);
  ASSERT_EQ(mutex.object->Lock(0), kWaitObject0);
  auto second = objects_->OpenMutex(L"Lock");
  ASSERT_NE(second.object, nullptr);
  std::thread other([&] {
    EXPECT_FALSE(mutex.object->Unlock());
    EXPECT_EQ(second.object->Lock(50), kWaitTimeout);
  });
  other.join();
  EXPECT_TRUE(mutex.object->Unlock());
  EXPECT_TRUE(mutex.object->Unlock());
  EXPECT_FALSE(mutex.object->Unlock());
  std::thread later([&] {
    EXPECT_EQ(second.object->Lock(1000), kWaitObject0);
    EXPECT_TRUE(second.object->Unlock());
  });
  later.join();
}

// After UseRoot("b"), the same names open different objects. Region b starts zeroed, root a's Set
// does not wake a waiter in b, and holding mutex a does not block b.
TEST_F(NamedObjectsTest, TwoRootsNeverShareAnObject) {
  auto region_a = objects_->OpenSharedMemory(L"Global\\Region", 16);
  auto event_a = objects_->OpenEvent(L"Global\\Progress");
  auto mutex_a = objects_->OpenMutex(L"Lock");
  ASSERT_NE(region_a.object, nullptr);
  ASSERT_NE(event_a.object, nullptr);
  ASSERT_NE(mutex_a.object, nullptr);
  region_a.object->data()[0] = 'A';
  ASSERT_EQ(mutex_a.object->Lock(0), kWaitObject0);

  UseRoot("b");
  auto region_b = objects_->OpenSharedMemory(L"Global\\Region", 16);
  ASSERT_NE(region_b.object, nullptr);
  EXPECT_FALSE(region_b.existed);
  EXPECT_EQ(region_b.object->data()[0], 0);
  auto peer_b = Peer({"wait-event", "Global\\Progress", "300"});
  ASSERT_EQ(peer_b->ReadLine(5000), "waiting");
  ASSERT_TRUE(event_a.object->Set());
  EXPECT_EQ(peer_b->Wait(5000), 1);  // root a's signal is not root b's
  // With a 0 ms timeout the locker still reports the line expected for a taken lock, though
  // mutex_a is held.
  auto locker_b = Peer({"lock-mutex", "Lock", "0"});
  EXPECT_EQ(locker_b->ReadLine(5000), "0");
  EXPECT_TRUE(mutex_a.object->Unlock());
}

}  // namespace
}  // namespace korvex::posix
