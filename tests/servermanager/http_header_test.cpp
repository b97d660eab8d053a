// The end of a reply header, as every HTTP path of the SDK judges it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "servermanager/HttpHeader.h"

namespace {

// Checks that HttpHeader_FindEnd gives the offset just past the blank line closing a header, or 0
// while that line is incomplete. "HTTP/1.0 200 OK" has 15 characters, so two CR LF pairs end at 19
// and two bare LFs at 17.
TEST(HttpHeaderEnd, EitherLineEndClosesTheHeader)
{
    struct Row {
        const char *pszText;
        size_t sizEnd;  // 0: not complete yet
    } const rows[] = {
        {"HTTP/1.0 200 OK\r\n\r\nbody", 19},
        {"HTTP/1.0 200 OK\n\nbody", 17},
        {"HTTP/1.0 200 OK\r\n\nbody", 18},
        {"HTTP/1.0 200 OK\n\r\nbody", 18},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n", 25},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", 0},
        {"HTTP/1.0 200 OK\r\n\r", 0},
        {"HTTP/1.0 200 OK\r\r\n", 0},
        {"\n", 0},
        {"", 0},
    };
    for (const Row &r : rows) {
        std::string s = r.pszText;
        EXPECT_EQ(HttpHeader_FindEnd(s.data(), s.size()), r.sizEnd) << s;
    }
}

TEST(HttpHeaderEnd, LooksOnlyInsideTheGivenLength)
{
    const char ach[] = "HTTP/1.0 200 OK\r\n\r\n";
    // The final LF is in the array but outside the given length, so it must not count.
    EXPECT_EQ(HttpHeader_FindEnd(ach, std::strlen(ach) - 1), 0u);
    EXPECT_EQ(HttpHeader_FindEnd(ach, std::strlen(ach)), std::strlen(ach));
}

}  // namespace
