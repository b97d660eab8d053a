// Calendar conversion against the C library over the whole range, the
// documented edge dates, and the zone and clock setters (the clock only
// through a test setter; the zone only in this process, restored after).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "oslayer/OSTime.h"

namespace {

// Builds a record from plain numbers. The weekday field stays 0 because of the zeroed start, so
// tests that check it carry the expected weekday separately. Out-of-range months and days such as
// 0 or 13 pass through unchanged, which the clamping test relies on.
TOSDate Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TOSDate t = {};
    t.wYear = (uint16_t)y;
    t.wMonth = (uint16_t)mo;
    t.wDay = (uint16_t)d;
    t.wHour = (uint16_t)h;
    t.wMinute = (uint16_t)mi;
    t.wSecond = (uint16_t)s;
    return t;
}

TEST(OSTimeTest, EveryDayMatchesGmtimeBothWays)
{
    // Division rounds down to the index of the last whole day. The limit is 2035-12-31 23:59:59,
    // or 2082758399, which gives day 24105; that day's second 86399 is exactly the limit, so the
    // loop never goes past it.
    const uint32_t dwLastDay = OSTIME_MAX_SECONDS / 86400;
    for (uint32_t dwDay = 0; dwDay <= dwLastDay; dwDay++) {
        // First and last second of the day, and one that walks through it.
        for (uint32_t dwInDay : {0u, 86399u, (dwDay * 7919u) % 86400u}) {
            // The walking second moves 7919 on per day, modulo 86400: day 1 tests 02:11:59 and day
            // 11 wraps to second 709. Neither product overflows 32 bits within the loop's range.
            uint32_t dwSeconds = dwDay * 86400u + dwInDay;
            time_t t = (time_t)dwSeconds;
            struct tm tmRef = {};
            // gmtime_r ignores the process time zone, so the reference does not depend on TZ.
            // ASSERT ends the test at the first mismatch instead of reporting thousands of days.
            ASSERT_NE(nullptr, gmtime_r(&t, &tmRef));
            TOSDate tDate = {};
            OSTime_SecondsToDate(dwSeconds, &tDate);
            ASSERT_EQ(tmRef.tm_year + 1900, tDate.wYear) << dwSeconds;
            ASSERT_EQ(tmRef.tm_mon + 1, tDate.wMonth) << dwSeconds;
            ASSERT_EQ(tmRef.tm_mday, tDate.wDay) << dwSeconds;
            ASSERT_EQ(tmRef.tm_wday, tDate.wDayOfWeek) << dwSeconds;
            ASSERT_EQ(tmRef.tm_hour, tDate.wHour) << dwSeconds;
            ASSERT_EQ(tmRef.tm_min, tDate.wMinute) << dwSeconds;
            ASSERT_EQ(tmRef.tm_sec, tDate.wSecond) << dwSeconds;
            ASSERT_EQ(dwSeconds, OSTime_DateToSeconds(&tDate)) << dwSeconds;
        }
    }
}

TEST(OSTimeTest, EdgeSecondsGiveDocumentedDates)
{
    // Weekdays count from Sunday as 0, so Thursday 1970-01-01 is 4. Inputs one second past the
    // limit and up to the 32-bit maximum must give the last second of 2035, not wrap around.
    struct {
        uint32_t dwSeconds;
        TOSDate tExpected;
        int iDayOfWeek;
    } atCases[] = {
        {0, Date(1970, 1, 1), 4},
        {951782400, Date(2000, 2, 29), 2},
        {OSTIME_MAX_SECONDS, Date(2035, 12, 31, 23, 59, 59), 1},
        {OSTIME_MAX_SECONDS + 1, Date(2035, 12, 31, 23, 59, 59), 1},
        {4000000000u, Date(2035, 12, 31, 23, 59, 59), 1},
        {0xFFFFFFFFu, Date(2035, 12, 31, 23, 59, 59), 1},
    };
    for (const auto &c : atCases) {
        TOSDate t = {};
        OSTime_SecondsToDate(c.dwSeconds, &t);
        EXPECT_EQ(c.tExpected.wYear, t.wYear) << c.dwSeconds;
        EXPECT_EQ(c.tExpected.wMonth, t.wMonth) << c.dwSeconds;
        EXPECT_EQ(c.tExpected.wDay, t.wDay) << c.dwSeconds;
        EXPECT_EQ(c.iDayOfWeek, t.wDayOfWeek) << c.dwSeconds;
        EXPECT_EQ(c.tExpected.wHour, t.wHour) << c.dwSeconds;
        EXPECT_EQ(c.tExpected.wMinute, t.wMinute) << c.dwSeconds;
        EXPECT_EQ(c.tExpected.wSecond, t.wSecond) << c.dwSeconds;
    }
}

TEST(OSTimeTest, OutOfRangeFieldsAreClampedWithoutTouchingTheRecord)
{
    // Years are pulled into 1970 to 2035 while month and day are kept: 1969-12-31 becomes
    // 1970-12-31, 364 days or 31449600 seconds. 1970-01-00 would lie 86400 seconds before the
    // epoch and must give 0, not a huge unsigned value.
    struct {
        TOSDate tIn;
        uint32_t dwExpected;
    } atCases[] = {
        {Date(1969, 12, 31), 31449600u},  // 1970-12-31
        {Date(2036, 1, 1), 2051222400u},  // 2035-01-01
        {Date(0, 3, 1), 5097600u},        // 1970-03-01
        {Date(2000, 0, 1), 946684800u},   // month 0 as January
        {Date(2000, 13, 1), 975628800u},  // month 13 as December
        {Date(1970, 1, 0), 0u},           // before the epoch
        {Date(2035, 12, 31, 23, 59, 59), OSTIME_MAX_SECONDS},
    };
    for (const auto &c : atCases) {
        TOSDate t = c.tIn;
        EXPECT_EQ(c.dwExpected, OSTime_DateToSeconds(&t)) << c.tIn.wYear << "-" << c.tIn.wMonth;
        EXPECT_EQ(c.tIn.wYear, t.wYear);
        EXPECT_EQ(c.tIn.wMonth, t.wMonth);
    }
}

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string because a later setenv may invalidate the pointer from
        // getenv. The flag keeps an unset TZ apart from one set to empty text.
        const char *psz = std::getenv("TZ");
        m_bHadTZ = psz != nullptr;
        if (m_bHadTZ)
            m_strTZ = psz;
    }
    void TearDown() override
    {
        if (m_bHadTZ)
            setenv("TZ", m_strTZ.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library must read TZ again after the restore, or later tests could still run with
        // this test's zone.
        tzset();
        OSTime_SetClockSetter(nullptr);
    }
    bool m_bHadTZ = false;
    std::string m_strTZ;
};

TEST_F(ZoneTest, SetTimeZoneWritesWestPositiveText)
{
    // POSIX zone text counts west as positive, so the sign is the reverse of the offset: 28800
    // seconds east is "CST-08". Minutes and seconds appear when needed: 3661 gives "-01:01:01",
    // and 3601 keeps its zero minutes as "-01:00:01".
    struct {
        int32_t iOffset;
        const char *pszTZ;
    } atCases[] = {
        {28800, "CST-08"}, {-19800, "CST+05:30"}, {3661, "CST-01:01:01"},
        {0, "CST-00"},     {-36000, "CST+10"},    {3601, "CST-01:00:01"},
    };
    for (const auto &c : atCases) {
        EXPECT_EQ(0, OSTime_SetTimeZone(c.iOffset));
        ASSERT_NE(nullptr, std::getenv("TZ"));
        EXPECT_STREQ(c.pszTZ, std::getenv("TZ"));
        EXPECT_EQ(c.iOffset, OSTime_GetUTCOffset()) << c.pszTZ;
    }
}

TEST_F(ZoneTest, LocalTimeIsUtcPlusStandardOffset)
{
    ASSERT_EQ(0, OSTime_SetTimeZone(19800));
    uint32_t dwSeconds = 0;
    // Starts above the accepted limit of 976, so a call that leaves it unwritten fails the check
    // below.
    uint32_t dwFraction = 9999;
    time_t tBefore = time(nullptr);
    OSTime_GetTimeOfDay(&dwSeconds, &dwFraction);
    time_t tAfter = time(nullptr);
    EXPECT_GE((int64_t)dwSeconds, (int64_t)tBefore + 19800);
    EXPECT_LE((int64_t)dwSeconds, (int64_t)tAfter + 19800);
    EXPECT_LE(dwFraction, 976u);
    OSTime_GetTimeOfDay(nullptr, nullptr);  // both outs are optional

    TOSDate tLocal = {};
    OSTime_GetLocalDate(&tLocal);
    TOSDate tExpected = {};
    OSTime_SecondsToDate((uint32_t)(tBefore + 19800), &tExpected);
    EXPECT_EQ(tExpected.wYear, tLocal.wYear);
    EXPECT_EQ(tExpected.wMonth, tLocal.wMonth);
    // The expected date comes from the earlier clock reading, so the local one may be up to 2
    // seconds later. The subtraction is unsigned: a local time before the expected one wraps to a
    // huge number and fails too.
    EXPECT_LE(OSTime_DateToSeconds(&tLocal) - OSTime_DateToSeconds(&tExpected), 2u);
}

// The setter receives nothing but the time, so the value it saw and the result it must return pass
// through these globals.
time_t g_tSetTo = 0;
int g_iSetterResult = 0;

int RecordingSetter(time_t tUtc)
{
    g_tSetTo = tUtc;
    return g_iSetterResult;
}

TEST_F(ZoneTest, SetSystemTimeSendsUtcToTheSetter)
{
    // Must come before OSTime_SetSystemTime, so that the call reaches the recorder and not the
    // machine's clock.
    OSTime_SetClockSetter(RecordingSetter);
    ASSERT_EQ(0, OSTime_SetTimeZone(28800));  // local = UTC + 8 h
    // 2020-01-02 03:04:05 local is 1577934245 when read as UTC; taking off 8 hours gives
    // 2020-01-01 19:04:05. The second case also shows that a setter's failure result is handed
    // back to the caller.
    struct {
        TOSDate tLocal;
        time_t tUtc;
        int iResult;
    } atCases[] = {
        {Date(2020, 1, 2, 3, 4, 5), 1577934245 - 28800, 0},
        {Date(2050, 6, 1), 2064268800 - 28800, -1},  // year clamped to 2035
    };
    for (const auto &c : atCases) {
        g_iSetterResult = c.iResult;
        TOSDate t = c.tLocal;
        EXPECT_EQ(c.iResult, OSTime_SetSystemTime(&t));
        EXPECT_EQ(c.tUtc, g_tSetTo);
        // The year is clamped for the conversion alone; the caller's record still says 2050.
        EXPECT_EQ(c.tLocal.wYear, t.wYear);
    }
}

}  // namespace
