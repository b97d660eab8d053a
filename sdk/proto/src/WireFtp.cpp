// FTP reply codes and passive-mode numbers, read through the bounded cursor.
#include "proto/WireFtp.h"

// Classifies a reply line by its first three bytes and the one behind them, and reads passive-mode
// numbers digit by digit from a cursor that moves on even when the read fails.
static bool IsDigit(int ch)
{
    return ch >= '0' && ch <= '9';
}

int WireFtp_LineKind(const char *pchLine, size_t sizLen, int bTabIsBlank, uint32_t *pdwCode)
{
    if (sizLen < 3 || !IsDigit(pchLine[0]) || !IsDigit(pchLine[1]) || !IsDigit(pchLine[2]))
        return WIREFTP_LINE_TEXT;
    *pdwCode = (uint32_t)(pchLine[0] - '0') * 100u + (uint32_t)(pchLine[1] - '0') * 10u + (uint32_t)(pchLine[2] - '0');
    // A line of just three digits counts as followed by a blank, so "226" is final, while "226-"
    // is a first line and "2264" is other.
    char chNext = sizLen > 3 ? pchLine[3] : ' ';
    if (chNext == ' ' || chNext == '\r' || chNext == '\n' || (bTabIsBlank && chNext == '\t'))
        return WIREFTP_LINE_FINAL;
    return chNext == '-' ? WIREFTP_LINE_FIRST : WIREFTP_LINE_OTHER;
}

int WireFtp_ReadHostPort(TByteCursor *ptCur, size_t sizMaxDigits, uint32_t adwNum[6])
{
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (ByteCursor_Peek(ptCur) != ',')
                return -1;
            ByteCursor_Skip(ptCur, 1);
        }
        size_t sizDigits = 0;
        uint32_t dwValue = 0;
        // With a limit of 3, "1234," stops after 123 and the next round fails on the missing
        // comma.
        while (sizDigits < sizMaxDigits && IsDigit(ByteCursor_Peek(ptCur))) {
            dwValue = dwValue * 10u + (uint32_t)(ByteCursor_Peek(ptCur) - '0');
            ByteCursor_Skip(ptCur, 1);
            ++sizDigits;
        }
        if (sizDigits == 0 || dwValue > 255)
            return -1;
        adwNum[i] = dwValue;
    }
    return 0;
}
