// Motion and privacy-mask windows: reply parsing in both formats and the
// setparam builders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CommonFunc_ParamText.h"
#include "servercontroller/ServerController_DIDO.h"

namespace {

// Builds a reply in the syntax of ptFmt, one line per pair. In the quoted format the pair
// win_i0_left and 10 becomes motion_c0_win_i0_left='10' with a line end.
std::string Reply(const TParamFormat *ptFmt, const std::vector<std::pair<std::string, std::string>> &vLines)
{
    std::string str;
    for (const auto &l : vLines)
        str += "motion_c0_" + l.first + ptFmt->pszDelimiter + l.second + ptFmt->pszTerminator;
    return str;
}

// The order matters: the table test changes the name at index 0 and erases objsize at index 6 by
// position.
const std::vector<std::pair<std::string, std::string>> kWindow0 = {
    {"win_i0_name", "door"}, {"win_i0_enable", "1"},  {"win_i0_left", "10"},       {"win_i0_top", "20"},
    {"win_i0_width", "30"},  {"win_i0_height", "40"}, {"win_i0_objsize", "15abc"}, {"win_i0_sensitivity", "80"},
};

SCODE ParseMotion(const TParamFormat *ptFmt, const std::string &str, TMDInfo *pt)
{
    // The copy has no terminating zero, so the parser has to stop by the length it is given.
    std::vector<char> v(str.begin(), str.end());
    return ParamText_ParseMotionWindows(ptFmt, v.data(), (uint32_t)v.size(), pt);
}

}  // namespace

TEST(WindowParse, MotionRepliesTable)
{
    const TParamFormat *aptFmt[] = {&g_tParamFormatQuoted, &g_tParamFormatSpaced};
    for (const TParamFormat *p : aptFmt) {
        SCOPED_TRACE(p->pszDelimiter);
        TMDInfo t;
        // A fill other than zero shows which fields the parser wrote, and that it terminates the
        // name itself.
        std::memset(&t, 0x55, sizeof(t));
        ASSERT_EQ(S_OK, ParseMotion(p, Reply(p, kWindow0), &t));
        EXPECT_STREQ("door", t.atWindow[0].szName);
        EXPECT_EQ(1, t.atWindow[0].iEnable);
        EXPECT_EQ(10, t.atWindow[0].iLeft);
        EXPECT_EQ(40, t.atWindow[0].iHeight);
        // The value in the reply is "15abc": the leading digits count and the rest is dropped.
        EXPECT_EQ(15, t.atWindow[0].iObjSize);
        EXPECT_EQ(80, t.atWindow[0].iSensitivity);
        EXPECT_EQ(0x55, (uint8_t)t.atWindow[1].szName[0]);  // no key: untouched

        // Window 0 named but without objsize: fails with the first five filled.
        auto vCut = kWindow0;
        vCut.erase(vCut.begin() + 6);
        // Zeroed so that iObjSize 0 below means not written. Fields are stored as they are found,
        // so a failed parse leaves the record partly filled.
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(SC_E_MOTION_FIELD, ParseMotion(p, Reply(p, vCut), &t));
        EXPECT_EQ(40, t.atWindow[0].iHeight);
        EXPECT_EQ(0, t.atWindow[0].iObjSize);

        // An empty name leaves the window's fields; later windows still parse.
        auto vEmpty = kWindow0;
        vEmpty[0].second = "";
        // This window has a name but no other field, so the error expected below comes from window
        // 1, not from the empty name of window 0.
        vEmpty.push_back({"win_i1_name", "a name longer than fifteen"});
        std::memset(&t, 0, sizeof(t));
        // The reply still carries left=10 for this window; 77 surviving shows that the empty name
        // skips its other fields as well.
        t.atWindow[0].iLeft = 77;
        EXPECT_EQ(SC_E_MOTION_FIELD, ParseMotion(p, Reply(p, vEmpty), &t));
        EXPECT_EQ(77, t.atWindow[0].iLeft);
        // The name has 26 characters; 15 are kept and the zero takes the last byte.
        EXPECT_STREQ("a name longer t", t.atWindow[1].szName);
    }
    // Keys match whole name parts: "xwin_i0_name" is not window 0's name.
    TMDInfo t = {};
    // A reply that names no window is a success, not an error.
    EXPECT_EQ(S_OK, ParseMotion(&g_tParamFormatQuoted, "motion_c0_xwin_i0_name='evil'\r\n", &t));
    EXPECT_STREQ("", t.atWindow[0].szName);
    // A multi-byte name is cut on a character boundary.
    EXPECT_EQ(SC_E_MOTION_FIELD, ParseMotion(&g_tParamFormatQuoted,
                                             "motion_c0_win_i0_name='\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"
                                             "\xe6\x97\xa5\xe6\x97\xa5'\r\n",
                                             &t));
    // Six characters of three bytes make 18 bytes; five of them fill the 15 available. The name is
    // stored although the parse fails for the missing fields.
    EXPECT_EQ(std::string("\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"), t.atWindow[0].szName);
}

TEST(WindowParse, PrivacyMaskReply)
{
    // Five of the six fields, with height left out. The parser gets no channel argument, yet finds
    // keys of c1.
    std::string str = "privacymask_c1_win_i0_name='m0'\r\nprivacymask_c1_win_i0_enable='1'\r\n"
                      "privacymask_c1_win_i0_left='1'\r\nprivacymask_c1_win_i0_top='2'\r\n"
                      "privacymask_c1_win_i0_width='3'\r\n";
    std::vector<char> v(str.begin(), str.end());
    TPMInfo t = {};
    EXPECT_EQ(SC_E_PRIVACY_FIELD,
              ParamText_ParsePrivacyMaskWindows(&g_tParamFormatQuoted, v.data(), (uint32_t)v.size(), &t));
    str += "privacymask_c1_win_i0_height='4'\r\n";
    // The vector is a copy, so it has to be filled again after str has grown.
    v.assign(str.begin(), str.end());
    EXPECT_EQ(S_OK, ParamText_ParsePrivacyMaskWindows(&g_tParamFormatQuoted, v.data(), (uint32_t)v.size(), &t));
    EXPECT_EQ(4, t.atWindow[0].iHeight);
    EXPECT_EQ(3, t.atWindow[0].iWidth);
}

TEST(WindowParse, BuildersEncodeNamesAndSkipUnusedWindows)
{
    TPMInfo tPM = {};
    std::snprintf(tPM.atWindow[0].szName, SC_WINDOW_NAME_SIZE, "a");
    tPM.atWindow[0].iEnable = 1;
    // Windows 1 to 3 keep empty names and are left out, while window 4 keeps its own index in the
    // keys. Fields not set are still sent, as 0.
    std::snprintf(tPM.atWindow[4].szName, SC_WINDOW_NAME_SIZE, "b");
    tPM.atWindow[4].iHeight = 9;
    char sz[SC_COMMAND_SIZE];
    // The first argument becomes the number after "c" in each key.
    ASSERT_EQ(S_OK, CommonFunc_MakeSetPrivacyMaskCmd(2, &tPM, sz, sizeof(sz)));
    EXPECT_STREQ("/cgi-bin/admin/setparam.cgi?"
                 "privacymask_c2_win_i0_name=a&privacymask_c2_win_i0_enable=1&privacymask_c2_win_i0_left=0&"
                 "privacymask_c2_win_i0_top=0&privacymask_c2_win_i0_width=0&privacymask_c2_win_i0_height=0&"
                 "privacymask_c2_win_i4_name=b&privacymask_c2_win_i4_enable=0&privacymask_c2_win_i4_left=0&"
                 "privacymask_c2_win_i4_top=0&privacymask_c2_win_i4_width=0&privacymask_c2_win_i4_height=9&",
                 sz);

    TMDInfo tMD = {};
    // A full 16-byte name without terminator, carrying a pair of its own.
    std::memcpy(tMD.atWindow[1].szName, "&security_user_i", 16);
    ASSERT_EQ(S_OK, CommonFunc_MakeSetMotionCmd(0, &tMD, sz, sizeof(sz)));
    EXPECT_STREQ("/cgi-bin/admin/setparam.cgi?motion_c0_win_i1_name=%26security_user_i&motion_c0_win_i1_enable=0&"
                 "motion_c0_win_i1_left=0&motion_c0_win_i1_top=0&motion_c0_win_i1_width=0&motion_c0_win_i1_height=0&"
                 "motion_c0_win_i1_objsize=0&motion_c0_win_i1_sensitivity=0&",
                 sz);
    EXPECT_EQ(ERR_INVALID_ARG, CommonFunc_MakeSetMotionCmd(5, &tMD, sz, sizeof(sz)));
    // Path and name pair take 69 bytes and the enable pair 26, so a size of 100 runs out in the
    // left pair, at 119.
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_MakeSetMotionCmd(0, &tMD, sz, 100));
}
