// revira-standin: stands in for the outside system-protection program
// "Revira", which loads libReviraDLL.so by its plain name and calls its
// exports. Like that program it links nothing of the suite: it uses the
// host's loader directly (dlopen, dlsym by the exported names) and calls
// the members of ReviraFunction as the C++ ABI of Linux lays them out,
// with the object as the first argument. Copied as "Revira", it is what
// the library's process test counts.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protection_helper/revira_dll.h"

namespace {

// The text goes to stdout for --help and to stderr after any bad argument, before exit status 2.
constexpr char kUsage[] =
    "Usage: revira-standin [options] COMMAND [ARGUMENTS]\n"
    "\n"
    "Loads libReviraDLL.so by its plain name (from the library path, e.g.\n"
    "LD_LIBRARY_PATH=build/bin), looks up every export by its dynamic\n"
    "symbol and makes one call, as the outside program Revira would;\n"
    "prints the call and its result.\n"
    "\n"
    "Commands:\n"
    "  backup VALUE            ReviraBackupSysApp(VALUE): 0 posted, 1 not\n"
    "  tips VALUE              ReviraDisplayTips(VALUE): 1 OK and posted\n"
    "  running                 ReviraFunction::IsReviraRunning()\n"
    "  get ROOT KEY NAME [TYPE]\n"
    "                          ReviraFunction::GetRegValue; TYPE only says\n"
    "                          how to print the data (default: hex bytes)\n"
    "  set ROOT KEY NAME TYPE DATA\n"
    "                          ReviraFunction::SetRegValue\n"
    "\n"
    "VALUE is 0 to 65535, decimal or 0x hex. ROOT is HKLM, HKCU, HKCR (or\n"
    "their long names) or a number. NAME \"\" is the key's unnamed value.\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "REG_BINARY, REG_NONE or a number. DATA is text (REG_MULTI_SZ: strings\n"
    "separated by \\0), a number (REG_DWORD, REG_QWORD) or hex digits.\n"
    "\n"
    "Options:\n"
    "  --qt          become a Qt program first (own QApplication and loop);\n"
    "                the calls then come from a second thread\n"
    "  --repeat N    make the call N times in this process\n"
    "  --reload      unload and load the library again between calls\n"
    "  --size N      get: the buffer's size in bytes (default 4096)\n"
    "  --hold        after the calls, stay until a signal ends the program\n"
    "  --help        show this text\n"
    "\n"
    "Exit status: 0 when the calls were made, 1 when the library or an\n"
    "export is missing, 2 for bad arguments.\n";

// The exports, by the names an outside loader uses.
constexpr char kGetName[] =
    "_ZN14ReviraFunction11GetRegValueEP6HKEY__PKwS3_jPvj";
// These names are looked up exactly as written: if the library's member has another signature, its
// export has another name, and Load reports that export as missing.
constexpr char kSetName[] =
    "_ZN14ReviraFunction11SetRegValueEP6HKEY__PKwS3_jPKvj";
constexpr char kRunningName[] = "_ZN14ReviraFunction15IsReviraRunningEv";
// The assignment operator is looked up and called on every pass, though no command names it; Call
// checks that it returns its left operand.
constexpr char kAssignName[] = "_ZN14ReviraFunctionaSERKS_";

// A member function called through its symbol takes the object first.
using GetFunction = std::int32_t (*)(void*, HKEY, const wchar_t*,
                                     const wchar_t*, std::uint32_t, void*,
                                     std::uint32_t);
using SetFunction = std::int32_t (*)(void*, HKEY, const wchar_t*,
                                     const wchar_t*, std::uint32_t, const void*,
                                     std::uint32_t);
using RunningFunction = bool (*)(void*);
using AssignFunction = void* (*)(void*, const void*);
using RequestFunction = int (*)(std::uint16_t);

// Filled by Load and reset to all nulls by Unload; Call uses the pointers without checking them,
// so it runs only after Load returned true.
struct Exports {
  void* library = nullptr;
  GetFunction get = nullptr;
  SetFunction set = nullptr;
  RunningFunction running = nullptr;
  AssignFunction assign = nullptr;
  RequestFunction backup = nullptr;
  RequestFunction tips = nullptr;
};

// Stores the looked-up address in *function even when it is null, and names the missing symbol on
// stderr.
template <typename T>
bool Find(void* library, const char* name, T* function) {
  *function = reinterpret_cast<T>(dlsym(library, name));
  if (*function == nullptr) {
    std::fprintf(stderr, "revira-standin: no export %s\n", name);
    return false;
  }
  return true;
}

bool Load(Exports* exports) {
  // RTLD_NOW resolves every undefined symbol while loading, so a library that cannot be fully
  // linked fails here with dlerror's text rather than at its first call; RTLD_LOCAL keeps its
  // symbols out of later lookups by other libraries.
  exports->library = dlopen("libReviraDLL.so", RTLD_NOW | RTLD_LOCAL);
  if (exports->library == nullptr) {
    std::fprintf(stderr, "revira-standin: %s\n", dlerror());
    return false;
  }
  void* library = exports->library;
  // The && chain stops at the first missing export, so only that one is reported and the later
  // pointers stay null.
  return Find(library, kGetName, &exports->get) &&
         Find(library, kSetName, &exports->set) &&
         Find(library, kRunningName, &exports->running) &&
         Find(library, kAssignName, &exports->assign) &&
         Find(library, "ReviraBackupSysApp", &exports->backup) &&
         Find(library, "ReviraDisplayTips", &exports->tips);
}

// Resetting the whole struct clears the handle and every pointer, so the next Load starts from
// nothing.
void Unload(Exports* exports) {
  if (exports->library != nullptr) dlclose(exports->library);
  *exports = Exports{};
}

// One parsed command: backup and tips fill value, get and set fill the rest, and running fills
// only verb.
struct Command {
  std::string verb;
  std::uint16_t value = 0;
  // The root handle is held as an integer so that a predefined name and a plain number land in the
  // same field; Call casts it back to HKEY.
  std::uintptr_t root = 0;
  std::string root_text;
  std::wstring key;
  std::wstring name;
  std::uint32_t type = REG_NONE;
  std::string type_text;
  // Tells Shown whether get named a type; without one GetRegValue receives REG_NONE and the data
  // prints as hex.
  bool type_given = false;
  std::string data;  // the bytes to set
};

struct Options {
  bool qt = false;
  bool reload = false;
  bool hold = false;
  long repeat = 1;
  std::uint32_t size = 4096;
  Command command;
};

// Through strtoull's base 0 this takes decimal, 0x hex and a leading-0 octal number; a leading
// minus is refused because strtoull would wrap it to a large value. Example: "0x1F" with max
// 0xFFFF gives 31, and "70000" gives nullopt.
std::optional<unsigned long long> Number(const char* text,
                                         unsigned long long max) {
  if (*text == '\0' || *text == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, 0);
  // errno catches values beyond unsigned long long, *end catches trailing text such as "12x", and
  // max enforces the caller's range.
  if (errno != 0 || *end != '\0' || number > max) return std::nullopt;
  return number;
}

std::optional<std::wstring> Wide(const char* text) {
  std::mbstate_t state{};
  const char* source = text;
  // The first pass, with a null target, only counts wide characters; it returns -1 for bytes that
  // are not valid in the LC_CTYPE locale main set. Example: "ü" in a UTF-8 locale counts 1.
  size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<size_t>(-1)) return std::nullopt;
  std::wstring wide(length, L'\0');
  source = text;
  state = std::mbstate_t{};
  // The first pass moved both source and state, so both are reset; length leaves out the
  // terminator, which the wstring keeps itself.
  std::mbsrtowcs(wide.data(), &source, length, &state);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  std::string out;
  char buffer[MB_LEN_MAX];
  std::mbstate_t state{};
  for (wchar_t c : text) {
    size_t n = std::wcrtomb(buffer, c, &state);
    // A character with no form in the locale becomes '?', and the state is reset so the characters
    // after it still convert.
    if (n == static_cast<size_t>(-1)) {
      out += '?';
      state = std::mbstate_t{};
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

// The three predefined names map to the HKEY constants; any other text must be a number, which is
// passed through as the handle value.
std::optional<std::uintptr_t> Root(const std::string& text) {
  if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE") {
    return reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE);
  }
  if (text == "HKCU" || text == "HKEY_CURRENT_USER") {
    return reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER);
  }
  if (text == "HKCR" || text == "HKEY_CLASSES_ROOT") {
    return reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT);
  }
  if (auto number = Number(text.c_str(), UINTPTR_MAX)) {
    return static_cast<std::uintptr_t>(*number);
  }
  return std::nullopt;
}

struct TypeName {
  std::uint32_t type;
  const char* name;
};
// Matched by exact, case-sensitive name before Type falls back to a number, so "reg_sz" is read as
// a number and refused.
constexpr TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

std::optional<std::uint32_t> Type(const std::string& text) {
  for (const TypeName& entry : kTypes) {
    if (text == entry.name) return entry.type;
  }
  if (auto number = Number(text.c_str(), UINT32_MAX)) {
    return static_cast<std::uint32_t>(*number);
  }
  return std::nullopt;
}

bool IsText(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies the wide string's in-memory bytes, so each character gives sizeof(wchar_t) bytes in host
// order (4 on Linux); SetRegValue is handed this form.
std::string WideBytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()),
                     text.size() * sizeof(wchar_t));
}

// The bytes SetRegValue receives for DATA of the type.
std::optional<std::string> Data(std::uint32_t type, const char* text) {
  if (IsText(type)) {
    std::optional<std::wstring> wide = Wide(text);
    if (!wide) return std::nullopt;
    // The two characters backslash and zero in DATA separate the strings. Example: "a\0b" gives a,
    // NUL, b, NUL and then the closing NUL; an empty DATA gives two NULs, one for the single empty
    // string and one to close the list.
    if (type == REG_MULTI_SZ) {
      std::wstring strings;
      size_t start = 0;
      // With <=, a trailing separator, as in "a\0", yields a last empty string.
      while (start <= wide->size()) {
        size_t end = wide->find(L"\\0", start);
        if (end == std::wstring::npos) end = wide->size();
        strings.append(*wide, start, end - start);
        strings.push_back(L'\0');
        start = end + 2;
      }
      strings.push_back(L'\0');
      return WideBytes(strings);
    }
    // REG_SZ and REG_EXPAND_SZ are sent with their terminating zero character, which counts in the
    // size.
    wide->push_back(L'\0');
    return WideBytes(*wide);
  }
  if (type == REG_DWORD || type == REG_QWORD) {
    const bool dword = type == REG_DWORD;
    auto number = Number(text, dword ? UINT32_MAX : UINT64_MAX);
    if (!number) return std::nullopt;
    std::string bytes;
    // Little-endian order: REG_DWORD 0x12345678 becomes the bytes 78 56 34 12.
    for (int i = 0; i < (dword ? 4 : 8); ++i) {
      bytes.push_back(static_cast<char>((*number >> (8 * i)) & 0xFF));
    }
    return bytes;
  }
  // Every other type (REG_BINARY, REG_NONE, numbered types) takes pairs of hex digits: "0aff"
  // gives 0a and ff, and an odd count is refused.
  std::string hex = text;
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], '\0'};
    char* end = nullptr;
    long byte = std::strtol(pair, &end, 16);
    // strtol would accept a leading space or sign, as in " f" or "+f", so the first character must
    // itself be a hex digit; *end catches a bad second one.
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// 0 to go on, else the exit status (-1: help shown).
int ParseArguments(int argc, char** argv, Options* options) {
  // Options are read only before COMMAND: the first argument that does not start with "--" is the
  // verb, and everything after it belongs to the verb.
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string_view option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (option == "--qt") {
      options->qt = true;
    } else if (option == "--reload") {
      options->reload = true;
    } else if (option == "--hold") {
      options->hold = true;
    } else if ((option == "--repeat" || option == "--size") && i + 1 < argc) {
      auto number =
          Number(argv[++i], option == "--repeat" ? 1000000 : UINT32_MAX);
      if (!number || *number == 0) return 2;
      if (option == "--repeat") {
        options->repeat = static_cast<long>(*number);
      } else {
        options->size = static_cast<std::uint32_t>(*number);
      }
    } else {
      return 2;
    }
  }
  if (i >= argc) return 2;
  Command& command = options->command;
  command.verb = argv[i++];
  std::vector<const char*> rest(argv + i, argv + argc);
  if (command.verb == "backup" || command.verb == "tips") {
    if (rest.size() != 1) return 2;
    auto value = Number(rest[0], 0xFFFF);
    if (!value) return 2;
    command.value = static_cast<std::uint16_t>(*value);
    return 0;
  }
  if (command.verb == "running") return rest.empty() ? 0 : 2;
  const bool get = command.verb == "get";
  if (!get && command.verb != "set") return 2;
  // get takes ROOT KEY NAME and an optional TYPE, while set needs all five, so rest[3] and rest[4]
  // exist whenever set reads them.
  if (get ? (rest.size() != 3 && rest.size() != 4) : rest.size() != 5) {
    return 2;
  }
  auto root = Root(rest[0]);
  auto key = Wide(rest[1]);
  auto name = Wide(rest[2]);
  if (!root || !key || !name) return 2;
  command.root = *root;
  command.root_text = rest[0];
  command.key = *key;
  command.name = *name;
  if (rest.size() > 3) {
    auto type = Type(rest[3]);
    if (!type) return 2;
    command.type = *type;
    command.type_text = rest[3];
    command.type_given = true;
  }
  // DATA is turned into bytes here, so bad DATA is an argument error before the library is ever
  // loaded.
  if (!get) {
    auto data = Data(command.type, rest[4]);
    if (!data) return 2;
    command.data = *data;
  }
  return 0;
}

std::string Quoted(std::wstring_view text) {
  return "\"" + Narrow(text) + "\"";
}

// The data GetRegValue gave, as the type given on the command line reads.
std::string Shown(std::uint32_t type, bool type_given,
                  const std::string& bytes) {
  // The bytes are cut to whole wide characters and each zero prints as \0, so a REG_MULTI_SZ of
  // "a" and "b" prints a\0b\0\0.
  if (type_given && IsText(type)) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    std::string shown;
    for (wchar_t c : text) {
      shown += c == L'\0' ? std::string("\\0") : Narrow(std::wstring(1, c));
    }
    return shown;
  }
  if (type_given && (type == REG_DWORD || type == REG_QWORD)) {
    unsigned long long number = 0;
    // Reads at most 8 bytes, little-endian; when there are fewer, the high bytes stay zero, so 01
    // 02 gives 0x201 (513).
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
      number |=
          static_cast<unsigned long long>(static_cast<unsigned char>(bytes[i]))
          << (8 * i);
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx (%llu)", number, number);
    return text;
  }
  std::string hex;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

// Makes the command's call once and prints it.
void Call(const Exports& exports, const Options& options) {
  const Command& command = options.command;
  // ReviraFunction has no data; any object address will do.
  alignas(8) unsigned char object[8] = {};
  // A second buffer gives operator= a source other than its own target.
  alignas(8) unsigned char other[8] = {};
  if (exports.assign(object, other) != object) {
    std::printf("ReviraFunction::operator= did not return the object\n");
  }
  if (command.verb == "backup") {
    std::printf("ReviraBackupSysApp(%u) = %d\n", command.value,
                exports.backup(command.value));
  } else if (command.verb == "tips") {
    std::printf("ReviraDisplayTips(%u) = %d\n", command.value,
                exports.tips(command.value));
  } else if (command.verb == "running") {
    std::printf("IsReviraRunning() = %s\n",
                exports.running(object) ? "true" : "false");
  } else if (command.verb == "get") {
    // The buffer is followed by guard bytes that must stay as they are.
    std::vector<unsigned char> buffer(options.size + 16, 0xA5);
    // GetRegValue is given options.size and not the vector's size, so the 16 bytes of 0xA5 after
    // it reveal any write beyond the stated size.
    std::int32_t result = exports.get(
        object, reinterpret_cast<HKEY>(command.root), command.key.c_str(),
        command.name.c_str(), command.type, buffer.data(), options.size);
    std::printf("GetRegValue(%s, %s, %s) = %d\n", command.root_text.c_str(),
                Quoted(command.key).c_str(), Quoted(command.name).c_str(),
                result);
    bool guards = true;
    for (size_t i = options.size; i < buffer.size(); ++i) {
      guards = guards && buffer[i] == 0xA5;
    }
    if (!guards) std::printf("  bytes written past the buffer\n");
    if (result == 0) {
      // The data's length is not returned: show it up to its last
      // non-guard byte, as a caller that zeroed the buffer would see it.
      size_t used = options.size;
      while (used > 0 && buffer[used - 1] == 0xA5) --used;
      // Example: with --size 8 and the four bytes 01 00 00 00 written, the trim stops after the
      // fourth byte and four bytes are shown.
      std::string bytes(reinterpret_cast<const char*>(buffer.data()), used);
      std::printf("  data: %s\n",
                  Shown(command.type, command.type_given, bytes).c_str());
    }
  } else {
    // The size passed is the byte length Data built, including terminators for the text types.
    std::int32_t result = exports.set(
        object, reinterpret_cast<HKEY>(command.root), command.key.c_str(),
        command.name.c_str(), command.type, command.data.data(),
        static_cast<std::uint32_t>(command.data.size()));
    std::printf("SetRegValue(%s, %s, %s, %s, %zu bytes) = %d\n",
                command.root_text.c_str(), Quoted(command.key).c_str(),
                Quoted(command.name).c_str(), command.type_text.c_str(),
                command.data.size(), result);
  }
  // The flush puts each call's lines out at once, so they appear before --hold parks the process
  // or before a later call.
  std::fflush(stdout);
}

// Makes every call; false when the library or an export is missing.
bool CallAll(const Options& options) {
  Exports exports;
  if (!Load(&exports)) return false;
  for (long i = 0; i < options.repeat; ++i) {
    // Reloads happen only between calls, so N repeats load the library N times, and each call uses
    // pointers from the current load.
    if (i > 0 && options.reload) {
      Unload(&exports);
      if (!Load(&exports)) return false;
    }
    Call(exports, options);
  }
  Unload(&exports);
  return true;
}

// In a Qt program the tips dialog belongs to the program's own
// application: this says so for every dialog that opens in it.
class ShownDialogs : public QObject {
 public:
  // Installed on the application, the filter sees events for every object; it only watches and
  // returns false, so each event still reaches its target.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      // Only a top-level window whose title starts with "Revira Tips" counts; Show events of child
      // widgets are ignored.
      if (widget->isWindow() &&
          widget->windowTitle().startsWith(QStringLiteral("Revira Tips"))) {
        std::printf(
            "qt host: the dialog opened in this program's "
            "application\n");
        std::fflush(stdout);
      }
    }
    return false;
  }
};

bool CallAllAsQtProgram(int argc, char** argv, const Options& options) {
  // The application is built on the main thread before any library call is made.
  QApplication application(argc, argv);
  ShownDialogs shown;
  application.installEventFilter(&shown);
  std::atomic<bool> ok{true};
  std::thread calls;
  // The queued call runs only once exec has started the event loop, so the worker starts with the
  // loop running and the quit it posts cannot arrive before exec.
  QMetaObject::invokeMethod(
      &application,
      [&] {
        calls = std::thread([&] {
          ok = CallAll(options);
          // Queued, the quit runs on the application's thread and not on the worker.
          QMetaObject::invokeMethod(&application, &QCoreApplication::quit,
                                    Qt::QueuedConnection);
        });
      },
      Qt::QueuedConnection);
  application.exec();
  // join comes after exec, and the loop ends only once the worker has posted quit; ok is atomic
  // because the worker writes it and the main thread reads it.
  calls.join();
  return ok;
}

// pause returns after each caught signal, so the loop keeps the process alive; a signal whose
// default action ends the process ends it here.
void StayUntilEnded() {
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own texts (key and value names) are in its locale.
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  Options options;
  int status = ParseArguments(argc, argv, &options);
  // -1 means --help has printed its text, which counts as success.
  if (status == -1) return 0;
  if (status != 0) {
    std::fputs(kUsage, stderr);
    return status;
  }
  const bool ok =
      options.qt ? CallAllAsQtProgram(argc, argv, options) : CallAll(options);
  // With --hold the process stays after the calls, so it can still be seen running; the return
  // below is then never reached.
  if (options.hold) StayUntilEnded();
  return ok ? 0 : 1;
}
