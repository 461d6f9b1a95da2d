/*
 * Handles the file-system chores around the benchmark's timed runs. These are making and removing
 * a private work folder, small helpers that create, remove, read and write paths and report a
 * failure as text naming the path, and a disk flush run as a child process. The filesystem calls
 * use their std::error_code overloads, so failures come back as false with *error set rather than
 * as exceptions. DiskFlush keeps a works_ flag so that a failing sync is logged once and then
 * skipped.
 */
#include "bench/work_folder.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "bench/child_run.h"
#include "platform/text.h"

namespace korvex::bench {

namespace fs = std::filesystem;

bool MakeWorkFolder(const std::string& base_folder, ProcessId pid,
                    WorkFolder* work, std::string* error) {
  std::error_code code;
  // An empty base means the system's temporary folder; if that lookup fails, code stays set,
  // create_directories is skipped and the error below reports it.
  fs::path base = base_folder.empty() ? fs::temp_directory_path(code)
                                      : fs::path(base_folder);
  if (!code) fs::create_directories(base, code);
  if (code) {
    *error = "cannot use " + base.string() + ": " + code.message();
    return false;
  }
  // Names start with the process id; when one is taken, -1, -2 and so on are tried, up to -999.
  // create_directory returns false with no error for an existing name, which moves on to the next
  // candidate.
  const std::string stem = "korvex-bench-" + std::to_string(pid);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate =
        base / (attempt == 0 ? stem : stem + "-" + std::to_string(attempt));
    if (fs::create_directory(candidate, code)) {
      work->root = candidate;
      fs::create_directories(work->root / "out", code);
      if (!code) fs::create_directories(work->Data(), code);
      if (code) {
        *error = "cannot prepare " + candidate.string() + ": " + code.message();
        return false;
      }
      return true;
    }
    // A real error, as opposed to the name being taken, ends the search at once.
    if (code) {
      *error =
          "cannot create a folder in " + base.string() + ": " + code.message();
      return false;
    }
  }
  *error = "no free folder name in " + base.string();
  return false;
}

void RemoveWorkFolder(const WorkFolder& work, std::ostream& log) {
  std::error_code code;
  fs::remove_all(work.root, code);
  if (code) {
    log << "korvex-bench: cannot remove " << work.root.string() << ": "
        << code.message() << "\n";
  }
}

// Everything up to and including the last slash or backslash of the program path; empty when the
// path has no separator.
std::wstring ProgramFolder(Processes& processes) {
  std::wstring self = processes.ProgramPath();
  size_t slash = self.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : self.substr(0, slash + 1);
}

bool RemoveTree(const fs::path& path, std::string* error) {
  std::error_code code;
  fs::remove_all(path, code);
  if (code) {
    *error = "cannot remove " + path.string() + ": " + code.message();
    return false;
  }
  return true;
}

bool MakeFolder(const fs::path& path, std::string* error) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code) {
    *error = "cannot create " + path.string() + ": " + code.message();
    return false;
  }
  return true;
}

bool WriteWhole(const fs::path& path, const std::string& bytes,
                std::string* error) {
  if (!MakeFolder(path.parent_path(), error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // Closing first flushes the stream, so a write error that shows up only on flush still sets the
  // failure checked here.
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

std::wstring Wide(const fs::path& path) { return DecodeUtf8(path.string()); }

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, which is how an unreadable file reads as
  // empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FirstLine(const std::string& text) {
  size_t start = text.find_first_not_of("\r\n \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_first_of("\r\n", start);
  // Leading blank lines and whitespace are skipped, and the line ends at the next CR or LF; e.g.
  // "\n  ok\r\nmore" gives "ok", while trailing spaces are kept.
  return text.substr(start, end == std::string::npos ? end : end - start);
}

// After one failure works_ stays false, so later calls return -1 at once without running sync or
// logging again.
double DiskFlush::Run() {
  if (!works_) return -1;
  ChildResult result = RunChild(
      processes_, {.program = L"sync",
                   .parameters = L"-f " + PathArgument(folder_.string())});
  if (!result.succeeded()) {
    works_ = false;
    log_ << "note: sync " << result.Failure()
         << "; runs may start with data of earlier runs still unwritten\n";
    return -1;
  }
  return result.seconds;
}

}  // namespace korvex::bench
