#include "serving/http_date.h"

#include <array>
#include <string>

namespace affiliate::serve {

namespace {

// Starts at Thursday because day 0, 1970-01-01, was one; FormatHttpDate indexes it with the day
// count modulo 7.
constexpr std::array<const char*, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // January and February belong to the year before, as its months 10 and 11 counted from March as
  // 0.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m, with March as 0. For 6 November m is
  // 8, which gives 245, and day - 1 makes it 250.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + day_of_era - 719468;
}

struct Civil {
  int64_t year;
  int64_t month;
  int64_t day;
};

// The inverse of DaysFromCivil. Day 9075 becomes 728543 after the shift: era 4, day 144155 of that
// era, year 394, day 250 and mp 8, which is 6 November 1994.
Civil CivilFromDays(int64_t days) {
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first to round down.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Leap days are taken out before dividing by 365; otherwise the era's last day, 146096, would
  // give year 400 instead of 399.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Reads the text a piece at a time; any mismatch sticks.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && text_.empty(); }

  void Literal(std::string_view literal) {
    if (ok_ && text_.substr(0, literal.size()) == literal) {
      text_.remove_prefix(literal.size());
    } else {
      ok_ = false;
    }
  }
  // Exactly `digits` digits; a leading space stands for a zero when allowed.
  int64_t Number(size_t digits, bool space_padded = false) {
    int64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      // Past the end of the text c is NUL, which is no digit, so a short text is a mismatch.
      const char c = i < text_.size() ? text_[i] : '\0';
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
      } else if (!(space_padded && i == 0 && c == ' ')) {
        ok_ = false;
        return 0;
      }
    }
    if (ok_) text_.remove_prefix(digits);
    return value;
  }
  // The index of the name the text starts with, followed by nothing of a
  // longer word.
  template <size_t N>
  int64_t Name(const std::array<const char*, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      // Just the prefix is compared here; the Literal that callers read next rejects a longer
      // word.
      if (text_.substr(0, name.size()) == name) {
        text_.remove_prefix(name.size());
        return static_cast<int64_t>(i);
      }
    }
    ok_ = false;
    return 0;
  }
  // A full weekday name ("Sunday") up to the comma.
  void LongWeekday() {
    const size_t comma = text_.find(',');
    // Weekday names run from 6 letters (Sunday) to 9 (Wednesday).
    if (comma == std::string_view::npos || comma < 6 || comma > 9) ok_ = false;
    if (ok_) text_.remove_prefix(comma);
  }

 private:
  std::string_view text_;
  bool ok_ = true;
};

constexpr std::array<const char*, 7> kWeekdayOrder = {"Mon", "Tue", "Wed", "Thu",
                                                      "Fri", "Sat", "Sun"};

struct TimeOfDay {
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
};

// "08:49:37", the same in all three forms.
TimeOfDay ReadTimeOfDay(Scanner& s) {
  TimeOfDay time;
  time.hour = s.Number(2);
  s.Literal(":");
  time.minute = s.Number(2);
  s.Literal(":");
  time.second = s.Number(2);
  return time;
}

std::optional<int64_t> Combine(const Scanner& scanner, int64_t year, int64_t month, int64_t day,
                               const TimeOfDay& time) {
  // done() also refuses text left over at the end. Testing it is essential, because a failed Name
  // returns 0, which the callers turn into a plausible month 1. Second 60 admits a leap second,
  // which counts as the next minute's first.
  if (!scanner.done() || month < 1 || month > 12 || day < 1 || day > 31 || time.hour > 23 ||
      time.minute > 59 || time.second > 60) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * kSecondsPerDay + time.hour * 3600 + time.minute * 60 +
         time.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<int64_t> ParseImfFixdate(std::string_view text) {
  Scanner s(text);
  s.Name(kWeekdayOrder);
  s.Literal(", ");
  const int64_t day = s.Number(2);
  s.Literal(" ");
  const int64_t month = s.Name(kMonths) + 1;
  s.Literal(" ");
  const int64_t year = s.Number(4);
  s.Literal(" ");
  const TimeOfDay time = ReadTimeOfDay(s);
  s.Literal(" GMT");
  return Combine(s, year, month, day, time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year is the one within 50
// years of now, ahead or back, as a year more than 50 years ahead is taken
// as the most recent past one with those digits (50 ahead exactly is kept).
std::optional<int64_t> ParseRfc850(std::string_view text, int64_t now_year) {
  Scanner s(text);
  s.LongWeekday();
  s.Literal(", ");
  const int64_t day = s.Number(2);
  s.Literal("-");
  const int64_t month = s.Name(kMonths) + 1;
  s.Literal("-");
  int64_t year = s.Number(2) + now_year / 100 * 100;
  if (year > now_year + 50) year -= 100;
  if (year <= now_year - 50) year += 100;
  s.Literal(" ");
  const TimeOfDay time = ReadTimeOfDay(s);
  s.Literal(" GMT");
  return Combine(s, year, month, day, time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<int64_t> ParseAsctime(std::string_view text) {
  Scanner s(text);
  s.Name(kWeekdayOrder);
  s.Literal(" ");
  const int64_t month = s.Name(kMonths) + 1;
  s.Literal(" ");
  const int64_t day = s.Number(2, true);
  s.Literal(" ");
  const TimeOfDay time = ReadTimeOfDay(s);
  s.Literal(" ");
  const int64_t year = s.Number(4);
  return Combine(s, year, month, day, time);
}

// `value` in at least `width` digits, as printf's %0*d writes it (without
// the stdio that printf would bring into the edge's WebAssembly module).
void AppendDigits(std::string* text, int64_t value, size_t width) {
  if (value < 0) {
    *text += '-';
    value = -value;
  }
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  *text += digits;
}

}  // namespace

std::string FormatHttpDate(int64_t unix_seconds) {
  int64_t days = unix_seconds / kSecondsPerDay;
  int64_t seconds = unix_seconds % kSecondsPerDay;
  // Division rounds toward zero, so times before 1970 borrow a day: -1 becomes day -1, second
  // 86399.
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  const Civil civil = CivilFromDays(days);
  // Adding 7 keeps negative days within 0..6: day -1 gives 6, "Wed", and day 9075 gives 3, "Sun".
  const int64_t weekday = ((days % 7) + 7) % 7;
  std::string text = kWeekdays[static_cast<size_t>(weekday)];
  text += ", ";
  AppendDigits(&text, civil.day, 2);
  text += ' ';
  text += kMonths[static_cast<size_t>(civil.month - 1)];
  text += ' ';
  AppendDigits(&text, civil.year, 4);
  text += ' ';
  AppendDigits(&text, seconds / 3600, 2);
  text += ':';
  AppendDigits(&text, seconds / 60 % 60, 2);
  text += ':';
  AppendDigits(&text, seconds % 60, 2);
  return text + " GMT";
}

std::optional<int64_t> ParseHttpDate(std::string_view text, int64_t now) {
  // The layouts differ right after the weekday's first three letters (comma, space, more letters),
  // so no text fits two of them. The last alone needs the current year.
  if (auto date = ParseImfFixdate(text)) return date;
  if (auto date = ParseAsctime(text)) return date;
  return ParseRfc850(text, CivilFromDays(now / kSecondsPerDay).year);
}

}  // namespace affiliate::serve
