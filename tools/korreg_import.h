// Import of .reg text, the format that `korreg export` and regedit write,
// into the settings store.
#ifndef KORVEX_TOOLS_KORREG_IMPORT_H_
#define KORVEX_TOOLS_KORREG_IMPORT_H_

#include <string>
#include <string_view>

#include "platform/settings_store.h"

namespace korvex {

// Applies the text: "[KEY]" creates the key, "[-KEY]" deletes it with
// everything below it, "NAME"=DATA and @=DATA set a value of the last key
// (DATA one of "text", dword:HEX, hex:BYTES, hex(TYPE):BYTES, with a
// trailing "\" continuing BYTES on the next line), "NAME"=- deletes a value;
// lines starting with ";" are comments. The text is UTF-8, or UTF-16LE with
// its byte-order mark, and starts with "Windows Registry Editor Version
// 5.00".
//
// The whole text is checked before anything is changed: a wrong line
// changes nothing and is reported as "line N: ...". A failing store
// operation stops the import there and is reported the same way.
bool ImportRegText(SettingsStore& store, std::string_view bytes,
                   std::wstring* error);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORREG_IMPORT_H_
