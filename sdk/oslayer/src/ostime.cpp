// Calendar conversion by table for 1970..2035, so it never depends on the
// C library's range of time_t or on the process's zone.
#include "oslayer/OSTime.h"

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "sdkcommon/SCode.h"

// Converts between seconds since 1970 and calendar dates, reads and sets the clock, and changes
// the process's time zone. Both conversions share two tables, days before each year and days
// before each month, and clamp a year outside the table instead of failing. The clock functions
// work in local standard time: reading subtracts the zone's west offset and setting adds it back.
// The zone is kept in the TZ variable, which is taken up again before each use.
static const int s_iFirstYear = 1970;
static const int s_iLastYear = 2035;
static const int s_iYears = s_iLastYear - s_iFirstYear + 1;
static const uint32_t s_dwSecondsPerDay = 86400;

static constexpr bool IsLeap(int iYear)
{
    return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0;
}

// Days from 1970-01-01 to the first day of each year, one more entry (2036)
// to close the last year.
static constexpr std::array<uint32_t, s_iYears + 1> MakeYearStarts()
{
    std::array<uint32_t, s_iYears + 1> adw{};
    // Entry 0 stays 0 and each later entry adds the length of the year before it, so entry 3
    // (1973) is 365 + 365 + 366 = 1096.
    for (int i = 1; i <= s_iYears; i++)
        adw[i] = adw[i - 1] + (IsLeap(s_iFirstYear + i - 1) ? 366 : 365);
    return adw;
}
static constexpr std::array<uint32_t, s_iYears + 1> s_adwYearStart = MakeYearStarts();

// Days before each month, for a normal and a leap year.
static constexpr uint16_t s_awDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

static std::atomic<PFOSTimeSetClock> s_pfSetClock{nullptr};

void OSTime_SecondsToDate(uint32_t dwSeconds, TOSDate *ptDate)
{
    SDK_ASSERT(ptDate != nullptr);
    if (dwSeconds > OSTIME_MAX_SECONDS)
        dwSeconds = OSTIME_MAX_SECONDS;
    uint32_t dwDays = dwSeconds / s_dwSecondsPerDay;
    uint32_t dwInDay = dwSeconds % s_dwSecondsPerDay;

    // Day 1095 is 1972-12-31: 1095 / 365 gives 3, but entry 3 is 1096, so the index drops to 2. On
    // the last day of 2035 the quotient is 66, which needs the table's closing entry.
    uint32_t dwYear = dwDays / 365;  // never below the true index, at most one above
    if (dwDays < s_adwYearStart[dwYear])
        dwYear--;
    uint32_t dwDayOfYear = dwDays - s_adwYearStart[dwYear];
    const uint16_t *pwBefore = s_awDaysBefore[IsLeap(s_iFirstYear + (int)dwYear) ? 1 : 0];
    // Every month starts at or after 29 days times its index, so the guess is never too low. Day
    // 58 of a normal year gives 2, but March starts at 59, so it steps back to February 28.
    uint32_t dwMonth = dwDayOfYear / 29;
    if (dwMonth > 11)
        dwMonth = 11;
    if (pwBefore[dwMonth] > dwDayOfYear)
        dwMonth--;
    else if (dwMonth < 11 && pwBefore[dwMonth + 1] <= dwDayOfYear)
        dwMonth++;

    ptDate->wYear = (uint16_t)(s_iFirstYear + dwYear);
    ptDate->wMonth = (uint16_t)(dwMonth + 1);
    ptDate->wDay = (uint16_t)(dwDayOfYear - pwBefore[dwMonth] + 1);
    ptDate->wDayOfWeek = (uint16_t)((dwDays + 4) % 7);  // 1970-01-01 was a Thursday
    ptDate->wHour = (uint16_t)(dwInDay / 3600);
    ptDate->wMinute = (uint16_t)(dwInDay % 3600 / 60);
    ptDate->wSecond = (uint16_t)(dwInDay % 60);
}

// Day and time fields are not range-checked but simply added up, so January 32 comes out as
// February 1.
uint32_t OSTime_DateToSeconds(const TOSDate *ptDate)
{
    SDK_ASSERT(ptDate != nullptr);
    int iYear = ptDate->wYear;
    int iMonth = ptDate->wMonth;
    if (iYear < s_iFirstYear)
        iYear = s_iFirstYear;
    if (iYear > s_iLastYear)
        iYear = s_iLastYear;
    // The month indexes a table: keep it inside.
    if (iMonth < 1)
        iMonth = 1;
    if (iMonth > 12)
        iMonth = 12;
    int64_t llDays = (int64_t)s_adwYearStart[iYear - s_iFirstYear] + s_awDaysBefore[IsLeap(iYear) ? 1 : 0][iMonth - 1] +
                     (int64_t)ptDate->wDay - 1;
    int64_t llSeconds =
        llDays * s_dwSecondsPerDay + (int64_t)ptDate->wHour * 3600 + (int64_t)ptDate->wMinute * 60 + ptDate->wSecond;
    // Day 0 of January 1970 gives -86400, which only a signed sum can show.
    if (llSeconds < 0)
        llSeconds = 0;
    if (llSeconds > (int64_t)UINT32_MAX)
        llSeconds = UINT32_MAX;
    return (uint32_t)llSeconds;
}

// The zone's standard offset west of UTC, after taking up a changed "TZ".
static long StandardOffsetWest(void)
{
    tzset();
    return timezone;
}

void OSTime_GetTimeOfDay(uint32_t *pdwSeconds, uint32_t *pdwFraction)
{
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    long lWest = StandardOffsetWest();
    // For UTC+8 the west offset is -28800, so subtracting it moves the count eight hours forward;
    // daylight saving is not included.
    if (pdwSeconds != nullptr)
        *pdwSeconds = (uint32_t)((int64_t)tv.tv_sec - lWest);
    if (pdwFraction != nullptr)
        *pdwFraction = (uint32_t)(tv.tv_usec / 1024);
}

// East is positive here and daylight saving in force is included, so the result can differ from
// StandardOffsetWest in more than its sign.
int32_t OSTime_GetUTCOffset(void)
{
    struct tm tmLocal = {};
    time_t tNow = time(nullptr);
    tzset();
    localtime_r(&tNow, &tmLocal);
    return (int32_t)tmLocal.tm_gmtoff;
}

void OSTime_GetLocalDate(TOSDate *ptDate)
{
    uint32_t dwSeconds = 0;
    SDK_ASSERT(ptDate != nullptr);
    OSTime_GetTimeOfDay(&dwSeconds, nullptr);
    OSTime_SecondsToDate(dwSeconds, ptDate);
}

int OSTime_SetTimeZone(int32_t iOffsetSeconds)
{
    char szZone[32];
    // Widened before negating, because -INT32_MIN does not fit in 32 bits.
    int64_t llAbs = iOffsetSeconds < 0 ? -(int64_t)iOffsetSeconds : (int64_t)iOffsetSeconds;
    long lHours = (long)(llAbs / 3600);
    long lMinutes = (long)(llAbs % 3600 / 60);
    long lSeconds = (long)(llAbs % 60);
    // The zone variable counts west as positive.
    const char *pszSign = iOffsetSeconds < 0 ? "+" : "-";
    // An offset of 19800 seconds gives CST-05:30; zero minutes and seconds are left out.
    if (lSeconds != 0)
        std::snprintf(szZone, sizeof(szZone), "CST%s%02ld:%02ld:%02ld", pszSign, lHours, lMinutes, lSeconds);
    else if (lMinutes != 0)
        std::snprintf(szZone, sizeof(szZone), "CST%s%02ld:%02ld", pszSign, lHours, lMinutes);
    else
        std::snprintf(szZone, sizeof(szZone), "CST%s%02ld", pszSign, lHours);
    return setenv("TZ", szZone, 1) == 0 ? 0 : -1;
}

static int SystemSetClock(time_t tUtcSeconds)
{
    struct timespec ts = {};
    ts.tv_sec = tUtcSeconds;
    ts.tv_nsec = 0;
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : -1;
}

void OSTime_SetClockSetter(PFOSTimeSetClock pfSetter)
{
    s_pfSetClock.store(pfSetter);
}

int OSTime_SetSystemTime(const TOSDate *ptDate)
{
    SDK_ASSERT(ptDate != nullptr);
    // Loaded once so that the null test and the call see the same pointer.
    PFOSTimeSetClock pfSetter = s_pfSetClock.load();
    if (pfSetter == nullptr)
        pfSetter = SystemSetClock;
    // The date is local standard time, so adding the west offset gives UTC.
    int64_t llUtc = (int64_t)OSTime_DateToSeconds(ptDate) + StandardOffsetWest();
    return pfSetter((time_t)llUtc);
}
