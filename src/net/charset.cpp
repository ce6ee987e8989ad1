#include "net/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace bidwatch {
namespace {

struct Label {
  std::string_view label;
  std::string_view encoding;  // as iconv names it
};

// The labels of the WHATWG Encoding Standard for the encodings a page is likely to name.
constexpr Label k_labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"ansi_x3.4-1968", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"},
    {"csisolatin1", "WINDOWS-1252"},
    {"ibm819", "WINDOWS-1252"},
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso88591", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"iso_8859-1:1987", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"us-ascii", "WINDOWS-1252"},
    {"windows-1252", "WINDOWS-1252"},
    {"x-cp1252", "WINDOWS-1252"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"cp1250", "WINDOWS-1250"},
    {"windows-1250", "WINDOWS-1250"},
    {"x-cp1250", "WINDOWS-1250"},
    {"cp1251", "WINDOWS-1251"},
    {"windows-1251", "WINDOWS-1251"},
    {"x-cp1251", "WINDOWS-1251"},
    {"koi8-r", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"cskoi8r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"koi8-ru", "KOI8-U"},
    {"csshiftjis", "SHIFT_JIS"},
    {"ms932", "SHIFT_JIS"},
    {"ms_kanji", "SHIFT_JIS"},
    {"shift-jis", "SHIFT_JIS"},
    {"shift_jis", "SHIFT_JIS"},
    {"sjis", "SHIFT_JIS"},
    {"windows-31j", "SHIFT_JIS"},
    {"x-sjis", "SHIFT_JIS"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"gb2312", "GBK"},
    {"gbk", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"},
    {"cseuckr", "CP949"},
    {"euc-kr", "CP949"},
    {"korean", "CP949"},
    {"windows-949", "CP949"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"csmacintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"},
    {"x-mac-roman", "MACINTOSH"},
};

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower_trimmed(std::string_view text) {
  std::string out(trimmed(text));
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Owns an iconv conversion descriptor to UTF-8, closed when the object goes; a moved-from
// object holds none.
class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() { close(); }
  Converter(Converter&& other) noexcept : cd_(std::exchange(other.cd_, invalid())) {}
  Converter& operator=(Converter&& other) noexcept {
    if (this != &other) {
      close();
      cd_ = std::exchange(other.cd_, invalid());
    }
    return *this;
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  [[nodiscard]] bool valid() const { return cd_ != invalid(); }
  [[nodiscard]] iconv_t get() const { return cd_; }

 private:
  // iconv_open's failure value, (iconv_t)-1, as its manual gives it.
  static iconv_t invalid() {
    return reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }
  void close() {
    if (valid()) iconv_close(std::exchange(cd_, invalid()));
  }
  iconv_t cd_;
};

std::string convert(Converter& converter, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  char buffer[16384];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = iconv(converter.get(), &in, &in_left, &next, &out_left);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    append_utf8(out, k_replacement_character);
    if (error == EILSEQ) {  // skip one byte and carry on after it
      ++in;
      --in_left;
    } else {  // EINVAL: a sequence cut off by the end of the input
      in_left = 0;
    }
  }
  char* next = buffer;
  std::size_t out_left = sizeof buffer;
  iconv(converter.get(), nullptr, nullptr, &next, &out_left);
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  return out;
}

}  // namespace

std::string encoding_for_label(std::string_view label) {
  std::string key = lower_trimmed(label);
  for (const auto& entry : k_labels) {
    if (entry.label == key) return std::string(entry.encoding);
  }
  // A label the table lacks may still be one iconv knows by that name (koi8-r, shift_jis).
  const bool plain =
      !key.empty() &&
      key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.:") == std::string::npos;
  if (plain && Converter(key).valid()) return key;
  return "UTF-8";
}

std::string charset_of(std::string_view content_type) {
  content_type = trimmed(content_type);  // positions in `lower` are positions in it
  const std::string lower = lower_trimmed(content_type);
  std::size_t pos = 0;
  while ((pos = lower.find("charset", pos)) != std::string::npos) {
    const std::size_t before = lower.find_last_not_of(" \t", pos == 0 ? 0 : pos - 1);
    const bool parameter = pos > 0 && before != std::string::npos && lower[before] == ';';
    std::size_t eq = lower.find_first_not_of(" \t", pos + 7);
    pos += 7;
    if (!parameter || eq == std::string::npos || lower[eq] != '=') continue;
    std::size_t start = lower.find_first_not_of(" \t", eq + 1);
    if (start == std::string::npos) return {};
    if (lower[start] == '"') {
      const std::size_t end = lower.find('"', start + 1);
      return std::string(content_type.substr(
          start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    }
    const std::size_t end = lower.find_first_of("; \t", start);
    return std::string(
        content_type.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return {};
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  const std::string encoding = encoding_for_label(charset_of(content_type));
  if (encoding == "UTF-8") return replace_invalid_utf8(bytes);
  Converter converter(encoding);
  if (!converter.valid()) return replace_invalid_utf8(bytes);
  return convert(converter, bytes);
}

}  // namespace bidwatch
