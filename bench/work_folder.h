// The benchmark's work folder and what every scenario does around its
// timed runs: making and removing the folder, finding the suite's programs
// beside this one, reading what a child wrote, and pushing everything
// written so far to the disk before a run.
#ifndef KORVEX_BENCH_WORK_FOLDER_H_
#define KORVEX_BENCH_WORK_FOLDER_H_

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/process.h"

namespace korvex::bench {

// Where the contenders work: data/<set> (the sources), dst/<contender>/
// (the copies), out/ (program outputs) and what a contender keeps of its
// own (a machine root, unison's archives).
struct WorkFolder {
  std::filesystem::path root;
  std::filesystem::path Data() const { return root / "data"; }
  std::filesystem::path Source(const std::string& set) const {
    return Data() / set;
  }
  std::filesystem::path Destination(const std::string& contender) const {
    return root / "dst" / contender;
  }
  // Standard output and standard error of the contender's last run.
  std::filesystem::path Output(const std::string& contender) const {
    return root / "out" / (contender + ".out");
  }
  std::filesystem::path Errors(const std::string& contender) const {
    return root / "out" / (contender + ".err");
  }
};

// Makes a folder of its own inside `base` (empty: the system's temporary
// folder), never one that holds something already, since at the end the
// whole of it goes; with its out/ and data/ folders. False with *error set
// when that cannot be done.
bool MakeWorkFolder(const std::string& base, ProcessId pid, WorkFolder* work,
                    std::string* error);
// Removes it, with a note on `log` when that fails.
void RemoveWorkFolder(const WorkFolder& work, std::ostream& log);

// The folder of this program, ending in a slash: where the suite's other
// programs are.
std::wstring ProgramFolder(Processes& processes);

// Small file-system steps of the set-up; false with *error set, naming the
// path, when one fails.
bool RemoveTree(const std::filesystem::path& path, std::string* error);
bool MakeFolder(const std::filesystem::path& path, std::string* error);
// Writes `bytes` as the whole file, making its folder first.
bool WriteWhole(const std::filesystem::path& path, const std::string& bytes,
                std::string* error);

// A path as the suite's programs take it.
std::wstring Wide(const std::filesystem::path& path);

// The whole of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
// The first line of `text` that is not blank, trimmed at its start.
std::string FirstLine(const std::string& text);

// `sync -f` over the work folder's file system before each run, so that no
// contender pays for what the one before it left unwritten.
class DiskFlush {
 public:
  // Notes go to `log`.
  DiskFlush(Processes& processes, std::filesystem::path folder,
            std::ostream& log)
      : processes_(processes), folder_(std::move(folder)), log_(log) {}
  // How long it took, or a negative time when it cannot be done (noted
  // once).
  double Run();

 private:
  Processes& processes_;
  std::filesystem::path folder_;
  std::ostream& log_;
  bool works_ = true;
};

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_WORK_FOLDER_H_
