// The bus backend's signals and watches on a private dbus-daemon: a served
// object announces, a client that called it or watches its name hears it,
// in order, and learns when the process serving it has gone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_bus.h"
#include "platform/posix/sdbus_command_bus.h"
#include "platform/testing/private_bus.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using News = CommandWatch::News;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

CommandEndpoint Endpoint(std::string bus_name) {
  return {.bus_name = std::move(bus_name),
          .object_path = "/com/korvex/Test",
          .interface_name = "com.korvex.ITest",
          .signal_names = {"Step"}};
}

CommandSignal Step(uint64_t n, std::wstring text = L"") {
  return {.member = "Step", .numbers = {n, n * 1000}, .text = std::move(text)};
}

// Answers every call by announcing what the test asks for.
class AnnouncingReceiver : public CommandReceiver {
 public:
  void OnCommand(std::wstring_view, int32_t) override {
    for (const CommandSignal& signal : on_command) {
      service.load()->Announce(signal);
    }
  }
  void OnBusLost() override {}

  std::atomic<CommandService*> service{nullptr};
  std::vector<CommandSignal> on_command;
};

class CommandBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-bus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "services");
    std::string why_not;
    bus_ = testing::PrivateBus::Start(root_.string(),
                                      (root_ / "services").string(), &why_not);
    ASSERT_NE(bus_, nullptr) << why_not;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override {
    bus_.reset();
    fs::remove_all(root_);
  }

  std::unique_ptr<CommandService> Serve(const std::string& name,
                                        AnnouncingReceiver& receiver) {
    std::unique_ptr<CommandService> service;
    EXPECT_EQ(bus_api_->Serve(Endpoint(name), receiver, &service),
              kErrorSuccess);
    receiver.service = service.get();
    return service;
  }

  std::unique_ptr<CommandWatch> Watch(const std::string& name) {
    std::unique_ptr<CommandWatch> watch;
    EXPECT_EQ(bus_api_->Watch(Endpoint(name), &watch), kErrorSuccess);
    return watch;
  }

  // The signals heard until nothing comes for 200 ms or the server goes,
  // which ends the list as an empty signal.
  static std::vector<CommandSignal> Hear(CommandWatch& watch) {
    std::vector<CommandSignal> heard;
    for (;;) {
      CommandSignal signal;
      const News news = watch.Wait(200, &signal);
      if (news == News::kNothing) return heard;
      if (news == News::kServerGone) {
        heard.push_back({});
        return heard;
      }
      heard.push_back(signal);
    }
  }

  fs::path root_;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<CommandBus> bus_api_ = posix::NewSystemCommandBus();
};

// What the service announced while answering comes in order, texts
// intact; what it announced just before it went comes before the news
// that it went.
TEST_F(CommandBusTest, CallerHearsTheSignalsThenTheDeparture) {
  AnnouncingReceiver receiver;
  receiver.on_command = {Step(1), Step(2, L"E: SER\u00e9\U0001F600\n")};
  std::unique_ptr<CommandService> service = Serve("com.korvex.Test", receiver);
  std::unique_ptr<CommandWatch> watch = Watch("com.korvex.Test");
  ASSERT_NE(watch, nullptr);
  ASSERT_EQ(watch->Call(L"go", 2, 5000, nullptr), kErrorSuccess);
  EXPECT_EQ(Hear(*watch), receiver.on_command);

  service->Announce(Step(3));
  service->Announce(Step(4));
  const auto gone = steady_clock::now();
  service.reset();
  EXPECT_EQ(Hear(*watch),
            (std::vector<CommandSignal>{Step(3), Step(4), CommandSignal{}}));
  EXPECT_LT(steady_clock::now() - gone, milliseconds(500));
}

// Anyone may send a signal on the same path and interface; only the
// served name's process is heard.
TEST_F(CommandBusTest, SignalsOfAnotherConnectionAreNotHeard) {
  AnnouncingReceiver receiver;
  std::unique_ptr<CommandService> service = Serve("com.korvex.Test", receiver);
  AnnouncingReceiver impostor_receiver;
  std::unique_ptr<CommandService> impostor =
      Serve("com.korvex.Impostor", impostor_receiver);
  std::unique_ptr<CommandWatch> watch = Watch("com.korvex.Test");
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->WatchOwner());
  impostor->Announce(Step(66));
  service->Announce(Step(1));
  EXPECT_EQ(Hear(*watch), std::vector<CommandSignal>{Step(1)});
  // The impostor leaving is no news either.
  impostor.reset();
  EXPECT_EQ(Hear(*watch), std::vector<CommandSignal>{});
}

// A watch follows the owner of the name: none before the service serves,
// its process afterwards, and that process only.
TEST_F(CommandBusTest, WatchOwnerFollowsTheProcessServingTheName) {
  std::unique_ptr<CommandWatch> watch = Watch("com.korvex.Test");
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->WatchOwner());
  // Nobody is watched yet, so an owner's leaving is no news.
  AnnouncingReceiver first_receiver;
  Serve("com.korvex.Test", first_receiver).reset();

  AnnouncingReceiver receiver;
  std::unique_ptr<CommandService> service = Serve("com.korvex.Test", receiver);
  service->Announce(Step(1));
  EXPECT_EQ(Hear(*watch), std::vector<CommandSignal>{Step(1)});
  ASSERT_TRUE(watch->WatchOwner());
  service.reset();
  EXPECT_EQ(Hear(*watch), std::vector<CommandSignal>{CommandSignal{}});
}

// A waiting client wakes the moment a signal or the departure arrives, not
// when its wait runs out.
TEST_F(CommandBusTest, WaitEndsWhenTheNewsArrives) {
  AnnouncingReceiver receiver;
  std::unique_ptr<CommandService> service = Serve("com.korvex.Test", receiver);
  std::unique_ptr<CommandWatch> watch = Watch("com.korvex.Test");
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->WatchOwner());
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "departure" : "signal");
    std::thread service_thread([&] {
      std::this_thread::sleep_for(milliseconds(50));
      if (leave) {
        service.reset();
      } else {
        service->Announce(Step(1));
      }
    });
    const auto start = steady_clock::now();
    CommandSignal signal;
    const News news = watch->Wait(10000, &signal);
    const auto took = steady_clock::now() - start;
    service_thread.join();
    EXPECT_EQ(news, leave ? News::kServerGone : News::kSignal);
    EXPECT_LT(took, milliseconds(1000));
  }
}

}  // namespace
}  // namespace korvex
