#include "backup_service/pending_argument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/event.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(PendingArgumentTest, ReadsWhatWasStoredLastAndKeepsIt) {
  PendingArgument slot;
  EXPECT_EQ(slot.Read(), L"");
  EXPECT_TRUE(slot.Store(L"E:\\first"));
  EXPECT_TRUE(slot.Store(L"E:\\second"));
  EXPECT_EQ(slot.Read(), L"E:\\second");
  EXPECT_EQ(slot.Read(), L"E:\\second");
}

// Another thread holds ArgumentMutex for longer than a store or a read
// waits: the store is dropped and the read gets "-", each after about a
// second; once the mutex is free both work again.
TEST(PendingArgumentTest, GivesUpOnABusyMutexAfterASecond) {
  PendingArgument slot;
  ASSERT_TRUE(slot.Store(L"E:\\before"));
  Event held(Event::ResetMode::kManual);
  Event release(Event::ResetMode::kManual);
  std::thread holder([&] {
    ASSERT_TRUE(slot.mutex().Lock(1000));
    held.Set();
    release.Wait(10000);
    slot.mutex().Unlock();
  });
  ASSERT_TRUE(held.Wait(10000));

  auto start = steady_clock::now();
  EXPECT_FALSE(slot.Store(L"E:\\lost"));
  auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(900));
  EXPECT_LT(waited, milliseconds(5000));

  start = steady_clock::now();
  EXPECT_EQ(slot.Read(), L"-");
  waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(900));
  EXPECT_LT(waited, milliseconds(5000));

  release.Set();
  holder.join();
  EXPECT_EQ(slot.Read(), L"E:\\before");
  EXPECT_TRUE(slot.Store(L"E:\\after"));
  EXPECT_EQ(slot.Read(), L"E:\\after");
}

// A holder that lets go within the second does not lose the store.
TEST(PendingArgumentTest, WaitsForAShortHolder) {
  PendingArgument slot;
  Event held(Event::ResetMode::kManual);
  std::thread holder([&] {
    ASSERT_TRUE(slot.mutex().Lock(1000));
    held.Set();
    std::this_thread::sleep_for(milliseconds(200));
    slot.mutex().Unlock();
  });
  ASSERT_TRUE(held.Wait(10000));
  EXPECT_TRUE(slot.Store(L"E:\\kept"));
  holder.join();
  EXPECT_EQ(slot.Read(), L"E:\\kept");
}

}  // namespace
}  // namespace korvex
