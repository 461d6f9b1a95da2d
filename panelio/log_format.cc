/*
 * Expands a wide printf-style log format against typed arguments without ever handing the caller's
 * format to the C library. FormatLogText walks the format and copies plain characters;
 * ReadPlaceholder parses each %-spec into a Placeholder; FormatOne picks a formatter from the
 * conversion and the argument's kind. Numeric formatters build a narrow format of their own from
 * the parsed flags, width and precision (NarrowSpec) and run it through snprintf with one value of
 * a fixed type (Printf), while text is cut and padded by PadText. An argument that does not suit
 * its conversion falls back to NaturalText.
 */
#include "panelio/log_format.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Widths and precisions beyond this are clamped: a log line never needs
// more, and a hostile format must not allocate without bound.
constexpr int kMaxWidth = 4096;

// The parsed form of one %-spec. A width or precision of -1 means none was written; flags holds
// only characters from "-+ #0", narrowed to char and kept in order, repeats included.
struct Placeholder {
  std::string flags;
  int width = -1;
  int precision = -1;
  wchar_t conversion = 0;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Consumes every digit at *at but saturates the value at kMaxWidth, so "999999999" gives 4096 and
// still moves past all nine digits. With no digit it returns 0, so "%.f" gets precision 0, as in
// printf.
int ReadNumber(std::wstring_view format, size_t* at) {
  int value = 0;
  while (*at < format.size() && IsDigit(format[*at])) {
    value = std::min(kMaxWidth, value * 10 + (format[*at] - L'0'));
    ++*at;
  }
  return value;
}

// Reads the placeholder after a '%' at `*at`; on success `*at` is past its
// conversion character.
std::optional<Placeholder> ReadPlaceholder(std::wstring_view format,
                                           size_t* at) {
  Placeholder spec;
  size_t i = *at;
  while (i < format.size() && std::wstring_view(L"-+ #0").find(format[i]) !=
                                  std::wstring_view::npos) {
    spec.flags += static_cast<char>(format[i++]);
  }
  if (i < format.size() && IsDigit(format[i]))
    spec.width = ReadNumber(format, &i);
  // A '.' with no digits after it sets precision 0, not "none".
  if (i < format.size() && format[i] == L'.') {
    ++i;
    spec.precision = ReadNumber(format, &i);
  }
  // Length modifiers say nothing the typed arguments do not already tell.
  for (std::wstring_view modifier : {L"I64", L"I32", L"hh", L"ll", L"h", L"l",
                                     L"L", L"I", L"w", L"z", L"j", L"t"}) {
    if (format.substr(i).starts_with(modifier)) {
      i += modifier.size();
      break;
    }
  }
  // A format that ends inside the spec, as in "end %" or "end %5.", has no conversion; the nullopt
  // makes the caller copy it literally.
  if (i >= format.size()) return std::nullopt;
  const wchar_t conversion = format[i];
  // n and p are not in the set, so %n is never written through and %p never prints a pointer; both
  // come out as written.
  if (std::wstring_view(L"diuxXocCsSfFeEgG").find(conversion) ==
      std::wstring_view::npos) {
    return std::nullopt;
  }
  spec.conversion = conversion;
  *at = i + 1;
  return spec;
}

// The format comes from NarrowSpec and has exactly one conversion matching the type of `value`.
// snprintf returns the full length without the terminator; when that does not fit the 128-byte
// stack buffer, a buffer of length + 1 is formatted again and the terminator dropped. A negative
// length gives empty text.
std::wstring Printf(const std::string& format, auto value) {
  char small[128];
  const int length = std::snprintf(small, sizeof small, format.c_str(), value);
  if (length < 0) return {};
  if (static_cast<size_t>(length) < sizeof small) {
    return DecodeUtf8(std::string_view(small, length));
  }
  std::string large(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(large.data(), large.size(), format.c_str(), value);
  large.resize(static_cast<size_t>(length));
  return DecodeUtf8(large);
}

// For example flags "0", width 8, length "ll" and conversion 'x' give "%08llx". The width is at
// most kMaxWidth, so the output stays bounded.
std::string NarrowSpec(const Placeholder& spec, std::string_view length,
                       char conversion) {
  std::string out = "%" + spec.flags;
  if (spec.width >= 0) out += std::to_string(spec.width);
  if (spec.precision >= 0) out += "." + std::to_string(spec.precision);
  out.append(length);
  out += conversion;
  return out;
}

bool IsNumber(const KvxLogArg& arg) {
  return arg.kind() == KvxLogArg::Kind::kSigned ||
         arg.kind() == KvxLogArg::Kind::kUnsigned ||
         arg.kind() == KvxLogArg::Kind::kFloat;
}

// The argument in its own form: text as text, numbers in decimal.
std::wstring NaturalText(const KvxLogArg& arg) {
  switch (arg.kind()) {
    case KvxLogArg::Kind::kSigned:
      return std::to_wstring(arg.signed_value());
    case KvxLogArg::Kind::kUnsigned:
      return std::to_wstring(arg.unsigned_value());
    case KvxLogArg::Kind::kFloat:
      return Printf("%g", arg.float_value());
    case KvxLogArg::Kind::kWide:
      // A null wide pointer prints as "(null)" rather than being read.
      return arg.is_null() ? L"(null)" : std::wstring(arg.wide());
    case KvxLogArg::Kind::kUtf16:
      return FieldText(
          std::span<const char16_t>(arg.utf16().data(), arg.utf16().size()));
    case KvxLogArg::Kind::kNarrow:
      // The narrow bytes are decoded as Windows-1252, so byte 0xE9 becomes U+00E9.
      return arg.is_null() ? L"(null)" : DecodeWindows1252(arg.narrow());
  }
  return {};
}

// Text padded to the placeholder's width, cut to its precision.
std::wstring PadText(std::wstring text, const Placeholder& spec) {
  if (spec.precision >= 0 &&
      text.size() > static_cast<size_t>(spec.precision)) {
    text.resize(static_cast<size_t>(spec.precision));
  }
  if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
    const std::wstring padding(spec.width - text.size(), L' ');
    text = spec.flags.find('-') != std::string::npos ? text + padding
                                                     : padding + text;
  }
  return text;
}

std::wstring FormatSigned(const KvxLogArg& arg, const Placeholder& spec) {
  int64_t value = arg.signed_value();
  // A 32-bit unsigned argument is reinterpreted as int32_t, so 0xFFFFFFFFu under %d prints -1; a
  // wider one is cast to int64_t.
  if (arg.kind() == KvxLogArg::Kind::kUnsigned) {
    value =
        arg.is_32_bit()
            ? static_cast<int32_t>(static_cast<uint32_t>(arg.unsigned_value()))
            : static_cast<int64_t>(arg.unsigned_value());
  }
  return Printf(NarrowSpec(spec, "ll", 'd'), static_cast<long long>(value));
}

std::wstring FormatUnsigned(const KvxLogArg& arg, const Placeholder& spec) {
  uint64_t value = arg.unsigned_value();
  // A 32-bit signed argument is taken as uint32_t, so -1 under %x gives ffffffff, while an int64_t
  // -1 gives ffffffffffffffff. The conversion character (u, x, X or o) is passed through as
  // parsed.
  if (arg.kind() == KvxLogArg::Kind::kSigned) {
    value =
        arg.is_32_bit()
            ? static_cast<uint32_t>(static_cast<int32_t>(arg.signed_value()))
            : static_cast<uint64_t>(arg.signed_value());
  }
  const char conversion = static_cast<char>(spec.conversion);
  return Printf(NarrowSpec(spec, "ll", conversion),
                static_cast<unsigned long long>(value));
}

std::wstring FormatFloat(const KvxLogArg& arg, const Placeholder& spec) {
  double value = arg.float_value();
  // Integers are converted to double, so "%f" with 3 prints 3.000000.
  if (arg.kind() == KvxLogArg::Kind::kSigned) {
    value = static_cast<double>(arg.signed_value());
  } else if (arg.kind() == KvxLogArg::Kind::kUnsigned) {
    value = static_cast<double>(arg.unsigned_value());
  }
  return Printf(NarrowSpec(spec, "", static_cast<char>(spec.conversion)),
                value);
}

std::wstring FormatChar(const KvxLogArg& arg, const Placeholder& spec) {
  const uint64_t code = arg.kind() == KvxLogArg::Kind::kSigned
                            ? static_cast<uint64_t>(arg.signed_value())
                            : arg.unsigned_value();
  std::wstring text;
  // A code of 0 or above 0x10FFFF gives empty text; a negative signed code becomes a huge uint64_t
  // and so is empty too.
  if (code != 0 && code <= 0x10FFFF) text.push_back(static_cast<wchar_t>(code));
  // Only flags and width are kept, because precision does not apply to %c: "%3c" with 'x' gives "
  // x".
  return PadText(text, {.flags = spec.flags, .width = spec.width});
}

std::wstring FormatOne(const KvxLogArg& arg, const Placeholder& spec) {
  switch (spec.conversion) {
    case L'd':
    case L'i':
      // Float and text arguments skip the integer path and fall through to NaturalText, so "%d"
      // with L"text" prints "text".
      if (arg.kind() == KvxLogArg::Kind::kFloat || !IsNumber(arg)) break;
      return FormatSigned(arg, spec);
    case L'u':
    case L'x':
    case L'X':
    case L'o':
      if (arg.kind() == KvxLogArg::Kind::kFloat || !IsNumber(arg)) break;
      return FormatUnsigned(arg, spec);
    case L'f':
    case L'F':
    case L'e':
    case L'E':
    case L'g':
    case L'G':
      // Any number, integer included, may go through a float conversion.
      if (!IsNumber(arg)) break;
      return FormatFloat(arg, spec);
    case L'c':
    case L'C':
      if (arg.kind() == KvxLogArg::Kind::kFloat || !IsNumber(arg)) break;
      return FormatChar(arg, spec);
    default:  // s and S: text whatever its width
      break;
  }
  // Text conversions and every mismatched argument end here, so "%x" with 2.5 prints "2.5" (via
  // %g) and "%s" with 42 prints "42".
  return PadText(NaturalText(arg), spec);
}

}  // namespace

std::wstring FormatLogText(std::wstring_view format,
                           std::span<const KvxLogArg> args) {
  std::wstring out;
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    const wchar_t c = format[i];
    if (c != L'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    // "%%" writes one '%' and uses no argument.
    if (i + 1 < format.size() && format[i + 1] == L'%') {
      out.push_back(L'%');
      i += 2;
      continue;
    }
    size_t end = i + 1;
    const std::optional<Placeholder> spec = ReadPlaceholder(format, &end);
    if (!spec || next_arg >= args.size()) {
      // Unknown or without an argument: kept as written, so the fault shows.
      const size_t stop = spec ? end : i + 1;
      out.append(format.substr(i, stop - i));
      i = stop;
      continue;
    }
    // Arguments are used strictly in order; any left over after the format ends are ignored.
    out += FormatOne(args[next_arg++], *spec);
    i = end;
  }
  return out;
}

}  // namespace korvex
