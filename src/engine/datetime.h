// Date-times as the records keep them: days since 1899-12-30 00:00 as a
// double, the fraction being the time of day.
#pragma once
#include <cstdint>
#include <string>

namespace fw {

inline constexpr int64_t unix_epoch_days = 25569;  // 1970-01-01 as a day count

// The proleptic Gregorian calendar, counted in days since 1970-01-01.
struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

// Whole seconds since 1970-01-01 to a day count.
double unix_to_days(int64_t seconds);
// A day count to whole seconds since 1970-01-01 (rounded to the nearest second).
int64_t days_to_unix(double days);
// A calendar date and time to a day count; false for a date that does not exist.
bool encode_date_time(int year, int month, int day, int hour, int minute, int second, double& out);

struct DateTimeParts {
    int year, month, day, hour, minute, second;
};
DateTimeParts decode_date_time(double days);

// "YYYY-MM-DDTHH:MM:SS"; empty for the zero date.
std::string iso_date_time(double days);

} // namespace fw
