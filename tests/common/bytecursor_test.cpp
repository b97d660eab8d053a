// The shared cursor at its edges: no bytes, exactly enough, one short. A
// failed fetch must take nothing and leave the position where it was.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sdkcommon/ByteCursor.h"

using namespace std::string_literals;

namespace {

struct TCase {
    const char *pszName;
    std::string sData;  // the bytes the cursor covers
    size_t sizStart;    // position before the call
    std::function<int(TByteCursor *, uint64_t *)> fnOp;
    int iRc;             // expected result
    uint64_t qwValue;    // expected value when iRc is 0
    size_t sizPosAfter;  // expected position after the call
};

int U8(TByteCursor *pt, uint64_t *pq)
{
    uint8_t v = 0;
    int rc = ByteCursor_GetU8(pt, &v);
    *pq = v;
    return rc;
}
int U16BE(TByteCursor *pt, uint64_t *pq)
{
    uint16_t v = 0;
    int rc = ByteCursor_GetU16BE(pt, &v);
    *pq = v;
    return rc;
}
int U16LE(TByteCursor *pt, uint64_t *pq)
{
    uint16_t v = 0;
    int rc = ByteCursor_GetU16LE(pt, &v);
    *pq = v;
    return rc;
}
int U32BE(TByteCursor *pt, uint64_t *pq)
{
    uint32_t v = 0;
    int rc = ByteCursor_GetU32BE(pt, &v);
    *pq = v;
    return rc;
}
int U32LE(TByteCursor *pt, uint64_t *pq)
{
    uint32_t v = 0;
    int rc = ByteCursor_GetU32LE(pt, &v);
    *pq = v;
    return rc;
}
int Peek(TByteCursor *pt, uint64_t *pq)
{
    uint8_t v = 0;
    int rc = ByteCursor_PeekU8(pt, &v);
    *pq = v;
    return rc;
}

std::function<int(TByteCursor *, uint64_t *)> Bytes(size_t n)
{
    return [n](TByteCursor *pt, uint64_t *pq) {
        uint8_t ab[8] = {0};
        int rc = ByteCursor_GetBytes(pt, ab, n);
        *pq = 0;
        for (size_t i = 0; i < n && i < 8; ++i)
            *pq = (*pq << 8) | ab[i];
        return rc;
    };
}

std::function<int(TByteCursor *, uint64_t *)> Skip(size_t n)
{
    return [n](TByteCursor *pt, uint64_t *pq) {
        *pq = 0;
        return ByteCursor_Skip(pt, n);
    };
}

// The sub-cursor's length, first byte and the bytes it reaches.
std::function<int(TByteCursor *, uint64_t *)> Split(size_t n)
{
    return [n](TByteCursor *pt, uint64_t *pq) {
        TByteCursor tSub;
        std::memset(&tSub, 0xA5, sizeof(tSub));
        int rc = ByteCursor_Split(pt, n, &tSub);
        *pq = 0;
        uint8_t by = 0;
        if (rc == 0) {
            *pq = ByteCursor_Left(&tSub) * 1000u;
            if (ByteCursor_PeekU8(&tSub, &by) == 0)
                *pq += by;
            if (ByteCursor_Skip(&tSub, n + 1) == 0)
                return -99;  // a sub-cursor must end where it was cut
        }
        return rc;
    };
}

std::function<int(TByteCursor *, uint64_t *)> Find(const char *psz, size_t sizFrom)
{
    return [psz, sizFrom](TByteCursor *pt, uint64_t *pq) {
        size_t sizAt = 777;
        int rc = ByteCursor_Find(pt, sizFrom, psz, std::strlen(psz), &sizAt);
        *pq = rc == 0 ? sizAt : 0;
        return rc;
    };
}

std::function<int(TByteCursor *, uint64_t *)> FindLineStart(const char *psz, size_t sizFrom)
{
    return [psz, sizFrom](TByteCursor *pt, uint64_t *pq) {
        size_t sizAt = 777;
        int rc = ByteCursor_FindLineStart(pt, sizFrom, psz, std::strlen(psz), &sizAt);
        *pq = rc == 0 ? sizAt : 0;
        return rc;
    };
}

std::function<int(TByteCursor *, uint64_t *)> FindByte(uint8_t by, size_t sizFrom)
{
    return [by, sizFrom](TByteCursor *pt, uint64_t *pq) {
        size_t sizAt = 777;
        int rc = ByteCursor_FindByte(pt, sizFrom, by, &sizAt);
        *pq = rc == 0 ? sizAt : 0;
        return rc;
    };
}

// The line's length and last byte.
int Line(TByteCursor *pt, uint64_t *pq)
{
    TByteCursor tLine;
    int rc = ByteCursor_GetLine(pt, &tLine);
    *pq = 0;
    if (rc == 0) {
        size_t n = ByteCursor_Left(&tLine);
        *pq = n * 1000u + (n > 0 ? ByteCursor_Here(&tLine)[n - 1] : 0);
    }
    return rc;
}

std::function<int(TByteCursor *, uint64_t *)> Starts(const char *psz)
{
    return [psz](TByteCursor *pt, uint64_t *pq) {
        *pq = (uint64_t)ByteCursor_StartsNoCase(pt, psz, std::strlen(psz));
        return 0;
    };
}

std::function<int(TByteCursor *, uint64_t *)> Equals(const char *psz)
{
    return [psz](TByteCursor *pt, uint64_t *pq) {
        *pq = (uint64_t)ByteCursor_EqualsNoCase(pt, psz, std::strlen(psz));
        return 0;
    };
}

std::function<int(TByteCursor *, uint64_t *)> ToUInt(size_t sizDigits, unsigned long dwMax)
{
    return [sizDigits, dwMax](TByteCursor *pt, uint64_t *pq) {
        unsigned long v = 12345678;
        int rc = ByteCursor_ToUInt(pt, sizDigits, dwMax, &v);
        *pq = rc == 0 ? v : 0;
        return rc;
    };
}

// Copies 2 bytes from offset 1 into a buffer of the given size; the value is
// the copied text's first byte, or 1 when a failure emptied it.
std::function<int(TByteCursor *, uint64_t *)> Copy(size_t sizSize)
{
    return [sizSize](TByteCursor *pt, uint64_t *pq) {
        char sz[8] = "zzzzzzz";
        int rc = ByteCursor_CopyText(pt, 1, 2, sz, sizSize);
        *pq = rc == 0 ? (uint64_t)(uint8_t)sz[0] : (sz[0] == '\0' ? 1u : 0u);
        return rc;
    };
}

std::function<int(TByteCursor *, uint64_t *)> SeekTo(size_t n)
{
    return [n](TByteCursor *pt, uint64_t *pq) {
        *pq = 0;
        return ByteCursor_Seek(pt, n);
    };
}

int CutAtNul(TByteCursor *pt, uint64_t *pq)
{
    ByteCursor_CutAtNul(pt);
    *pq = ByteCursor_Len(pt);
    return 0;
}

const TCase s_atCases[] = {
    // Fixed-size fetches: empty, exact, one short, from a later position.
    {"u8 empty", "", 0, U8, -1, 0, 0},
    {"u8 exact", "\x7f", 0, U8, 0, 0x7f, 1},
    {"u8 at end", "\x01\x02", 2, U8, -1, 0, 2},
    {"peek exact", "\x9a", 0, Peek, 0, 0x9a, 0},
    {"peek empty", "", 0, Peek, -1, 0, 0},
    {"u16be exact", "\x12\x34", 0, U16BE, 0, 0x1234, 2},
    {"u16le exact", "\x12\x34", 0, U16LE, 0, 0x3412, 2},
    {"u16be one short", "\x12", 0, U16BE, -1, 0, 0},
    {"u16le one short", "\x00\x12"s, 1, U16LE, -1, 0, 1},
    {"u32be exact", "\xde\xad\xbe\xef", 0, U32BE, 0, 0xdeadbeefu, 4},
    {"u32le exact", "\xde\xad\xbe\xef", 0, U32LE, 0, 0xefbeaddeu, 4},
    {"u32be one short", "\xde\xad\xbe", 0, U32BE, -1, 0, 0},
    {"u32le one short after start", "\x00\xde\xad\xbe"s, 1, U32LE, -1, 0, 1},
    {"bytes 0 of empty", "", 0, Bytes(0), 0, 0, 0},
    {"bytes exact", "abc", 0, Bytes(3), 0, 0x616263, 3},
    {"bytes one short", "abc", 1, Bytes(3), -1, 0, 1},
    {"skip exact", "abc", 0, Skip(3), 0, 0, 3},
    {"skip one short", "abc", 1, Skip(3), -1, 0, 1},
    {"skip of empty", "", 0, Skip(1), -1, 0, 0},
    {"seek to length", "abc", 0, SeekTo(3), 0, 0, 3},
    {"seek past length", "abc", 1, SeekTo(4), -1, 0, 1},
    // Sub-cursors end where they were cut.
    {"split 0 of empty", "", 0, Split(0), 0, 0, 0},
    {"split exact", "xyz", 1, Split(2), 0, 2000 + 'y', 3},
    {"split one short", "xyz", 1, Split(3), -1, 0, 1},
    // Searches never look past the length.
    {"find in empty", "", 0, Find("a", 0), -1, 0, 0},
    {"find empty needle", "abc", 0, Find("", 0), -1, 0, 0},
    {"find at the very end", "abcd", 0, Find("cd", 0), 0, 2, 0},
    {"find cut by the length", "abc", 0, Find("cd", 0), -1, 0, 0},
    {"find after a near miss", "aab", 0, Find("ab", 0), 0, 1, 0},
    {"find from the length", "abc", 0, Find("c", 3), -1, 0, 0},
    {"find from past the length", "abc", 0, Find("c", 9), -1, 0, 0},
    {"find byte last", "abc", 0, FindByte('c', 0), 0, 2, 0},
    {"find byte from the length", "abc", 0, FindByte('c', 3), -1, 0, 0},
    {"line start at 0", "ab\nab", 0, FindLineStart("ab", 0), 0, 0, 0},
    {"line start after LF", "xab\nab", 0, FindLineStart("ab", 0), 0, 4, 0},
    {"line start none", "xab yab", 0, FindLineStart("ab", 0), -1, 0, 0},
    // Lines: CR LF, LF, a cut last line, nothing left.
    {"line empty", "", 0, Line, -1, 0, 0},
    {"line crlf", "ab\r\ncd", 0, Line, 0, 2000 + 'b', 4},
    {"line lf", "ab\ncd", 0, Line, 0, 2000 + 'b', 3},
    {"line last without lf", "ab\ncd", 3, Line, 0, 2000 + 'd', 5},
    {"line last ends in cr", "cd\r", 0, Line, 0, 2000 + 'd', 3},
    {"line blank", "\r\nx", 0, Line, 0, 0, 2},
    // Case-blind comparisons.
    {"starts exact", "Content", 0, Starts("cONTENT"), 0, 1, 0},
    {"starts one short", "Conten", 0, Starts("content"), 0, 0, 0},
    {"starts empty prefix", "", 0, Starts(""), 0, 1, 0},
    {"equals exact", "MD5", 0, Equals("md5"), 0, 1, 0},
    {"equals longer data", "MD5x", 0, Equals("md5"), 0, 0, 0},
    {"equals from position", "xMD5", 1, Equals("md5"), 0, 1, 1},
    // Numbers: the whole rest, in bounds.
    {"uint empty", "", 0, ToUInt(5, 65535), -1, 0, 0},
    {"uint at max", "65535", 0, ToUInt(5, 65535), 0, 65535, 0},
    {"uint one over max", "65536", 0, ToUInt(5, 65535), -1, 0, 0},
    {"uint too many digits", "000001", 0, ToUInt(5, 65535), -1, 0, 0},
    {"uint trailing byte", "12 ", 0, ToUInt(5, 65535), -1, 0, 0},
    {"uint digit over max", "7", 0, ToUInt(5, 5), -1, 0, 0},
    // Text copies: fits with its NUL, one byte short of room, beyond the data.
    {"copy fits", "abc", 0, Copy(3), 0, 'b', 0},
    {"copy no room for nul", "abc", 0, Copy(2), -1, 1, 0},
    {"copy past the data", "ab", 0, Copy(8), -1, 1, 0},
    {"copy into nothing", "abc", 0, Copy(0), -1, 0, 0},
    // A NUL ends text that may carry one.
    {"cut at nul", "ab\0cd"s, 4, CutAtNul, 0, 2, 2},
    {"cut without nul", "abc", 1, CutAtNul, 0, 3, 1},
};

TEST(ByteCursor, EdgesOfEveryOperation)
{
    for (const TCase &c : s_atCases) {
        SCOPED_TRACE(c.pszName);
        // A copy on the heap of exactly the given size, so that ASan sees
        // any read past the length.
        std::vector<uint8_t> data(c.sData.begin(), c.sData.end());
        uint8_t *pby = data.empty() ? nullptr : new uint8_t[data.size()];
        if (pby != nullptr)
            std::memcpy(pby, data.data(), data.size());
        static const uint8_t kNone = 0;
        TByteCursor tCur;
        ByteCursor_Init(&tCur, pby != nullptr ? pby : &kNone, data.size());
        ASSERT_EQ(0, ByteCursor_Seek(&tCur, c.sizStart));
        uint64_t qw = 0;
        EXPECT_EQ(c.iRc, c.fnOp(&tCur, &qw));
        if (c.iRc == 0 || c.qwValue != 0) {
            EXPECT_EQ(c.qwValue, qw);
        }
        EXPECT_EQ(c.sizPosAfter, ByteCursor_Pos(&tCur));
        EXPECT_LE(ByteCursor_Pos(&tCur), ByteCursor_Len(&tCur));
        delete[] pby;
    }
}

TEST(ByteCursor, NullDataHasNoBytes)
{
    TByteCursor tCur;
    uint8_t by = 0;
    ByteCursor_Init(&tCur, nullptr, 100);
    EXPECT_EQ(0u, ByteCursor_Left(&tCur));
    EXPECT_EQ(-1, ByteCursor_GetU8(&tCur, &by));
    EXPECT_EQ(-1, ByteCursor_Peek(&tCur));
    EXPECT_EQ(nullptr, ByteCursor_Here(&tCur));
}

}  // namespace
