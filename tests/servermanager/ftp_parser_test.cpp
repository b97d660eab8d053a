// Readers of FTP server text: reply lines fed in any split, PASV addresses,
// PWD folders and listing lines. Tables of what a server may send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FtpList.h"
#include "FtpReply.h"
#include "servermanager/SMO_Ftp.h"

namespace {

// Checks the FTP text readers against tables of input and expected result. The reply tests reset a
// TFtpReply, feed it one or more pieces and only then read its codes and texts, while the PASV,
// PWD and listing parsers get a whole text with its length. Listing lines are tried singly first
// and then as one text, where FtpList_Next moves a position from line to line. No state passes
// from one test to another, so a row can be added to a table without touching the rest.
struct ReplyCase {
    const char *pszName;
    std::string strBytes;
    std::vector<uint16_t> vCodes;
    std::string strLast;  // text of the latest reply
};

// Copies just the first dwCount entries, so one vector comparison checks the number of replies,
// their values and their order.
std::vector<uint16_t> Codes(const TFtpReply &t)
{
    return std::vector<uint16_t>(t.awCode, t.awCode + t.dwCount);
}

TEST(FtpReplyTest, CompleteRepliesInEverySplit)
{
    // A multi-line reply counts once, when its code comes back followed by a blank: "230-Welcome",
    // "230-more", "230 Logged in" give one 230, and the kept text is the closing line. Until that
    // line arrives there is no code at all, as in "dash line alone".
    const std::vector<ReplyCase> vCases = {
        {"one line", "220 ready\r\n", {220}, "220 ready"},
        {"bare code", "230\r\n", {230}, "230"},
        {"no line end yet", "220 rea", {}, ""},
        {"preliminary then greeting", "120 soon\r\n220 now\r\n", {120, 220}, "220 now"},
        {"multi-line", "230-Welcome\r\n230-more\r\n230 Logged in\r\n", {230}, "230 Logged in"},
        // Inside a multi-line reply a line with another code is text, not a reply.
        {"inner code line", "220-Hello\r\n331 not a reply\r\n220 ready\r\n", {220}, "220 ready"},
        {"dash line alone", "220-Hello\r\n", {}, ""},
        {"LF only", "150 go\n226 done\n", {150, 226}, "226 done"},
        {"not a code", "22 x\r\nabc\r\n2a0 x\r\n", {}, ""},
        {"blank lines", "\r\n\r\n\n257 \"/\"\r\n", {257}, "257 \"/\""},
    };
    for (const ReplyCase &c : vCases) {
        // Whole, and cut at every byte: the result must not depend on how reads split.
        for (size_t sizCut = 0; sizCut <= c.strBytes.size(); ++sizCut) {
            // Both ends are included, so one of the two feeds is sometimes empty and must still
            // return S_OK. For "230\r\n" there are six runs, and the cut at 4 parts the CR from
            // the LF.
            SCOPED_TRACE(std::string(c.pszName) + " cut at " + std::to_string(sizCut));
            TFtpReply t;
            // A fresh start for each cut; otherwise codes from the run before would be counted
            // again.
            FtpReply_Reset(&t);
            ASSERT_EQ(FtpReply_Feed(&t, (const uint8_t *)c.strBytes.data(), (uint32_t)sizCut), S_OK);
            ASSERT_EQ(
                FtpReply_Feed(&t, (const uint8_t *)c.strBytes.data() + sizCut, (uint32_t)(c.strBytes.size() - sizCut)),
                S_OK);
            EXPECT_EQ(Codes(t), c.vCodes);
            // With no finished reply this reads index 0 while dwCount is 0, and the text must be
            // empty: the unfinished "220 rea" may not show through.
            EXPECT_EQ(std::string(FtpReply_Text(&t, t.dwCount ? t.dwCount - 1 : 0)), c.strLast);
        }
    }
}

TEST(FtpReplyTest, KeepsFirstReplyTextAndCutsLongLines)
{
    TFtpReply t;
    FtpReply_Reset(&t);
    // The first line has 1004 characters before its line end, which is meant to be more than a
    // kept text can hold. The second shows that the dropped tail does not swallow the reply after
    // it.
    std::string strLong = "227 " + std::string(1000, 'x') + "\r\n226 done\r\n";
    ASSERT_EQ(FtpReply_Feed(&t, (const uint8_t *)strLong.data(), (uint32_t)strLong.size()), S_OK);
    ASSERT_EQ(Codes(t), (std::vector<uint16_t>{227, 226}));
    // Four characters of "227 " and FTPREPLY_TEXT_SIZE - 5 of the filler make FTPREPLY_TEXT_SIZE -
    // 1, which leaves one place for the terminator.
    EXPECT_EQ(std::string(FtpReply_Text(&t, 0)), "227 " + std::string(FTPREPLY_TEXT_SIZE - 5, 'x'));
    EXPECT_EQ(std::string(FtpReply_Text(&t, 1)), "226 done");
}

TEST(FtpReplyTest, EndlessOrUnendingServersAreCutOff)
{
    // Text that never completes a reply.
    TFtpReply t;
    FtpReply_Reset(&t);
    // The limit itself is still accepted; only the byte after it fails.
    std::string strJunk(FTPREPLY_BYTE_LIMIT, 'j');
    EXPECT_EQ(FtpReply_Feed(&t, (const uint8_t *)strJunk.data(), (uint32_t)strJunk.size()), S_OK);
    EXPECT_EQ(FtpReply_Feed(&t, (const uint8_t *)"j", 1), SMO_FTP_E_REPLY_UNREADABLE);
    // More replies than are kept.
    FtpReply_Reset(&t);
    // The reset must clear the byte count too, or this text would fail at once because the limit
    // was passed above.
    std::string strMany;
    for (unsigned i = 0; i < FTPREPLY_MAX_CODES; ++i)
        strMany += "120 wait\r\n";
    EXPECT_EQ(FtpReply_Feed(&t, (const uint8_t *)strMany.data(), (uint32_t)strMany.size()), S_OK);
    EXPECT_EQ(t.dwCount, FTPREPLY_MAX_CODES);
    // One reply too many is an error, not silently dropped, so a caller cannot mistake a cut list
    // of codes for the full one.
    EXPECT_EQ(FtpReply_Feed(&t, (const uint8_t *)"120 wait\r\n", 10), SMO_FTP_E_REPLY_UNREADABLE);
}

TEST(FtpReplyTest, PassiveAddressTable)
{
    struct Case {
        const char *pszText;
        SCODE sc;
        const char *pszAddr;
        uint16_t wPort;
    };
    // The last two numbers are the high and low byte of the port: 195 * 256 + 80 = 50000, and 0 *
    // 256 + 21 = 21. Exactly six numbers from 0 to 255 are taken, without blanks and with both
    // brackets. "000192" is refused although its value would fit.
    const Case aCases[] = {
        {"227 Entering Passive Mode (192,168,0,10,195,80)", S_OK, "192.168.0.10", 50000},
        {"227 =(9,9,9,9,1,2) then (192,0,2,10,0,21).", S_OK, "192.0.2.10", 21},  // the last "("
        {"227 Entering Passive Mode 192,168,0,10,195,80", SMO_FTP_E_PASV, "", 0},
        {"227 (192,168,0,10,195)", SMO_FTP_E_PASV, "", 0},
        {"227 (192,168,0,10,195,80,1)", SMO_FTP_E_PASV, "", 0},
        {"227 (192,168,0,256,195,80)", SMO_FTP_E_PASV, "", 0},
        {"227 (192,168,0,10,195,1000)", SMO_FTP_E_PASV, "", 0},
        {"227 (192,168,,10,195,80)", SMO_FTP_E_PASV, "", 0},
        {"227 (192, 168,0,10,195,80)", SMO_FTP_E_PASV, "", 0},
        {"227 (192,168,0,10,195,80", SMO_FTP_E_PASV, "", 0},
        {"227 (000192,168,0,10,195,80)", SMO_FTP_E_PASV, "", 0},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszText);
        char szAddr[16] = "";
        uint16_t wPort = 0;
        std::string str(c.pszText);
        ASSERT_EQ(FtpReply_ParsePasv(str.data(), (uint32_t)str.size(), szAddr, sizeof(szAddr), &wPort), c.sc);
        if (c.sc == S_OK) {
            EXPECT_STREQ(szAddr, c.pszAddr);
            EXPECT_EQ(wPort, c.wPort);
        }
    }
}

TEST(FtpReplyTest, PwdFolderTable)
{
    const std::pair<const char *, const char *> aCases[] = {
        {"257 \"/upload/fw\" is the current directory.", "/upload/fw"},
        {"257 \"\" empty", ""},
        {"257 no quotes", ""},
        {"257 \"unclosed", ""},
    };
    for (const auto &c : aCases) {
        // Left unset on purpose of the check below: the parser has to write a terminated text even
        // when it finds no folder.
        char szOut[SMO_FTP_TEXT_SIZE];
        std::string str(c.first);
        FtpReply_ParsePwd(str.data(), (uint32_t)str.size(), szOut, sizeof(szOut));
        EXPECT_STREQ(szOut, c.second) << c.first;
    }
    // A folder that does not fit is refused whole: a cut one names another folder.
    char szSmall[5];
    // "/abc" and its terminator fill the five bytes exactly; "/abcd" would need six.
    std::string str = "257 \"/abc\"";
    EXPECT_EQ(FtpReply_ParsePwd(str.data(), (uint32_t)str.size(), szSmall, sizeof(szSmall)), S_OK);
    EXPECT_STREQ(szSmall, "/abc");
    str = "257 \"/abcd\"";
    EXPECT_EQ(FtpReply_ParsePwd(str.data(), (uint32_t)str.size(), szSmall, sizeof(szSmall)), SMO_FTP_E_NAME_TOO_LONG);
    EXPECT_STREQ(szSmall, "");
}

TEST(FtpReplyTest, ReplyCodesOfAWholeText)
{
    const std::pair<std::string, std::string> aCases[] = {
        {"120 wait\r\n220 ready\r\n", "120220"},
        {"220-hello\r\n120 inside\r\n220 end", "220"},  // a multi-line reply is one; no final line end
        {"no code\r\n", ""},
    };
    for (const auto &c : aCases) {
        char szCodes[3 * FTPREPLY_MAX_CODES + 1];
        // The return value is the number of codes, and each takes three digits: "120220" has six
        // characters, so 2 is expected, and an empty result gives 0.
        EXPECT_EQ(SMO_SockFtp_ParseReplyCodes(c.first.data(), (uint32_t)c.first.size(), szCodes),
                  (SCODE)(c.second.size() / 3))
            << c.first;
        EXPECT_EQ(std::string(szCodes), c.second) << c.first;
    }
    EXPECT_EQ(SMO_SockFtp_ParseReplyCodes(nullptr, 0, nullptr), SMO_FTP_E_INVALID_ARG);
}

TEST(FtpListTest, LineTable)
{
    struct Case {
        const char *pszLine;
        SCODE sc;
        uint32_t dwKind;
        const char *pszName;
    };
    // The first character decides the kind, and the name starts one blank after the time or year,
    // so a second blank belongs to the name (" lead"). The group may be absent and the month may
    // be in lower case. "." and ".." are skipped as normal lines, but a name with '/' makes the
    // line unreadable.
    const Case aCases[] = {
        {"-rw-r--r--   1 root     root        12001 Dec 18 23:06 flash.bin", S_OK, FTPLIST_KIND_FILE, "flash.bin"},
        {"drwxr-xr-x   2 root     root         4096 Dec 18 23:06 www", S_OK, FTPLIST_KIND_DIR, "www"},
        // A name with blanks is one name, not the part after its last blank.
        {"-rw-r--r--   1 root     root            1 Dec 18 23:06 a b.txt", S_OK, FTPLIST_KIND_FILE, "a b.txt"},
        {"-rw-r--r--   1 root     root            1 Dec 18 23:06  lead", S_OK, FTPLIST_KIND_FILE, " lead"},
        // A link is the link's name; its target is never named.
        {"lrwxrwxrwx   1 root     root           13 Dec 18 23:06 link -> ../keep.txt", S_OK, FTPLIST_KIND_LINK, "link"},
        {"lrwxrwxrwx   1 root     root           13 Dec 18 23:06 my link -> /etc/passwd", S_OK, FTPLIST_KIND_LINK,
         "my link"},
        {"-rw-r--r--   1 owner        5 Jan 02  2024 nogroup", S_OK, FTPLIST_KIND_FILE, "nogroup"},
        {"-rw-r--r--   1 0 0 5 jan 2 2024 lower", S_OK, FTPLIST_KIND_FILE, "lower"},
        {"-rw-r--r--+  1 root root 5 Dec 18 23:06 acl", S_OK, FTPLIST_KIND_FILE, "acl"},
        {"total 24", FTPLIST_S_SKIP, 0, ""},
        {"   ", FTPLIST_S_SKIP, 0, ""},
        {"drwxr-xr-x   2 root     root         4096 Dec 18 23:06 .", FTPLIST_S_SKIP, 0, ""},
        {"drwxr-xr-x   2 root     root         4096 Dec 18 23:06 ..", FTPLIST_S_SKIP, 0, ""},
        {"-rw-r--r--   1 root     root            1 Dec 18 23:06 ../../etc/x", SMO_FTP_E_LIST_UNREADABLE, 0, ""},
        {"12-18-26  11:06PM       <DIR>          www", SMO_FTP_E_LIST_UNREADABLE, 0, ""},
        {"-rw-r--r--   1 root     root            1 Dec 18 23:06", SMO_FTP_E_LIST_UNREADABLE, 0, ""},
        {"-rw-r--r--   1 root     root            1 Dec 18 23:06 ", SMO_FTP_E_LIST_UNREADABLE, 0, ""},
        {"?rw-r--r--   1 root     root            1 Dec 18 23:06 x", SMO_FTP_E_LIST_UNREADABLE, 0, ""},
        {"name.with.dot.", SMO_FTP_E_LIST_UNREADABLE, 0, ""},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszLine);
        std::string str(c.pszLine);
        TFtpListEntry t;
        ASSERT_EQ(FtpList_ParseLine(str.data(), (uint32_t)str.size(), &t), c.sc);
        // Kind and name are compared for accepted lines only; in the other rows they are fillers.
        if (c.sc == S_OK) {
            EXPECT_EQ(t.dwKind, c.dwKind);
            EXPECT_STREQ(t.szName, c.pszName);
        }
    }
    // An overlong name is refused, not cut, since a shortened one could name another file.
    std::string strLong = "-rw-r--r--   1 root root 1 Dec 18 23:06 " + std::string(SMO_FTP_TEXT_SIZE, 'n');
    TFtpListEntry t;
    EXPECT_EQ(FtpList_ParseLine(strLong.data(), (uint32_t)strLong.size(), &t), SMO_FTP_E_LIST_UNREADABLE);
}

TEST(FtpListTest, WalksLinesOfAListing)
{
    std::string strText = "total 8\r\n"
                          "-rw-r--r--   1 root root 1 Dec 18 23:06 one\r\n"
                          "\r\n"
                          "drwxr-xr-x   2 root root 4096 Dec 18 23:06 two words\n"
                          "-rw-r--r--   1 root root 1 Dec 18 23:06 last";  // no line end after the last line
    std::vector<std::string> vNames;
    uint32_t dwPos = 0;
    SCODE sc;
    TFtpListEntry t;
    // Skipped lines move dwPos on as well, which is what brings the loop to FTPLIST_S_END.
    while ((sc = FtpList_Next(strText.data(), (uint32_t)strText.size(), &dwPos, &t)) != FTPLIST_S_END) {
        ASSERT_TRUE(sc == S_OK || sc == FTPLIST_S_SKIP);
        if (sc == S_OK)
            vNames.push_back(t.szName);
    }
    EXPECT_EQ(vNames, (std::vector<std::string>{"one", "two words", "last"}));
}

TEST(FtpCodesTest, EveryCodeHasText)
{
    // Walks the codes as consecutive numbers, so a code added after SMO_FTP_E_NAME_TOO_LONG is
    // tested only once this upper bound is moved.
    for (SCODE sc = SMO_FTP_E_INVALID_ARG; sc <= SMO_FTP_E_NAME_TOO_LONG; ++sc) {
        // This value lies inside the range but is expected to have no text.
        if (sc == 0x800700d7u)
            EXPECT_EQ(SMO_SockFtp_GetCodeText(sc), nullptr);
        else
            EXPECT_NE(SMO_SockFtp_GetCodeText(sc), nullptr) << std::hex << sc;
    }
}

}  // namespace
