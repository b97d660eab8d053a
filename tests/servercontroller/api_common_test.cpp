// The device API's pure functions and its container and handles without a
// device: result mapping, model rules, booleans, the parameter-name
// classifier, slots, defaults and the capability query.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "ServerManagerPriv.h"
#include "servercontroller/ServerManager.h"
#include "servermanager/SchedulerAgent.h"

namespace {

TEST(ApiMapErrorCode, EveryRowZeroAndPassThrough)
{
    // Each row pairs an input with its expected result, and several inputs share one result. The
    // codes 200 to 206 are mapped, so 207 checks the first value past that run and must come back
    // unchanged. Zero stays zero, so success is never turned into a failure by the mapping.
    const struct {
        SCODE in, out;
    } k[] = {
        {0x80040205u, SM_E_CONNECT},
        {0x80070042u, SM_E_CONNECT},
        {0x80070073u, SM_E_CONNECT},
        {0x810d001eu, SM_E_CONNECT},
        {0x8007007bu, SM_E_CONNECT},
        {0x80070082u, SM_E_AUTH},
        {0x80040201u, SM_E_AUTH},
        {0x80060301u, SM_E_AUTH},
        {201u, SM_E_AUTH},
        {0x80070083u, SM_E_NOT_FOUND},
        {0x80040206u, SM_E_NOT_FOUND},
        {0x8004020bu, SM_E_REQUEST},
        {0x810d0005u, SM_E_REQUEST},
        {200u, SM_E_REQUEST},
        {202u, SM_E_REPLY_TIMEOUT},
        {203u, SM_E_CONFIG_TRANSFER},
        {204u, SM_E_CONFIG_TRANSFER},
        {205u, SM_E_CONFIG_TRANSFER2},
        {206u, SM_E_CANCELLED},
        {0x80070043u, SM_E_CANCELLED},
        {0u, 0u},
        {0x80090003u, 0x80090003u},
        {0x80080012u, 0x80080012u},
        {0x00080020u, 0x00080020u},
        {207u, 207u},
    };
    // The failing input is printed in hexadecimal, so it can be matched to its row by eye.
    for (const auto &r : k)
        EXPECT_EQ(ServerManager_MapErrorCode(r.in), r.out) << std::hex << r.in;
}

TEST(ApiModelRules, SeriesGenerationAndRewrites)
{
    // The after column is the text left in the caller's buffer, because the call may rewrite a
    // model name as well as classify it. QC4101xxA becomes QS4408 through the A at index 8, while
    // B there, or no character at all, gives QS4407. The rows also fix that case is ignored, that
    // trailing text is accepted, and that unknown, short or empty names give -1 with the text
    // unchanged.
    const struct {
        const char *in;
        int32_t gen;
        const char *after;
    } k[] = {
        {"QS4203", 2, "QS4203"},
        {"qc43x5-extra", 2, "qc43x5-extra"},
        {"QC4304", 2, "QC4304"},
        {"QC4101xxA", 3, "QS4408"},
        {"QC4101xxB", 3, "QS4407"},
        {"QC4101", 3, "QS4407"},
        {"qs4102", 4, "QS4206"},
        {"XX2000", 4, "XX2000"},
        {"XX3000", 3, "XX3000"},
        {"XX7000", 1, "XX7000"},
        {"XX5000", -1, "XX5000"},
        {"AB", -1, "AB"},
        {"", -1, ""},
        {"A", -1, "A"},
    };
    for (const auto &r : k) {
        // The name is copied into a writable array because the call may change it in place; a
        // string literal must not be passed here. The 32 bytes leave room for every row before and
        // after the rewrite.
        char sz[32];
        std::strcpy(sz, r.in);
        EXPECT_EQ(ServerManager_GetModelGeneration(sz), r.gen) << r.in;
        EXPECT_STREQ(sz, r.after) << r.in;
        // The wide call starts again from r.in, not from the narrow buffer, which may already be
        // rewritten. Its result is converted back so that both forms are held to the same
        // generation and the same rewritten text.
        wchar_t wsz[32];
        std::mbstowcs(wsz, r.in, 32);
        EXPECT_EQ(ServerManager_GetModelGenerationW(wsz), r.gen) << r.in;
        char szBack[32];
        std::wcstombs(szBack, wsz, sizeof(szBack));
        EXPECT_STREQ(szBack, r.after) << r.in;
    }
    // The early name exactly fills its buffer: no byte after it is read.
    char *psz = new char[7];
    // Seven bytes are the six characters and the terminator, so the heap block ends where the text
    // ends. The longer QC4101 rows are told apart at index 8, which lies outside this block, so
    // the length has to be respected before that index is used.
    std::memcpy(psz, "QC4101", 7);
    // This call returns the generation as the character '3', while the two calls above return the
    // number 3.
    EXPECT_EQ(ServerManager_CheckModelList(psz), '3');
    delete[] psz;
}

TEST(ApiTextHelpers, BooleansCaseCompareAndConversion)
{
    // The row order is part of the check: a row's index plus one is its family number. Parsing
    // "Yes" must report family 4, and formatting with family 4 must give "Yes" or "No" back in the
    // same spelling.
    const struct {
        const char *pszTrue, *pszFalse;
    } k[] = {{"1", "0"},        {"YES", "NO"},     {"yes", "no"},    {"Yes", "No"},
             {"TRUE", "FALSE"}, {"true", "false"}, {"True", "False"}};
    for (int i = 0; i < 7; ++i) {
        int iFamily = 0;
        EXPECT_EQ(ServerManager_ParseBoolText(k[i].pszTrue, &iFamily), S_OK);
        EXPECT_EQ(iFamily, i + 1);
        // The family is cleared again so that the value left by the true text cannot satisfy the
        // check on the false text.
        iFamily = 0;
        EXPECT_EQ(ServerManager_ParseBoolText(k[i].pszFalse, &iFamily), S_OK);
        EXPECT_EQ(iFamily, i + 1);
        char sz[8];
        EXPECT_EQ(ServerManager_FormatBoolText(1, i + 1, sz), S_OK);
        EXPECT_STREQ(sz, k[i].pszTrue);
        EXPECT_EQ(ServerManager_FormatBoolText(0, i + 1, sz), S_OK);
        EXPECT_STREQ(sz, k[i].pszFalse);
    }
    // 99 is no family number, so finding it after the loop shows that a refused text leaves the
    // output alone. "yEs" and "YEs" are refused although "yes", "YES" and "Yes" pass: spellings
    // are matched exactly, not by ignoring case.
    int iFamily = 99;
    for (const char *psz : {"yEs", "YEs", "on", "", "2"})
        EXPECT_EQ(ServerManager_ParseBoolText(psz, &iFamily), 0xFFFFFFFFu) << psz;
    EXPECT_EQ(iFamily, 99);
    // Families 0 and 8 lie just outside the range 1 to 7, and 2 is neither true nor false. The
    // buffer keeps its earlier text through all three refusals, so a caller may not take its
    // content as a result without checking the code.
    char sz[8] = "keep";
    EXPECT_EQ(ServerManager_FormatBoolText(1, 0, sz), 0xFFFFFFFFu);
    EXPECT_EQ(ServerManager_FormatBoolText(1, 8, sz), 0xFFFFFFFFu);
    EXPECT_EQ(ServerManager_FormatBoolText(2, 1, sz), 0xFFFFFFFFu);
    EXPECT_STREQ(sz, "keep");

    // With a count of 2 just "Ab" and "ab" are compared, which are equal without case. A count of
    // 3 brings in C against d, which gives a negative result, and a count of 0 compares nothing
    // and gives equality.
    EXPECT_EQ(ServerManager_StrNCaseCmp(L"AbC", L"abd", 2), 0);
    EXPECT_LT(ServerManager_StrNCaseCmp(L"AbC", L"abd", 3), 0);
    EXPECT_EQ(ServerManager_StrNCaseCmp(L"x", L"y", 0), 0);
    // An array is needed because the text is lowered in place; the digit and the underscore stay
    // as they are.
    char szLow[] = "MiXeD_1";
    EXPECT_STREQ(ServerManager_StrToLower(szLow), "mixed_1");

    // On success the call hands over an allocated string that the caller owns and must release
    // with free, not delete.
    char *pszOut = nullptr;
    ASSERT_EQ(ServerManager_WcsToMbs(L"plain", &pszOut), S_OK);
    EXPECT_STREQ(pszOut, "plain");
    std::free(pszOut);
    // Outside ASCII the "C" locale cannot convert.
    pszOut = nullptr;
    // The failed conversion leaves the pointer null, so there is nothing to free on this path.
    EXPECT_EQ(ServerManager_WcsToMbs(L"caf\u00e9", &pszOut), SM_E_CONVERSION);
    EXPECT_EQ(pszOut, nullptr);

    char szEnc[32];
    // Characters with a meaning in a query become a percent sign and two hexadecimal digits: &
    // gives %26, the space %20 and the percent sign itself %25. The letter and the tilde pass
    // through unchanged.
    EXPECT_EQ(ServerManager_EncodeQueryValue("a& =+%~", szEnc, sizeof(szEnc)), S_OK);
    EXPECT_STREQ(szEnc, "a%26%20%3D%2B%25~");
    // Five ampersands encode to 15 characters, and the terminator makes 16. A size of 15 is
    // therefore refused and leaves an empty string, not a cut one, while 16 is the smallest size
    // that works.
    EXPECT_EQ(ServerManager_EncodeQueryValue("&&&&&", szEnc, 15), ERR_INVALID_ARG);
    EXPECT_STREQ(szEnc, "");
    EXPECT_EQ(ServerManager_EncodeQueryValue("&&&&&", szEnc, 16), S_OK);
}

TEST(ApiParamName, ClassifierRows)
{
    // The same name can give another id under another generation: system_ntp is 17 for generation
    // 1 and 75 for generation 4. Some ids carry a channel in their upper 16 bits: 0x20248 is 2
    // above 0x248, which is 584, the plain id that the same motion name gets under generation 3.
    // Rows with SM_E_UNKNOWN_NAME expect -1 and 0, the values set before the call.
    const struct {
        const char *name;
        int32_t gen;
        SCODE sc;
        int32_t id, inst;
    } k[] = {
        {"SYSTEM_HOSTNAME", 1, S_OK, 1, 0},
        {"system_hostname_extra", 1, S_OK, 1, 0},
        {"system_ntp", 1, S_OK, 17, 0},
        {"system_ntp", 4, S_OK, 75, 0},
        {"system_updateinterval", 3, S_OK, 72, 0},
        {"system_info_language_default", 1, S_OK, 7, 0},
        {"system_info_language", 1, SM_E_UNKNOWN_NAME, -1, 0},
        {"security_user_i3_pass", 1, S_OK, 454, 3},
        {"security_user_i3_pass", 3, S_OK, 15, 3},
        {"server_i0_email_address", 1, S_OK, 47, 0},
        {"server_i1_email_address", 1, S_OK, 51, 0},
        {"server_i1_email_username", 1, S_OK, 53, 0},
        {"server_i1_email_passwd", 1, S_OK, 54, 0},
        {"server_i1_email_senderemail", 1, S_OK, 55, 0},
        {"server_i1_ftp_passive", 1, S_OK, 68, 0},
        {"motion_c2_win_i1_left", 1, S_OK, 0x20248, 1},
        {"motion_c2_win_i1_left", 3, S_OK, 584, 1},
        {"motion_c5_win_i1_left", 1, S_OK, 584, 1},
        {"motion_c0_enable", 3, S_OK, 117, 0},
        {"camctrl_c1_zoomspeed", 1, S_OK, 646, 0},
        {"camctrl_c3_zoomspeed", 1, S_OK, 0x30286, 0},
        {"camctrl_c3_panspeed", 3, S_OK, 0x30000 + 271, 0},
        {"camctrl_c0_preset_i4_name", 3, S_OK, 275, 4},
        {"camctrl_c1", 1, SM_E_UNKNOWN_NAME, -1, 0},
        {"videoin_c0_s0_resolution", 1, S_OK, 122, 0},
        {"videoin_c0_s0_resolution", 4, S_OK, 106, 0},
        {"videoin_c0_s0_mpeg4_quant", 1, SM_E_UNKNOWN_NAME, -1, 0},
        {"videoin_c1_s1_h264_intraperiod", 1, S_OK, 124, 1},
        {"videoin_whitebalance", 1, S_OK, 105, 0},
        {"network_rtsp_s1_multicast_ttl", 1, SM_E_UNKNOWN_NAME, -1, 0},
        {"network_rtsp_s0_multicast_ttl", 1, S_OK, 693, 0},
        {"network_rtsp_x_accessname", 1, S_OK, 83, 0},
        {"network_http_port", 1, S_OK, 69, 0},
        {"ddns_qrln_hostname", 1, S_OK, 222, 0},
        {"ddns_qrln_nothing", 1, SM_E_UNKNOWN_NAME, -1, 0},
        {"ddns_dyndns_hostname", 1, S_OK, 193, 0},
        {"upnpportforwarding_enable", 1, S_OK, 720, 0},
        {"upnpportforwarding_enable", 2, S_OK, 199, 0},
        {"image_c2_hue", 2, S_OK, 553, 2},
        {"audio_lowbandwidth", 1, SM_E_UNKNOWN_NAME, -1, 0},
        {"audio_lowbandwidth", 2, S_OK, 423, 0},
        {"audioin_c1_g711_bitrate", 1, S_OK, 426, 1},
        {"alert_MDCHANNELENABLED", 1, S_OK, 363, 0},
        {"capability_ptzenabled", 4, S_OK, 9, 0},
        {"capability_audio_extmic", 1, S_OK, 421, 0},
        {"status_videoactualmodulation", -1, S_OK, 126, 0},
        {"wireless_key4", 1, S_OK, 164, 0},
        {"nosuch_thing", 1, SM_E_UNKNOWN_NAME, -1, 0},
        // The eleventh word is never looked at; the tenth is the last split.
        {"system_info_language_default_a_b_c_d_e_f", 1, S_OK, 7, 0},
    };
    for (const auto &r : k) {
        // Both outputs are set anew for each row, so a refused name shows as -1 and 0 and not as
        // the result of the row before.
        int32_t id = -1, inst = 0;
        EXPECT_EQ(ServerManager_ParseParamName(r.name, r.gen, &id, &inst), r.sc) << r.name;
        EXPECT_EQ(id, r.id) << r.name;
        EXPECT_EQ(inst, r.inst) << r.name;
    }
    // The prefix has 16 characters, so 240 more make exactly 256, the longest name accepted. One
    // more character is refused as a bad argument, not cut to fit.
    std::string str256 = "system_hostname_" + std::string(240, 'x');
    int32_t id = -1, inst = 0;
    EXPECT_EQ(ServerManager_ParseParamName(str256.c_str(), 1, &id, &inst), S_OK);
    EXPECT_EQ(id, 1);
    // The id is reset because the accepted name just set it to 1; the last check then shows that
    // the refusal wrote nothing.
    id = -1;
    EXPECT_EQ(ServerManager_ParseParamName((str256 + "y").c_str(), 1, &id, &inst), ERR_INVALID_ARG);
    EXPECT_EQ(id, -1);
}

// Each test gets its own scheduler agent and creates its own container, since the slot count and
// version differ between tests. Teardown covers whatever the test left in m_ptC.
class ApiContainerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 0), S_OK); }
    void TearDown() override
    {
        // The container was created on the agent, so it is released first. The null check matters
        // for tests in which every creation is refused and nothing is owned.
        if (m_ptC != nullptr) {
            EXPECT_EQ(ServerController_Release(&m_ptC), S_OK);
        }
        SchedulerAgent_Release(&m_hAgent);
    }
    TSchedulerAgent *m_hAgent = nullptr;
    TServerController *m_ptC = nullptr;
    const TServerControllerVersion m_tVer = {2, 9, 9, 9};
};

TEST_F(ApiContainerTest, VersionAndArgumentChecks)
{
    TServerControllerVersion v = {};
    EXPECT_EQ(ServerController_GetVersionInfo(nullptr), ERR_INVALID_ARG);
    ASSERT_EQ(ServerController_GetVersionInfo(&v), S_OK);
    EXPECT_EQ(v.wMajor * 1000 + v.wMinor * 100 + v.wBuild * 10 + v.wRevision, 2002);
    const TServerControllerVersion tOld = {1, 0, 0, 0};
    // Each refused creation has to leave m_ptC null, because teardown releases any non-null value.
    // The same pointer is used for the following attempts, so a value left by one of them would
    // show in the null checks.
    EXPECT_EQ(ServerController_Initial(&m_ptC, m_hAgent, 16, 0, &tOld), ERR_VERSION_MISMATCH);
    EXPECT_EQ(ServerController_Initial(&m_ptC, m_hAgent, 16, 1, &m_tVer), ERR_INVALID_ARG);
    EXPECT_EQ(ServerController_Initial(nullptr, m_hAgent, 16, 0, &m_tVer), ERR_INVALID_ARG);
    EXPECT_EQ(m_ptC, nullptr);
    // The current driver refuses zero slots; its failure leaves nothing behind.
    EXPECT_EQ(ServerController_Initial(&m_ptC, m_hAgent, 0, 0, &m_tVer), ERR_INVALID_ARG);
    EXPECT_EQ(m_ptC, nullptr);
    TServerController *ptNull = nullptr;
    EXPECT_EQ(ServerController_Release(&ptNull), ERR_INVALID_ARG);
}

TEST_F(ApiContainerTest, SlotsFillAndTheLowestFreeIsReused)
{
    ASSERT_EQ(ServerController_Initial(&m_ptC, m_hAgent, 16, 0, &m_tVer), S_OK);
    // The array length equals the slot count given above, so the loop takes every slot and the
    // next creation has nowhere to go.
    TServerManagerDevice *ap[16] = {};
    for (auto &p : ap)
        ASSERT_EQ(ServerManager_CreateDevice(m_ptC, &p), S_OK);
    TServerManagerDevice *ptExtra = nullptr;
    EXPECT_EQ(ServerManager_CreateDevice(m_ptC, &ptExtra), SM_E_NO_DEVICE_SLOT);
    EXPECT_EQ(ServerManager_CreateDevice(m_ptC, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ServerManager_CreateDevice(nullptr, &ptExtra), ERR_INVALID_HANDLE);
    // Deletion clears the caller's pointer and frees the slot. With index 3 as the one free place,
    // the next device must land there, and the used count returns to 16 instead of growing to 17.
    ASSERT_EQ(ServerManager_DeleteDevice(&ap[3]), S_OK);
    EXPECT_EQ(ap[3], nullptr);
    ASSERT_EQ(ServerManager_CreateDevice(m_ptC, &ap[3]), S_OK);
    EXPECT_EQ(m_ptC->pptSlots[3], ap[3]);
    EXPECT_EQ(m_ptC->dwUsedCount, 16u);
    TServerManagerDevice *ptNull = nullptr;
    EXPECT_EQ(ServerManager_DeleteDevice(&ptNull), ERR_INVALID_HANDLE);
    int bCurrent = 0;
    EXPECT_EQ(ServerManager_IsCurrentGeneration(ap[0], &bCurrent), SM_E_NOT_OPENED);
    EXPECT_EQ(ServerManager_HasPendingNotify(ap[0]), SM_E_NO_NOTIFY);
    TServerManagerNotify tN = {};
    // The array index is the event number less 100, so event 113 sits at 13. The slot is set
    // directly because no driver call is needed to make a notification pending.
    ap[0]->aptNotify[13] = &tN;  // event 113
    EXPECT_EQ(ServerManager_HasPendingNotify(ap[0]), S_OK);
    // Slot 13 is cleared first, so the next check depends on slot 12 alone.
    ap[0]->aptNotify[13] = nullptr;
    ap[0]->aptNotify[12] = &tN;  // event 112 is a routed one
    EXPECT_EQ(ServerManager_HasPendingNotify(ap[0]), SM_E_NO_NOTIFY);
    // Release deletes what is left.
}

TEST_F(ApiContainerTest, PropertyDefaultsWideFormAndQuery)
{
    ASSERT_EQ(ServerController_Initial(&m_ptC, m_hAgent, 2, 0, &m_tVer), S_OK);
    TServerManagerDevice *d = nullptr;
    ASSERT_EQ(ServerManager_CreateDevice(m_ptC, &d), S_OK);
    // A zeroed structure leaves the user and both ports unset, which are the fields the call fills
    // with defaults.
    TDeviceProperty p = {};
    std::strcpy(p.szHost, "192.0.2.10");
    EXPECT_EQ(ServerManager_SetDeviceProperty(d, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ServerManager_SetDeviceProperty(nullptr, &p), ERR_INVALID_HANDLE);
    ASSERT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
    // The defaults are written into the caller's structure as well as the device's copy, so the
    // caller can see what will be used. This is why the argument cannot be const.
    for (const TDeviceProperty *pp : {&p, &d->tProp}) {
        EXPECT_STREQ(pp->szUser, "root");
        EXPECT_EQ(pp->iHttpPort, 80);
        EXPECT_EQ(pp->iFtpPort, 21);
    }

    // Only some fields are set, to show that defaults are applied field by field: the FTP port
    // stays 2121 while the unset HTTP port becomes 80 and the user becomes root. The device then
    // holds the settings in both narrow and wide form.
    TDevicePropertyW w = {};
    std::wcscpy(w.wszHost, L"cam.example");
    std::wcscpy(w.wszPassword, L"pw");
    w.iFtpPort = 2121;
    w.iTimeout = 45000;
    w.bOlderDriverFirst = 1;
    ASSERT_EQ(ServerManager_SetDevicePropertyW(d, &w), S_OK);
    EXPECT_STREQ(d->tProp.szHost, "cam.example");
    EXPECT_STREQ(d->tProp.szUser, "root");
    EXPECT_EQ(d->tProp.iFtpPort, 2121);
    EXPECT_EQ(d->tProp.iHttpPort, 80);
    EXPECT_EQ(d->tProp.iTimeout, 45000);
    EXPECT_EQ(d->tProp.bOlderDriverFirst, 1);
    EXPECT_EQ(std::wcscmp(w.wszUser, L"root"), 0);
    EXPECT_EQ(std::wcscmp(d->tPropW.wszHost, L"cam.example"), 0);
    // A text that does not convert stores nothing.
    std::wcscpy(w.wszHost, L"\u00e9");
    EXPECT_EQ(ServerManager_SetDevicePropertyW(d, &w), SM_E_CONVERSION);
    EXPECT_STREQ(d->tProp.szHost, "cam.example");

    // The version name is appended with an ampersand when the query lacks it, and a query that
    // already contains it is stored as given. An empty query stores the settings but leaves the
    // earlier query in place.
    ASSERT_EQ(ServerManager_SetDevicePropertyQuery(d, &p, "system_info_modelname"), S_OK);
    EXPECT_STREQ(d->szQuery, "system_info_modelname&capability_api_httpversion");
    ASSERT_EQ(ServerManager_SetDevicePropertyQuery(d, &p, "a&capability_api_httpversion&b"), S_OK);
    EXPECT_STREQ(d->szQuery, "a&capability_api_httpversion&b");
    ASSERT_EQ(ServerManager_SetDevicePropertyQuery(d, &p, ""), S_OK);
    EXPECT_STREQ(d->szQuery, "a&capability_api_httpversion&b");
    // Too long once the name is added: refused before the settings change.
    std::string strLong(1055 - 10, 'q');
    // The copy differs in its host, so a partly applied call would show up in the stored settings.
    // The appended text takes 27 characters: 1045 + 27 is 1072, above the limit of 1055.
    TDeviceProperty p2 = p;
    std::strcpy(p2.szHost, "192.0.2.99");
    EXPECT_EQ(ServerManager_SetDevicePropertyQuery(d, &p2, strLong.c_str()), ERR_INVALID_ARG);
    EXPECT_STREQ(d->tProp.szHost, "192.0.2.10");
    EXPECT_STREQ(d->szQuery, "a&capability_api_httpversion&b");
    // 1028 + 27 is exactly 1055, the longest query that can be stored.
    std::string strFits(1055 - 27, 'q');
    ASSERT_EQ(ServerManager_SetDevicePropertyQuery(d, &p2, strFits.c_str()), S_OK);
    EXPECT_EQ(std::strlen(d->szQuery), 1055u);
    // The wide settings still hold the host that does not convert, so this call fails until the
    // host is replaced below. The query then stays as given, since the name counts as present even
    // inside a longer word.
    ASSERT_EQ(ServerManager_SetDevicePropertyQueryW(d, &w, L"x_capability_api_httpversion"), SM_E_CONVERSION);
    std::wcscpy(w.wszHost, L"h");
    ASSERT_EQ(ServerManager_SetDevicePropertyQueryW(d, &w, L"x_capability_api_httpversion"), S_OK);
    EXPECT_STREQ(d->szQuery, "x_capability_api_httpversion");
}

TEST_F(ApiContainerTest, CommandsRefuseBeforeAnyDriverCall)
{
    ASSERT_EQ(ServerController_Initial(&m_ptC, m_hAgent, 1, 0, &m_tVer), S_OK);
    // The device is created but never opened, which is the state that the SM_E_NOT_OPENED checks
    // need.
    TServerManagerDevice *d = nullptr;
    ASSERT_EQ(ServerManager_CreateDevice(m_ptC, &d), S_OK);
    char sz[64];
    // The size goes in by pointer and has to hold the capacity of the buffer before the call.
    uint32_t dw = sizeof(sz);
    EXPECT_EQ(ServerManager_LoadRemoteConfigBlock(d), SM_E_NOT_OPENED);
    EXPECT_EQ(ServerManager_GetParameter(d, "a", sz, &dw), SM_E_NOT_OPENED);
    // The device is still not open here, so this result shows that arguments are checked before
    // the open state.
    EXPECT_EQ(ServerManager_GetParameter(d, nullptr, sz, &dw), ERR_INVALID_ARG);
    EXPECT_EQ(ServerManager_SendHttpCommandBlock(nullptr, "/x", 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(ServerManager_SendHttpCommandBlock(d, nullptr, 0), ERR_INVALID_ARG);
    EXPECT_EQ(ServerManager_OpenDeviceBlock(d, nullptr, 64), ERR_INVALID_ARG);
    EXPECT_EQ(ServerManager_RebootBlock(d), SM_E_NOT_OPENED);
}

}  // namespace
