/*
 * Tests the copy progress, status and sync prompt channels, first on FakeNamedObjects and then on
 * the host's named objects with peers in other processes. With the fake, the tests inspect region
 * bytes, event set counts and mutex state directly. Le32 and TextAt read the integers and UTF-16
 * text at fixed region offsets, so the checks see the bytes a foreign reader sees, not the
 * structs. Each host test sets its own KORVEX_ROOT before NewHostNamedObjects and removes that
 * root's objects in TearDown, so no two tests share objects.
 */
#include "shared/progress_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fake_named_objects.h"
#include "platform/testing/peer_process.h"
#include "platform/text.h"

namespace korvex {
namespace {

using ::korvex::testing::FakeNamedObjects;
using ::korvex::testing::PeerProcess;
using Clock = std::chrono::steady_clock;

// Names under which the fake keeps the copy progress channel's region, event and lock.
constexpr wchar_t kProgressRegion[] = L"ZUV_IPC_FILE_PROGRESS";
constexpr wchar_t kProgressEvent[] = L"ZUV_IPC_EVENT_PROGRESS";
constexpr wchar_t kProgressMutex[] = L"ZUV_IPC_COM_MUTEX";

// Native order, which the records header pins to little-endian; offset + 4 must not exceed
// bytes.size().
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The UTF-16 text at offset, up to its terminator or max_units.
std::wstring TextAt(const std::vector<uint8_t>& bytes, size_t offset,
                    size_t max_units) {
  // Collects raw little-endian byte pairs; a zero pair ends the text, so max_units only bounds a
  // field with no terminator. The caller must keep offset + 2 * max_units within bytes.
  std::string units;
  for (size_t i = 0; i < max_units; ++i) {
    size_t at = offset + 2 * i;
    if (bytes[at] == 0 && bytes[at + 1] == 0) break;
    units.append(reinterpret_cast<const char*>(&bytes[at]), 2);
  }
  return DecodeUtf16Le(units);
}

// done always starts at 0 and the header stays zero; tests that need done = 1 set it afterwards.
ProgressRecord MakeRecord(uint32_t files, uint64_t bytes,
                          std::wstring_view folder, std::wstring_view file) {
  ProgressRecord record{};
  record.done = 0;
  record.filesCopied = files;
  record.bytesDone = bytes;
  SetRecordText(record.folderName, folder);
  SetRecordText(record.fileName, file);
  return record;
}

// A 5-unit field holds at most 4 units and a terminator. The 0xFF fill shows that every unit past
// the text is zeroed, not only the first. "abc" plus a pair needs 5 units and leaves no room for
// the terminator, so the pair goes. "ab" plus a pair fills exactly 4 units.
TEST(RecordTextTest, CutsWholeCharactersAndZeroesTheRest) {
  char16_t field[5];
  std::memset(field, 0xFF, sizeof field);
  SetRecordText(field, L"ab");
  EXPECT_EQ(RecordText(field), L"ab");
  EXPECT_EQ(field[2], 0);
  EXPECT_EQ(field[4], 0);
  SetRecordText(field, L"abcdef");
  EXPECT_EQ(RecordText(field), L"abcd");
  // A character outside the BMP takes two units and is never split.
  SetRecordText(field, L"abc\U0001F600");
  EXPECT_EQ(RecordText(field), L"abc");
  SetRecordText(field, L"ab\U0001F600");
  EXPECT_EQ(RecordText(field), L"ab\U0001F600");
}

class CopyProgressChannelTest : public ::testing::Test {
 protected:
  FakeNamedObjects objects_;
};

// 0x123456789A splits into the low word 0x3456789A at offset 16 and the high word 0x12 at 20. The
// 0xEE header never reaches the region, because bytes 0 to 7 keep 1 to 8. The lock must be free
// again afterwards, and it was taken with a 1000 ms timeout.
TEST_F(CopyProgressChannelTest, PublishWritesTheFieldsAndSignals) {
  CopyProgressChannel channel(objects_);
  ASSERT_NE(channel.view(), nullptr);
  std::vector<uint8_t> before = objects_.RegionBytes(kProgressRegion);
  // The region is 1060 bytes, four fewer than sizeof(ProgressRecord), because it has room for only
  // 258 units of fileName.
  ASSERT_EQ(before.size(), 1060u);
  // Whatever the first eight bytes hold, the channel leaves them alone.
  objects_.WriteRegion(kProgressRegion, 0, {1, 2, 3, 4, 5, 6, 7, 8});

  ProgressRecord record =
      MakeRecord(42, 0x123456789AULL, L"C:\\Data", L"report.doc");
  record.done = 1;
  std::memset(record.header, 0xEE, sizeof record.header);
  EXPECT_TRUE(channel.Publish(record));

  std::vector<uint8_t> region = objects_.RegionBytes(kProgressRegion);
  EXPECT_EQ(std::vector<uint8_t>(region.begin(), region.begin() + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Le32(region, 8), 1u);
  EXPECT_EQ(Le32(region, 12), 42u);
  EXPECT_EQ(Le32(region, 16), 0x3456789Au);
  EXPECT_EQ(Le32(region, 20), 0x12u);
  EXPECT_EQ(TextAt(region, 24, 260), L"C:\\Data");
  EXPECT_EQ(TextAt(region, 544, 258), L"report.doc");
  EXPECT_EQ(objects_.SetCount(kProgressEvent), 1);
  EXPECT_FALSE(objects_.MutexHeld(kProgressMutex));
  EXPECT_EQ(objects_.LastLockTimeout(kProgressMutex), 1000u);
}

// 257 characters fit, with the terminator at 544 + 2 * 257 = 1058. 259 are cut to 257. 256 plus a
// surrogate pair would need 258 units and leave no terminator, so the pair is dropped. A
// 259-character folderName, the most its 260 units hold, shows that cutting fileName never
// disturbs the field before it.
TEST_F(CopyProgressChannelTest, FileNameIsCutToWhatTheRegionHolds) {
  struct Case {
    std::wstring name;
    std::wstring in_region;
  };
  const std::wstring a257(257, L'a');
  const Case cases[] = {
      {L"", L""},
      {a257, a257},  // fits exactly: the terminator is bytes 1058-1059
      {std::wstring(259, L'b'), std::wstring(257, L'b')},
      {std::wstring(256, L'c') + L"\U0001F600", std::wstring(256, L'c')},
  };
  CopyProgressChannel channel(objects_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    ASSERT_TRUE(
        channel.Publish(MakeRecord(1, 1, std::wstring(259, L'f'), c.name)));
    std::vector<uint8_t> region = objects_.RegionBytes(kProgressRegion);
    ASSERT_EQ(region.size(), 1060u);
    EXPECT_EQ(TextAt(region, 544, 258), c.in_region);
    size_t terminator = 544 + 2 * c.in_region.size();
    EXPECT_EQ(region[terminator], 0);
    EXPECT_EQ(region[terminator + 1], 0);
    EXPECT_EQ(TextAt(region, 24, 260), std::wstring(259, L'f'));

    ProgressRecord read{};
    // Read must return the same cut text that the region holds.
    ASSERT_TRUE(channel.Read(&read));
    EXPECT_EQ(RecordText(read.fileName), c.in_region);
  }
}

// The header filled with 0x5A is still intact after Read, so Read does not fill the record's first
// eight bytes. The second, shorter texts must replace the longer first ones completely.
TEST_F(CopyProgressChannelTest, ReaderGetsTheFieldsOfTheLastPublication) {
  CopyProgressChannel writer(objects_);
  CopyProgressChannel reader(objects_);
  ASSERT_TRUE(writer.Publish(MakeRecord(7, 5000000000ULL, L"C:\\Users\\ann",
                                        L"a-long-file-name.txt")));
  // Texts are copied up to their terminators only; the reader stops there.
  ASSERT_TRUE(writer.Publish(MakeRecord(8, 5000000001ULL, L"D:", L"b.txt")));
  // A zero timeout only tests whether the signal is already set.
  ASSERT_TRUE(reader.WaitForSignal(0));
  ProgressRecord record{};
  std::memset(record.header, 0x5A, sizeof record.header);
  ASSERT_TRUE(reader.Read(&record));
  EXPECT_EQ(record.header[0], 0x5A);
  EXPECT_EQ(record.done, 0u);
  EXPECT_EQ(record.filesCopied, 8u);
  EXPECT_EQ(record.bytesDone, 5000000001ULL);
  EXPECT_EQ(RecordText(record.folderName), L"D:");
  EXPECT_EQ(RecordText(record.fileName), L"b.txt");
  // Two signals before the wait count as one.
  EXPECT_FALSE(reader.WaitForSignal(0));
}

// While the lock is busy, Publish returns false and leaves the region and the event untouched.
// Read needs the same lock, so it fails too.
TEST_F(CopyProgressChannelTest, BusyLockDropsThePublication) {
  CopyProgressChannel channel(objects_);
  std::vector<uint8_t> before = objects_.RegionBytes(kProgressRegion);
  objects_.SetMutexBusy(kProgressMutex, true);
  EXPECT_FALSE(channel.Publish(MakeRecord(1, 2, L"C:\\x", L"y")));
  EXPECT_EQ(objects_.RegionBytes(kProgressRegion), before);
  EXPECT_EQ(objects_.SetCount(kProgressEvent), 0);
  ProgressRecord record{};
  EXPECT_FALSE(channel.Read(&record));

  // A holder that died leaves the lock to the next writer.
  objects_.SetMutexBusy(kProgressMutex, false);
  // The fake reports the lock as abandoned; Publish must take it, write, signal and release it.
  objects_.SetMutexAbandoned(kProgressMutex);
  EXPECT_TRUE(channel.Publish(MakeRecord(1, 2, L"C:\\x", L"y")));
  EXPECT_EQ(objects_.SetCount(kProgressEvent), 1);
  EXPECT_FALSE(objects_.MutexHeld(kProgressMutex));
}

TEST_F(CopyProgressChannelTest, MissingObjectsSkipTheWrite) {
  struct Case {
    const wchar_t* failing;
    bool written;
  };
  // Without a region or a lock nothing is written; without an event the
  // record is written but the publication reports the failed signal.
  const Case cases[] = {
      {kProgressRegion, false},
      {kProgressMutex, false},
      {kProgressEvent, true},
  };
  // A fresh fake for each case, with only the named object failing to open. Only a failed region
  // leaves view() null.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failing);
    FakeNamedObjects objects;
    objects.FailOpen(c.failing, kErrorAccessDenied);
    CopyProgressChannel channel(objects);
    EXPECT_EQ(channel.view() == nullptr, c.failing == kProgressRegion);
    EXPECT_FALSE(channel.Publish(MakeRecord(3, 4, L"C:\\x", L"y")));
    std::vector<uint8_t> region = objects.RegionBytes(kProgressRegion);
    // A failed region may leave no bytes to inspect.
    if (!region.empty()) {
      // filesCopied at offset 12 is 3 only if the record reached the region.
      EXPECT_EQ(Le32(region, 12) == 3, c.written);
    }
    EXPECT_EQ(objects.SetCount(kProgressEvent), 0);
  }
}

// The second channel opens the region the first one filled, after the first is destroyed; opening
// must not reset its content.
TEST_F(CopyProgressChannelTest, ExistingRegionKeepsItsContent) {
  {
    CopyProgressChannel first(objects_);
    ASSERT_TRUE(first.Publish(MakeRecord(9, 9, L"C:\\kept", L"kept.txt")));
  }
  CopyProgressChannel second(objects_);
  ProgressRecord record{};
  ASSERT_TRUE(second.Read(&record));
  EXPECT_EQ(record.filesCopied, 9u);
  EXPECT_EQ(RecordText(record.folderName), L"C:\\kept");
}

// Bytes 1 to 7 are preset to 9 so that the checks show only the status byte and the text get
// written.
TEST(StatusChannelTest, WritesInPlaceAndSignals) {
  FakeNamedObjects objects;
  StatusChannel channel(objects);
  objects.WriteRegion(L"GUA_IPC_FILE", 1, {9, 9, 9, 9, 9, 9, 9});
  ASSERT_TRUE(channel.Write(kStatusRunning, L"E: 1234567890"));
  std::vector<uint8_t> region = objects.RegionBytes(L"GUA_IPC_FILE");
  ASSERT_EQ(region.size(), 1024u);
  EXPECT_EQ(region[0], kStatusRunning);
  EXPECT_EQ(region[1], 9);  // bytes 1 to 7 are not written
  EXPECT_EQ(region[7], 9);
  EXPECT_EQ(TextAt(region, 8, 508), L"E: 1234567890");
  EXPECT_EQ(objects.SetCount(L"GUA_IPC_COM"), 1);

  // A list longer than the record holds is cut to 507 characters.
  ASSERT_TRUE(channel.Write(kStatusFailed, std::wstring(600, L'x')));
  region = objects.RegionBytes(L"GUA_IPC_FILE");
  EXPECT_EQ(region[0], kStatusFailed);
  // 507 characters and a terminator fill all 508 units, ending at byte 8 + 2 * 508 = 1024.
  EXPECT_EQ(TextAt(region, 8, 508), std::wstring(507, L'x'));
  // The terminator lies in the record's last two bytes, 8 + 2 * 507 = 1022 and 1023.
  EXPECT_EQ(region[1022], 0);
  EXPECT_EQ(region[1023], 0);

  StatusRecord record{};
  ASSERT_TRUE(channel.Read(&record));
  EXPECT_EQ(record.status, kStatusFailed);
  EXPECT_EQ(RecordText(record.text), std::wstring(507, L'x'));
}

TEST(StatusChannelTest, MissingRegionSkipsTheWriteAndTheSignal) {
  FakeNamedObjects objects;
  objects.FailOpen(L"Global\\GUA_IPC_FILE", kErrorNotEnoughMemory);
  StatusChannel channel(objects);
  EXPECT_EQ(channel.view(), nullptr);
  EXPECT_FALSE(channel.Write(kStatusSucceeded, L""));
  EXPECT_EQ(objects.SetCount(L"GUA_IPC_COM"), 0);
  StatusRecord record{};
  EXPECT_FALSE(channel.Read(&record));
}

// The whole 1776-byte struct is copied both ways: tail[1229] is at offset 546 + 1229 = 1775, the
// last byte of the region.
TEST(SyncPromptChannelTest, CopiesTheWholeRecord) {
  FakeNamedObjects objects;
  SyncPromptChannel channel(objects);
  PromptRecord record{};
  SetRecordText(record.folderPath, L"E:\\Sync\\Photos");
  record.tail[1229] = 0x77;  // the last byte of the record
  ASSERT_TRUE(channel.Publish(record));
  std::vector<uint8_t> region = objects.RegionBytes(L"KorSync_IPC_FILE");
  ASSERT_EQ(region.size(), 1776u);
  EXPECT_EQ(std::memcmp(region.data(), &record, sizeof record), 0);
  // folderPath starts at offset 44 and has 251 units.
  EXPECT_EQ(TextAt(region, 44, 251), L"E:\\Sync\\Photos");
  EXPECT_EQ(objects.SetCount(L"KorSync_IPC_COM"), 1);
  PromptRecord read{};
  ASSERT_TRUE(channel.Read(&read));
  EXPECT_EQ(std::memcmp(&read, &record, sizeof record), 0);
}

// The channels on the host's named objects, with peers in other processes.
class HostChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and counter give every test its own root, even for repeated tests in one process or
    // binaries running side by side.
    static std::atomic<int> counter{0};
    std::string root = "/tmp/korvex-channel-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    setenv("KORVEX_ROOT", root.c_str(), 1);
    objects_ = NewHostNamedObjects();
  }
  void TearDown() override {
    // This runs while KORVEX_ROOT still names the test's root.
    RemoveHostNamedObjectsOfRoot();
    unsetenv("KORVEX_ROOT");
  }

  // EXPECT_NE is used because ASSERT_* cannot appear in a function that returns a value; callers
  // dereference the result anyway.
  static std::unique_ptr<PeerProcess> Peer(
      const std::string& program, const std::vector<std::string>& args) {
    auto peer =
        PeerProcess::Start(std::string(KORVEX_BIN_DIR) + "/" + program, args);
    EXPECT_NE(peer, nullptr);
    return peer;
  }

  std::unique_ptr<NamedObjects> objects_;
};

TEST_F(HostChannelTest, ReaderInAnotherProcessSeesThePublishedRecord) {
  CopyProgressChannel channel(*objects_);
  auto reader = Peer("progress_channel_peer", {"progress", "10000"});
  ASSERT_EQ(reader->ReadLine(5000), "waiting");
  // Gives the peer time to enter its wait after announcing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ProgressRecord record =
      MakeRecord(1234, 0x100000005ULL, L"C:\\Users\\ann\\Documents",
                 std::wstring(257, L'z'));
  record.done = 1;
  ASSERT_TRUE(channel.Publish(record));
  EXPECT_EQ(reader->ReadLine(5000), "done=1");
  EXPECT_EQ(reader->ReadLine(5000), "filesCopied=1234");
  // 0x100000005 is 4294967301; a nonzero high word shows both halves cross the process boundary.
  EXPECT_EQ(reader->ReadLine(5000), "bytesDone=4294967301");
  EXPECT_EQ(reader->ReadLine(5000), "folderName=C:\\Users\\ann\\Documents");
  EXPECT_EQ(reader->ReadLine(5000), "fileName=" + std::string(257, 'z'));
  EXPECT_EQ(reader->Wait(5000), 0);
}

// The signal is set before any reader exists, yet a reader waiting 0 ms still receives it, so the
// event stays set until a waiter takes it. The peer prints "status=0", which is kStatusSucceeded.
TEST_F(HostChannelTest, SignalWithNoReaderWaitsForTheNextOne) {
  StatusChannel channel(*objects_);
  ASSERT_TRUE(channel.Write(kStatusSucceeded, L"E: 42\n"));
  auto reader = Peer("progress_channel_peer", {"status", "0"});
  EXPECT_EQ(reader->ReadLine(5000), "waiting");
  EXPECT_EQ(reader->ReadLine(5000), "status=0");
  EXPECT_EQ(reader->ReadLine(5000), "text=E: 42");
  EXPECT_EQ(reader->Wait(5000), 0);
}

TEST_F(HostChannelTest, PublisherDropsWhenAnotherProcessHoldsTheLock) {
  CopyProgressChannel channel(*objects_);
  ASSERT_TRUE(channel.Publish(MakeRecord(1, 1, L"C:\\before", L"a")));
  // Consumes the first signal so that the later check can show the dropped publication raised
  // none.
  ASSERT_TRUE(channel.WaitForSignal(0));
  auto holder =
      Peer("named_object_peer", {"hold-mutex", "ZUV_IPC_COM_MUTEX", "2500"});
  ASSERT_EQ(holder->ReadLine(5000), "locked");

  Clock::time_point start = Clock::now();
  EXPECT_FALSE(channel.Publish(MakeRecord(2, 2, L"C:\\dropped", L"b")));
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  EXPECT_FALSE(channel.WaitForSignal(0));

  EXPECT_EQ(holder->ReadLine(5000), "released");
  ProgressRecord record{};
  // After the release the region still holds the first record.
  ASSERT_TRUE(channel.Read(&record));
  EXPECT_EQ(record.filesCopied, 1u);
  EXPECT_EQ(RecordText(record.folderName), L"C:\\before");
}

TEST_F(HostChannelTest, HolderThatDiedDoesNotStopThePublisher) {
  CopyProgressChannel channel(*objects_);
  auto holder =
      Peer("named_object_peer", {"die-holding-mutex", "ZUV_IPC_COM_MUTEX"});
  ASSERT_EQ(holder->ReadLine(5000), "locked");
  // The peer has exited while still holding the lock.
  ASSERT_EQ(holder->Wait(5000), 0);
  EXPECT_TRUE(channel.Publish(MakeRecord(5, 5, L"C:\\after", L"c")));
  // The second Publish succeeds too, so the first one released the abandoned lock.
  EXPECT_TRUE(channel.Publish(MakeRecord(6, 6, L"C:\\after", L"d")));
  auto reader = Peer("progress_channel_peer", {"progress", "0"});
  EXPECT_EQ(reader->ReadLine(5000), "waiting");
  EXPECT_EQ(reader->ReadLine(5000), "done=0");
  EXPECT_EQ(reader->ReadLine(5000), "filesCopied=6");
}

// Two threads publish through one channel while a third reads. Every published field derives from
// n, so a record that mixes two publications shows as disagreeing fields.
TEST_F(HostChannelTest, WritersOnSeveralThreadsNeverMixRecords) {
  CopyProgressChannel writer(*objects_);
  CopyProgressChannel reader(*objects_);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread watcher([&] {
    while (!stop) {
      ProgressRecord record{};
      // Reads that fail are retried until stop.
      if (!reader.Read(&record)) continue;
      // Every record published below has these fields agree.
      std::wstring expected = std::to_wstring(record.filesCopied);
      if (record.bytesDone != record.filesCopied * 1000ULL ||
          (record.filesCopied != 0 &&
           (RecordText(record.folderName) != expected ||
            RecordText(record.fileName) != expected))) {
        mixed++;
      }
    }
  });
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t i = 1; i <= 300; ++i) {
        // Thread 0 publishes 1 to 300 and thread 1 publishes 101111 to 433300, so the two sets
        // never overlap.
        uint32_t n = t * 100000 + i * (t == 0 ? 1 : 1111);
        std::wstring text = std::to_wstring(n);
        EXPECT_TRUE(writer.Publish(MakeRecord(n, n * 1000ULL, text, text)));
      }
    });
  }
  for (std::thread& thread : writers) thread.join();
  stop = true;
  watcher.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace korvex
