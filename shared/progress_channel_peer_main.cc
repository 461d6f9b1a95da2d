// A reader in another process for the progress-channel tests: it waits for
// a channel's signal and prints the record it then reads, one field a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/named_objects.h"
#include "platform/text.h"
#include "shared/progress_channel.h"

namespace korvex {
namespace {

// Help text: printed to stdout for --help and to stderr, with exit code 2, on any other misuse.
constexpr char kUsage[] =
    "usage: progress_channel_peer (progress|status) MS\n"
    "Waits at most MS ms for the channel's signal in the root in\n"
    "KORVEX_ROOT, then prints its record. Exits 1 when no signal came.\n";

// Exit codes: 0 after printing a record, 1 when no signal arrives within MS, 2 for bad arguments,
// 3 when the signal came but Read failed.
int Run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // atol yields 0 for a non-numeric MS, so such an argument becomes a zero wait rather than an
  // error.
  uint32_t timeout_ms = static_cast<uint32_t>(std::atol(argv[2]));
  std::unique_ptr<NamedObjects> objects = NewHostNamedObjects();
  if (std::strcmp(argv[1], "progress") == 0) {
    CopyProgressChannel channel(*objects);
    // The channel already exists when "waiting" goes out. The flush keeps the line from sitting in
    // the buffer, so a parent reading lines knows it may publish now.
    std::printf("waiting\n");
    std::fflush(stdout);
    if (!channel.WaitForSignal(timeout_ms)) return 1;
    ProgressRecord record{};
    if (!channel.Read(&record)) return 3;
    // The cast matches %llu whatever type uint64_t is on the platform.
    std::printf("done=%u\nfilesCopied=%u\nbytesDone=%llu\n", record.done,
                record.filesCopied,
                static_cast<unsigned long long>(record.bytesDone));
    // Both texts are read up to their first zero and printed as UTF-8.
    std::printf("folderName=%s\nfileName=%s\n",
                EncodeUtf8(RecordText(record.folderName)).c_str(),
                EncodeUtf8(RecordText(record.fileName)).c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "status") == 0) {
    StatusChannel channel(*objects);
    std::printf("waiting\n");
    std::fflush(stdout);
    if (!channel.WaitForSignal(timeout_ms)) return 1;
    StatusRecord record{};
    if (!channel.Read(&record)) return 3;
    std::printf("status=%u\ntext=%s\n", record.status,
                EncodeUtf8(RecordText(record.text)).c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) { return korvex::Run(argc, argv); }
