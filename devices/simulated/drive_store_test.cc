/*
 * Exercises DriveStore on a fresh machine root per test: the fixture builds the store in SetUp,
 * Add appends one drive through Update, and LoadAll reads back through Load, expecting success.
 * The cases cover an empty root, attach-order sorting with volume folders, refused changes, name
 * and duplicate checks, unreadable state files, symlinked drive folders, unknown keys kept across
 * a rewrite, and updates from several threads serialised by the lock.
 */
#include "devices/simulated/drive_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/machine_root_test.h"

namespace korvex::simulated {
namespace {

namespace fs = std::filesystem;

class SimulatedDrivesTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // store_ is optional so it can be built only after the base SetUp has set root_.
    store_.emplace(root_);
  }

  static SimulatedDrive Drive(const std::wstring& serial, uint64_t order,
                              std::vector<SimulatedVolume> volumes = {}) {
    SimulatedDrive drive;
    drive.serial = serial;
    drive.product = L"Tapstone III";
    drive.attached = true;
    drive.attach_order = order;
    drive.volumes = std::move(volumes);
    return drive;
  }

  Win32Error Add(SimulatedDrive drive) {
    // The lambda captures `drive` by reference; this is sound because Update runs the change
    // before returning.
    return store_->Update([&](std::vector<SimulatedDrive>& drives) {
      drives.push_back(drive);
      return kErrorSuccess;
    });
  }

  std::vector<SimulatedDrive> LoadAll(
      std::vector<std::string>* problems = nullptr) {
    std::vector<SimulatedDrive> drives;
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a helper that returns a
    // value.
    EXPECT_EQ(store_->Load(&drives, problems), kErrorSuccess);
    return drives;
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path Devices() const { return root_ / "devices"; }

  std::optional<DriveStore> store_;
};

TEST_F(SimulatedDrivesTest, NoStoreIsNoDrive) {
  EXPECT_TRUE(LoadAll().empty());
}

TEST_F(SimulatedDrivesTest, KeepsDrivesInAttachOrderWithTheirVolumeFolders) {
  // Added in reverse order; Load sorts by attach_order, so A1 comes back first.
  ASSERT_EQ(Add(Drive(L"B2", 2, {{L'F', 0x0C, L"FAT32"}})), kErrorSuccess);
  ASSERT_EQ(Add(Drive(L"A1", 1, {{L'E', 0x07, L"NTFS"}})), kErrorSuccess);

  const std::vector<SimulatedDrive> drives = LoadAll();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0], Drive(L"A1", 1, {{L'E', 0x07, L"NTFS"}}));
  EXPECT_EQ(drives[1].serial, L"B2");
  EXPECT_TRUE(fs::is_directory(Devices() / "A1" / "E"));
  EXPECT_TRUE(fs::is_directory(Devices() / "B2" / "F"));
  EXPECT_TRUE(ReadFile(Devices() / "A1" / "drive.state")
                  .starts_with("format=1\nserial=A1\n"));
  // No temporary file is left beside the state.
  EXPECT_FALSE(fs::exists(Devices() / "A1" / "drive.state.tmp"));
}

TEST_F(SimulatedDrivesTest, RefusedChangeWritesNothing) {
  ASSERT_EQ(Add(Drive(L"A1", 1)), kErrorSuccess);
  const std::string before = ReadFile(Devices() / "A1" / "drive.state");
  EXPECT_EQ(store_->Update([](std::vector<SimulatedDrive>& drives) {
    drives[0].product = L"changed";
    return kErrorInvalidParameter;
  }),
            kErrorInvalidParameter);
  EXPECT_EQ(ReadFile(Devices() / "A1" / "drive.state"), before);
}

TEST_F(SimulatedDrivesTest, RefusesDuplicateSerialsAndUnsafeNames) {
  ASSERT_EQ(Add(Drive(L"A1", 1)), kErrorSuccess);
  // A serial already stored is refused even with a different attach order.
  EXPECT_EQ(Add(Drive(L"A1", 2)), kErrorAlreadyExists);
  EXPECT_EQ(Add(Drive(L"../x", 2)), kErrorInvalidName);
  EXPECT_EQ(Add(Drive(L"..", 2)), kErrorInvalidName);
  EXPECT_EQ(Add(Drive(L"a/b", 2)), kErrorInvalidName);
  EXPECT_EQ(Add(Drive(L"C3", 2, {{L'e', 0x07, L"NTFS"}})),
            kErrorInvalidParameter);
  EXPECT_EQ(LoadAll().size(), 1u);
  // "../x" would have named root_/x through devices/..; nothing may be created there.
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(SimulatedDrivesTest, UnreadableStateIsReportedAndNeverOverwritten) {
  ASSERT_EQ(Add(Drive(L"A1", 1)), kErrorSuccess);
  // The folder name matches the serial BAD, but the file cannot be parsed, so it is reported as
  // the one problem.
  fs::create_directories(Devices() / "BAD");
  std::ofstream(Devices() / "BAD" / "drive.state") << "garbage\n";

  std::vector<std::string> problems;
  const std::vector<SimulatedDrive> drives = LoadAll(&problems);
  ASSERT_EQ(drives.size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("BAD/drive.state"), std::string::npos);

  // Refused with kErrorInvalidData because an unreadable state file exists, and the garbage is
  // left byte for byte.
  EXPECT_EQ(Add(Drive(L"BAD", 3)), kErrorInvalidData);
  EXPECT_EQ(ReadFile(Devices() / "BAD" / "drive.state"), "garbage\n");
  EXPECT_EQ(LoadAll().size(), 1u);
}

TEST_F(SimulatedDrivesTest, LinksInThePlaceOfDriveFoldersAreIgnored) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "drive.state") << "format=1\nserial=LINK\n";
  fs::create_directories(Devices());
  // A symlink named like a drive folder, pointing at a folder with a readable state file, still
  // yields no drive.
  fs::create_directory_symlink(elsewhere, Devices() / "LINK");
  EXPECT_TRUE(LoadAll().empty());
}

TEST_F(SimulatedDrivesTest, KeepsKeysItDoesNotKnowAcrossChanges) {
  ASSERT_EQ(Add(Drive(L"A1", 1)), kErrorSuccess);
  const fs::path state = Devices() / "A1" / "drive.state";
  // Appends a key the store does not know; the later rewrite must carry it along.
  std::ofstream(state, std::ios::app) << "usage.record=00ff\n";
  ASSERT_EQ(store_->Update([](std::vector<SimulatedDrive>& drives) {
    drives[0].flags.mirror = true;
    return kErrorSuccess;
  }),
            kErrorSuccess);
  const std::string text = ReadFile(state);
  EXPECT_NE(text.find("flag.mirror=1\n"), std::string::npos);
  EXPECT_NE(text.find("usage.record=00ff\n"), std::string::npos);
}

TEST_F(SimulatedDrivesTest, ConcurrentChangesAreSerialised) {
  ASSERT_EQ(Add(Drive(L"A1", 1)), kErrorSuccess);
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      // A store of its own per thread: each change opens its own lock.
      DriveStore store(root_);
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(store.Update([](std::vector<SimulatedDrive>& drives) {
          drives[0].attach_order += 1;
          return kErrorSuccess;
        }),
                  kErrorSuccess);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One initial order plus 4 threads times 25 increments gives 101; any update lost to a race
  // would leave less.
  EXPECT_EQ(LoadAll()[0].attach_order, 1u + kThreads * kRounds);
}

}  // namespace
}  // namespace korvex::simulated
