// Calendar time: seconds since 1970-01-01 against a date record for the years
// 1970 to 2035, the local time and zone, and setting the zone and the clock.
// These read the time of day; time-outs use OSClock instead.
// Ownership: none. Threads: any, except that OSTime_SetTimeZone changes the
// process environment unsynchronised. Time-outs: none, nothing blocks.
#ifndef OSLAYER_OSTIME_H
#define OSLAYER_OSTIME_H

#include <cstdint>
#include <ctime>

typedef struct TOSDate {
    uint16_t wYear;       // 1970 to 2035
    uint16_t wMonth;      // 1 to 12
    uint16_t wDay;        // 1 to 31
    uint16_t wDayOfWeek;  // 0 Sunday to 6 Saturday
    uint16_t wHour;       // 0 to 23
    uint16_t wMinute;     // 0 to 59
    uint16_t wSecond;     // 0 to 59
} TOSDate;

// The last second the record holds: 2035-12-31 23:59:59.
#define OSTIME_MAX_SECONDS 2082758399u

// Out *ptDate: the date of dwSeconds; from OSTIME_MAX_SECONDS on, that second.
void OSTime_SecondsToDate(uint32_t dwSeconds, TOSDate *ptDate);

// Seconds since 1970-01-01 of *ptDate (day of week ignored). A year outside
// 1970..2035 or a month outside 1..12 is taken as the nearest valid one; the
// record is not changed. Dates before 1970-01-01 give 0.
uint32_t OSTime_DateToSeconds(const TOSDate *ptDate);

// Optional outs: local standard time in seconds (UTC less the zone's standard
// offset west, no daylight saving) and the microseconds / 1024 (0..976).
void OSTime_GetTimeOfDay(uint32_t *pdwSeconds, uint32_t *pdwFraction);

// The current offset of local time from UTC in seconds, east positive,
// daylight saving included.
int32_t OSTime_GetUTCOffset(void);

// Out *ptDate: the local standard time as OSTime_GetTimeOfDay gives it.
void OSTime_GetLocalDate(TOSDate *ptDate);

// Sets "TZ" to "CST" and the offset (east positive) in the zone variable's
// west-positive form, e.g. 28800 gives "CST-08". 0, or -1 when it cannot be set.
int OSTime_SetTimeZone(int32_t iOffsetSeconds);

// Sets the system clock to *ptDate, a local standard time (year clamped as in
// OSTime_DateToSeconds), with a zero sub-second part. Returns the clock
// setter's result: 0, or -1 (e.g. without the privilege).
int OSTime_SetSystemTime(const TOSDate *ptDate);

// The clock setter OSTime_SetSystemTime calls: tests put their own here so
// the machine's clock is never touched. Null restores the system's.
typedef int (*PFOSTimeSetClock)(time_t tUtcSeconds);
void OSTime_SetClockSetter(PFOSTimeSetClock pfSetter);

#endif
