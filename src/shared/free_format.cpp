// List-directed (free-format) reading of option values and orientation records.
#include "shared/free_format.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "shared/error.hpp"

namespace vell {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_quote(char c) {
  return c == '\'' || c == '"';
}
bool ends_unquoted(char c) {
  return is_blank(c) || c == ',' || c == '/';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An item or value as an error message shows it. A binary file read as text
// gives items of NUL and control bytes, possibly thousands long: a NUL would
// cut the message short and control bytes would reach the terminal, so bytes
// outside printable ASCII are shown as \xNN and only the first
// `shown_item_bytes` bytes are shown.
constexpr std::size_t shown_item_bytes = 48;

std::string quoted(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::string_view head = s.substr(0, shown_item_bytes);
  std::string q;
  q.reserve(head.size() + 5);
  q += '"';
  for (char ch : head) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f) {
      q += ch;
    } else {
      q.append("\\x").append(1, hex[b >> 4]).append(1, hex[b & 0xf]);
    }
  }
  if (s.size() > head.size()) q += "...";
  q += '"';
  return q;
}

// One item as the scanner finds it: a value (its raw text, quotes included),
// a null item, the slash that ends the list, or the end of the current line.
struct item {
  enum class kind { value, null, slash, end };
  kind k = kind::end;
  std::string_view raw;
  bool quoted = false;
  bool well_formed = true;  // false: quote not closed, or text glued after it
};

// Splits one line into items. The state that says whether a comma has
// already served as the separator after the last value carries over to the
// next line, since a line end separates like a blank.
class scanner {
 public:
  void set_line(std::string_view line) {
    text_ = line;
    pos_ = 0;
  }

  item next() {
    for (;;) {
      while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
      if (pos_ == text_.size()) return {};
      char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_value_) {  // the separator that ends the last value
          after_value_ = false;
          continue;
        }
        return {item::kind::null, {}, false, true};
      }
      if (c == '/') return {item::kind::slash, text_.substr(pos_, 1), false, true};
      after_value_ = true;
      return is_quote(c) ? quoted_value() : plain_value();
    }
  }

 private:
  item plain_value() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && !ends_unquoted(text_[pos_])) ++pos_;
    return {item::kind::value, text_.substr(start, pos_ - start), false, true};
  }

  item quoted_value() {
    std::size_t start = pos_;
    char mark = text_[pos_++];
    bool closed = false;
    while (pos_ < text_.size()) {
      if (text_[pos_] == mark) {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == mark) {
          pos_ += 2;  // a doubled mark stands for one
          continue;
        }
        ++pos_;
        closed = true;
        break;
      }
      ++pos_;
    }
    bool ok = closed;
    if (closed && pos_ < text_.size() && !ends_unquoted(text_[pos_])) {
      ok = false;  // e.g. 'a'b: take the whole run for the error message
      while (pos_ < text_.size() && !ends_unquoted(text_[pos_])) ++pos_;
    }
    return {item::kind::value, text_.substr(start, pos_ - start), true, ok};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool after_value_ = false;
};

// A leading run of digits followed by '*' is a repeat count, which this
// reader does not support; saying so makes the error message useful.
bool looks_like_repeat(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > 0 && i < s.size() && s[i] == '*';
}

std::string cannot_read(std::string_view item_text, const char* as) {
  std::string why = "cannot read " + quoted(item_text) + " as " + as;
  if (looks_like_repeat(item_text)) why += " (repeat counts are not supported)";
  return why;
}

std::optional<std::int32_t> to_int(std::string_view s, std::string& why) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == digits || i != s.size()) {
    why = cannot_read(s, "an integer");
    return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  std::int32_t v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    why = "cannot read " + quoted(s) + " as an integer (out of the 32-bit range)";
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) {
    why = cannot_read(s, "an integer");
    return std::nullopt;
  }
  return v;
}

// NaN, Inf or Infinity in any case, after the sign has been taken off.
std::optional<float> named_real(std::string_view rest, bool negative) {
  if (equals_nocase(rest, "nan")) return std::numeric_limits<float>::quiet_NaN();
  if (equals_nocase(rest, "inf") || equals_nocase(rest, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  }
  return std::nullopt;
}

// A real's text as the grammar check leaves it: a normalised copy for
// from_chars (no plus sign, 'e' for the exponent) and what tells an overflow
// from an underflow when the conversion finds the value out of range.
struct real_text {
  bool negative = false;
  std::string norm;
  std::size_t mantissa_digits = 0;
  // The digits' value lies below 10^magnitude and not below a tenth of that.
  long long magnitude = 0;
  bool seen_nonzero = false;
  long long exponent = 0;
};

// Takes the digits and the one optional decimal point from position i on;
// returns the position after them.
std::size_t scan_mantissa(std::string_view s, std::size_t i, real_text& r) {
  bool seen_point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      ++r.mantissa_digits;
      if (c != '0') r.seen_nonzero = true;
      if (r.seen_nonzero && !seen_point) ++r.magnitude;
      if (!r.seen_nonzero && seen_point) --r.magnitude;
      r.norm += c;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
      r.norm += c;
    } else {
      break;
    }
  }
  return i;
}

// Takes the optional exponent from position i to the end of the text: E, e,
// D or d, an optional sign and at least one digit. False when the text does
// not end that way.
bool scan_exponent(std::string_view s, std::size_t i, real_text& r) {
  if (i == s.size()) return true;
  char c = lower(s[i]);
  if (c != 'e' && c != 'd') return false;
  r.norm += 'e';
  ++i;
  bool exp_negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    exp_negative = s[i] == '-';
    r.norm += s[i++];
  }
  std::size_t first = i;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    r.norm += s[i];
    if (r.exponent < 1000000) r.exponent = r.exponent * 10 + (s[i] - '0');
  }
  if (i == first || i != s.size()) return false;
  if (exp_negative) r.exponent = -r.exponent;
  return true;
}

// The conversion of the checked text, correctly rounded to the nearest float.
// Out of range it is an overflow when the digits and exponent say the value
// is at least 1, and a zero of its sign otherwise.
std::optional<float> convert_real(std::string_view s, const real_text& r, std::string& why) {
  float v = 0;
  auto [ptr, ec] = std::from_chars(r.norm.data(), r.norm.data() + r.norm.size(), v);
  if (ec == std::errc::result_out_of_range) {
    if (r.seen_nonzero && r.magnitude + r.exponent > 0) {
      why = "cannot read " + quoted(s) + " as a real (too large for single precision)";
      return std::nullopt;
    }
    // Too small for the smallest subnormal: reads as a zero of its sign.
    return r.negative ? -0.0f : 0.0f;
  }
  if (ec != std::errc() || ptr != r.norm.data() + r.norm.size()) {
    why = cannot_read(s, "a real");
    return std::nullopt;
  }
  return v;
}

// A real is an optional sign, digits with an optional decimal point (at least
// one digit in all), and an optional exponent of E, e, D or d with optional
// sign and at least one digit; or NaN, Inf or Infinity in any case, optionally
// signed. The grammar is checked here in full; the conversion itself, with
// correct rounding to the nearest float, is left to from_chars.
std::optional<float> to_real(std::string_view s, std::string& why) {
  real_text r;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
  if (std::optional<float> named = named_real(s.substr(i), r.negative)) return named;

  r.norm.reserve(s.size());
  if (r.negative) r.norm += '-';
  i = scan_mantissa(s, i, r);
  if (r.mantissa_digits == 0 || !scan_exponent(s, i, r)) {
    why = cannot_read(s, "a real");
    return std::nullopt;
  }
  return convert_real(s, r, why);
}

// The text of a text item: quotes dropped, a doubled mark taken as one.
std::optional<std::string> to_text(const item& it, std::string& why) {
  if (looks_like_repeat(it.raw) && !it.quoted) {
    why = cannot_read(it.raw, "text");
    return std::nullopt;
  }
  if (!it.well_formed) {
    why = "cannot read " + quoted(it.raw) + " as text (quotes do not close the item)";
    return std::nullopt;
  }
  if (!it.quoted) return std::string(it.raw);
  char mark = it.raw.front();
  std::string_view inner = it.raw.substr(1, it.raw.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == mark) ++i;  // skip the second of a doubled mark
  }
  return out;
}

// Stores one value item in its target; false with `why` set when it does not fit.
bool store(const item& it, const ff_target& target, std::string& why) {
  if (auto* s = std::get_if<std::string*>(&target)) {
    auto t = to_text(it, why);
    if (!t) return false;
    **s = std::move(*t);
    return true;
  }
  if (auto* p = std::get_if<std::int32_t*>(&target)) {
    auto v = to_int(it.raw, why);
    if (!v) return false;
    **p = *v;
    return true;
  }
  auto v = to_real(it.raw, why);
  if (!v) return false;
  *std::get<float*>(target) = *v;
  return true;
}

std::string values_word(std::size_t n) {
  return n == 1 ? " value" : " values";
}

}  // namespace

std::int32_t parse_int_item(std::string_view item_text, std::string_view source) {
  std::string why;
  auto v = to_int(item_text, why);
  if (!v) fail(source, why);
  return *v;
}

float parse_real_item(std::string_view item_text, std::string_view source) {
  std::string why;
  auto v = to_real(item_text, why);
  if (!v) fail(source, why);
  return *v;
}

void read_values(std::string_view text, std::string_view source,
                 std::span<const ff_target> targets) {
  scanner sc;
  sc.set_line(text);
  std::size_t i = 0;
  while (i < targets.size()) {
    item it = sc.next();
    switch (it.k) {
      case item::kind::end:
        if (i == 0) fail(source, "empty value where a value is wanted");
        fail(source, quoted(text), " gives ", i, values_word(i), " where ", targets.size(),
             " are wanted");
      case item::kind::slash:
        return;  // the rest of the targets keep their values
      case item::kind::null:
        ++i;
        break;
      case item::kind::value: {
        std::string why;
        if (!store(it, targets[i], why)) fail(source, why);
        ++i;
        break;
      }
    }
  }
}

void read_one(std::string_view text, std::string_view source, ff_target target) {
  read_values(text, source, std::span<const ff_target>(&target, 1));
}

free_format_file::free_format_file(const std::string& path) : path_(path) {
  errno = 0;
  in_.open(path, std::ios::binary);
  if (!in_.is_open()) {
    sys_fail(path, "cannot open for reading");
  }
}

bool free_format_file::next_line(std::string& line) {
  errno = 0;
  if (!std::getline(in_, line)) {
    // The stream keeps no cause of its own; the system's (a directory, an
    // I/O error) is still in errno.
    if (in_.bad()) sys_fail(path_, "read error after line ", line_no_);
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_no_;
  return true;
}

free_format_file::status free_format_file::try_read_record(std::span<const ff_target> targets) {
  last_error_.clear();
  items_read_ = 0;
  auto ends_early = [&](std::size_t got) {
    last_error_ = "file ends after line " + std::to_string(line_no_) + " inside a record (" +
                  std::to_string(got) + " of " + std::to_string(targets.size()) + " values read)";
    return status::end_of_file;
  };
  if (!next_line(line_)) {
    last_error_ = "file ends after line " + std::to_string(line_no_) + " where a record is wanted";
    return status::end_of_file;
  }
  scanner sc;
  sc.set_line(line_);
  std::size_t i = 0;
  while (i < targets.size()) {
    items_read_ = i;
    item it = sc.next();
    switch (it.k) {
      case item::kind::end:
        // Missing values come from the following lines; blank ones give none.
        if (!next_line(line_)) return ends_early(i);
        sc.set_line(line_);
        break;
      case item::kind::slash:
        return status::ok;
      case item::kind::null:
        ++i;
        break;
      case item::kind::value:
        if (!store(it, targets[i], last_error_)) return status::bad_value;
        ++i;
        break;
    }
  }
  items_read_ = i;
  return status::ok;  // whatever follows on this line is not read
}

void free_format_file::read_record(std::span<const ff_target> targets) {
  switch (try_read_record(targets)) {
    case status::ok:
      return;
    case status::end_of_file:
      fail(path_, last_error_);
    case status::bad_value:
      fail(path_ + ":" + std::to_string(line_no_), last_error_);
  }
}

void free_format_file::skip_line() {
  if (!next_line(line_)) {
    fail(path_,
         "file ends after line " + std::to_string(line_no_) + " where a line is to be skipped");
  }
}

}  // namespace vell
