/*
 * Parses the three HTTP date forms into a UTC time point. Each reader walks the text with its own
 * Cursor, which consumes fixed literals, names from a table and fixed-width digit runs, and gives
 * up at the first mismatch, filling a Fields of calendar numbers. parseHttpDate tries the fixed
 * form, then the RFC 850 form, then the asctime form, takes the first that matches, and only then
 * checks the calendar date and time ranges. Matching is exact: names are case-sensitive, spacing
 * is fixed and nothing may follow the date.
 */
#include "relay/http_date.h"

#include <array>
#include <cstdint>

namespace vorna {
namespace {

// Table position is the index oneOf returns; for months that index plus one is the month number.
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Walks the text left to right; every step fails softly.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Consumes nothing on a mismatch, but earlier successful steps stay consumed, which is why each
  // form reader starts from a fresh Cursor.
  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  template <std::size_t N>
  std::optional<int> oneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return int(i);
    }
    return std::nullopt;
  }

  // Takes exactly count digits or nothing: "7:" with count 2 fails without consuming, and no sign
  // or spaces are allowed. At most four digits are read, so value stays far below the int limit.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  bool atEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "HH:MM:SS"
bool readTime(Cursor& cursor, Fields& fields) {
  auto hour = cursor.digits(2);
  if (!hour || !cursor.literal(":")) return false;
  auto minute = cursor.digits(2);
  if (!minute || !cursor.literal(":")) return false;
  auto second = cursor.digits(2);
  if (!second) return false;
  // Fields are written only once all three parts have read, so a failed time leaves fields
  // untouched.
  fields.hour = *hour;
  fields.minute = *minute;
  fields.second = *second;
  return true;
}

// For "Sun, 06 Nov 1994 08:49:37 GMT": day 6, month index 10 becomes 11, year 1994. The day needs
// two digits, as in "06".
std::optional<Fields> readFixDate(std::string_view text) {
  Cursor cursor(text);
  Fields fields;
  if (!cursor.oneOf(kDays) || !cursor.literal(", ")) return std::nullopt;
  auto day = cursor.digits(2);
  if (!day || !cursor.literal(" ")) return std::nullopt;
  auto month = cursor.oneOf(kMonths);
  if (!month || !cursor.literal(" ")) return std::nullopt;
  auto year = cursor.digits(4);
  if (!year || !cursor.literal(" ") || !readTime(cursor, fields)) return std::nullopt;
  if (!cursor.literal(" GMT") || !cursor.atEnd()) return std::nullopt;
  fields.year = *year;
  fields.month = *month + 1;
  fields.day = *day;
  return fields;
}

std::optional<Fields> readRfc850Date(std::string_view text, int currentYear) {
  Cursor cursor(text);
  Fields fields;
  if (!cursor.oneOf(kLongDays) || !cursor.literal(", ")) return std::nullopt;
  auto day = cursor.digits(2);
  if (!day || !cursor.literal("-")) return std::nullopt;
  auto month = cursor.oneOf(kMonths);
  if (!month || !cursor.literal("-")) return std::nullopt;
  auto shortYear = cursor.digits(2);
  if (!shortYear || !cursor.literal(" ") || !readTime(cursor, fields)) return std::nullopt;
  if (!cursor.literal(" GMT") || !cursor.atEnd()) return std::nullopt;
  // With currentYear 2024, "94" first gives 2094; that is more than 50 years past 2024, so it
  // becomes 1994, while "30" stays 2030 and "74" (exactly 2074) is kept.
  int year = currentYear - currentYear % 100 + *shortYear;
  if (year > currentYear + 50) year -= 100;
  fields.year = year;
  fields.month = *month + 1;
  fields.day = *day;
  return fields;
}

std::optional<Fields> readAsctimeDate(std::string_view text) {
  Cursor cursor(text);
  Fields fields;
  if (!cursor.oneOf(kDays) || !cursor.literal(" ")) return std::nullopt;
  auto month = cursor.oneOf(kMonths);
  if (!month || !cursor.literal(" ")) return std::nullopt;
  // After the month's single space, a second space selects a one-digit day, as in "Nov  6";
  // otherwise two digits are read.
  std::optional<int> day = cursor.literal(" ") ? cursor.digits(1) : cursor.digits(2);
  if (!day || !cursor.literal(" ") || !readTime(cursor, fields)) return std::nullopt;
  // In this form the year follows the time and there is no "GMT".
  if (!cursor.literal(" ")) return std::nullopt;
  auto year = cursor.digits(4);
  if (!year || !cursor.atEnd()) return std::nullopt;
  fields.year = *year;
  fields.month = *month + 1;
  fields.day = *day;
  return fields;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseHttpDate(
    std::string_view text, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Only the year of now is used, taken from its calendar date on the system clock.
  const int currentYear = int(year_month_day(floor<days>(now)).year());
  std::optional<Fields> fields = readFixDate(text);
  if (!fields) fields = readRfc850Date(text, currentYear);
  if (!fields) fields = readAsctimeDate(text);
  if (!fields) return std::nullopt;
  // year_month_day::ok rejects impossible days such as February 30 or February 29 outside leap
  // years; hour and minute are range-checked here because two digits alone allow up to 99.
  year_month_day date{year(fields->year), month(unsigned(fields->month)),
                      day(unsigned(fields->day))};
  // A leap second (":60") is allowed by the grammar.
  if (!date.ok() || fields->hour > 23 || fields->minute > 59 || fields->second > 60) {
    return std::nullopt;
  }
  // A leap second is not kept as such: ":60" lands on the first second of the next minute, so
  // 23:59:60 becomes midnight of the following day.
  return sys_days(date) + hours(fields->hour) + minutes(fields->minute) + seconds(fields->second);
}

}  // namespace vorna
