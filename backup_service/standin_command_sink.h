// A job controller that only shows what reaches it: each command text as
// a debug line "command: <text>". The program runs with it until the job
// controller takes its place.
#ifndef KORVEX_BACKUP_SERVICE_STANDIN_COMMAND_SINK_H_
#define KORVEX_BACKUP_SERVICE_STANDIN_COMMAND_SINK_H_

#include "backup_service/command_sink.h"
#include "platform/debug_output.h"

namespace korvex {

class StandInCommandSink final : public CommandSink {
 public:
  explicit StandInCommandSink(DebugOutput& debug) : debug_(debug) {}

  Win32Error Start() override { return kErrorSuccess; }
  void Stop() override {}
  void Dispatch(std::wstring_view command) override;
  Event& StopEvent() override { return stop_event_; }

 private:
  DebugOutput& debug_;
  Event stop_event_{Event::ResetMode::kManual};
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_STANDIN_COMMAND_SINK_H_
