#include "tools/affiliate-report/calendar.h"

#include <cstdio>

namespace affiliate::report {

namespace {

struct Civil {
  int year = 0, month = 0, day = 0;
};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  if (month < 1 || month > 12) return 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Parse(std::string_view text, Civil& civil) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int fields[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int field = 0; field < 3; ++field) {
    for (size_t i = starts[field]; i < starts[field] + lengths[field]; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      fields[field] = fields[field] * 10 + (text[i] - '0');
    }
  }
  civil = Civil{fields[0], fields[1], fields[2]};
  return civil.month >= 1 && civil.month <= 12 && civil.day >= 1 &&
         civil.day <= DaysIn(civil.year, civil.month);
}

}  // namespace

bool IsDay(std::string_view text) {
  Civil civil;
  return Parse(text, civil);
}

std::string NextDay(std::string_view day) {
  Civil civil;
  Parse(day, civil);
  if (++civil.day > DaysIn(civil.year, civil.month)) {
    civil.day = 1;
    if (++civil.month > 12) {
      civil.month = 1;
      ++civil.year;
    }
  }
  char text[40];  // room for any int GCC sees
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", civil.year % 10000, civil.month, civil.day);
  return text;
}

}  // namespace affiliate::report
