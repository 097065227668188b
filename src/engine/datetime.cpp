#include "engine/datetime.h"

#include <cmath>
#include <cstdio>

namespace fw {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civil_from_days(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

double unix_to_days(int64_t seconds)
{
    return static_cast<double>(unix_epoch_days) + static_cast<double>(seconds) / 86400.0;
}

int64_t days_to_unix(double days)
{
    return static_cast<int64_t>(std::llround((days - static_cast<double>(unix_epoch_days)) * 86400.0));
}

bool encode_date_time(int year, int month, int day, int hour, int minute, int second, double& out)
{
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int limit = mdays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > limit)
        return false;
    int64_t d = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + unix_epoch_days;
    out = static_cast<double>(d) + (hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

DateTimeParts decode_date_time(double days)
{
    int64_t secs = days_to_unix(days);
    int64_t day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - day * 86400;
    DateTimeParts p{};
    const CivilDate c = civil_from_days(day);
    p.year = static_cast<int>(c.year);
    p.month = static_cast<int>(c.month);
    p.day = static_cast<int>(c.day);
    p.hour = static_cast<int>(rem / 3600);
    p.minute = static_cast<int>(rem / 60 % 60);
    p.second = static_cast<int>(rem % 60);
    return p;
}

std::string iso_date_time(double days)
{
    if (days == 0)
        return {};
    DateTimeParts p = decode_date_time(days);
    if (p.year < 0 || p.year > 9999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                      p.second);
        return buf;
    }
    // Written digit by digit: listings format two dates for every found file.
    char out[19];
    auto two = [&out](int at, int v) {
        out[at] = static_cast<char>('0' + v / 10);
        out[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, p.year / 100);
    two(2, p.year % 100);
    out[4] = '-';
    two(5, p.month);
    out[7] = '-';
    two(8, p.day);
    out[10] = 'T';
    two(11, p.hour);
    out[13] = ':';
    two(14, p.minute);
    out[16] = ':';
    two(17, p.second);
    return std::string(out, sizeof out);
}

} // namespace fw
