// The DDNS page's registration and key request with the maker's service,
// each over a DDNS client of its own, and the table of DDNS result texts.
#include "DDNSHelper.h"

#include <wx/intl.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "ddnsclient/DDNSClient.h"

namespace {

// Turns the page's input into one request to the DDNS service and turns result codes into text for
// the person. RegisterDDNS fills an option block, opens a client with it, fills a setting block,
// sends the request that iMode picks and frees everything again, so no state stays between calls.
// CopyCut bounds each text by both a given limit and the target's size and always ends it with a
// zero; the target must have at least one byte. GetErrorMessage works on the code alone and needs
// no client.
void CopyCut(char *pszOut, size_t uSize, const char *pszIn, size_t uMax)
{
    size_t n = strnlen(pszIn, uMax);
    if (n >= uSize)
        n = uSize - 1;
    std::memcpy(pszOut, pszIn, n);
    pszOut[n] = '\0';
}

}  // namespace

// Takes the info's address as an integer and passes the result on. The info must stay valid until
// the call returns, as it is read throughout.
int CDDNSHelper::RegisterDDNS(intptr_t pInfo)
{
    return (int)RegisterDDNS(reinterpret_cast<const TDDNSClientInfo *>(pInfo));
}

SCODE CDDNSHelper::RegisterDDNS(const TDDNSClientInfo *ptInfo)
{
    if (ptInfo == nullptr)
        return (SCODE)-1;
    // The service keeps 20 characters of a key; registering a cut key would
    // bind the host name to a key its owner never typed.
    if (strnlen(ptInfo->szPasswordOrKey, sizeof(ptInfo->szPasswordOrKey)) > DDNSHELPER_MAX_KEY)
        return DDNSCLIENT_E_PASSWORD;
    TDDNSClientInitOption *ptOption = new (std::nothrow) TDDNSClientInitOption();
    if (ptOption == nullptr)
        return (SCODE)-1;
    ptOption->dwVersion = DDNSCLIENT_VERSION;
    // Each pass writes two hex digits and a zero that the next pass overwrites, so bytes 0x00,
    // 0x1A begin "001A". Six bytes need 13 characters of room.
    for (int i = 0; i < 6; ++i)
        std::snprintf(ptOption->szMAC + 2 * i, 3, "%02X", ptInfo->abyMAC[i]);
    CopyCut(ptOption->szFirmwareVersion, sizeof(ptOption->szFirmwareVersion), ptInfo->szFirmwareVersion, 31);
    CopyCut(ptOption->szQRLNServer, sizeof(ptOption->szQRLNServer), ptInfo->szServer, 63);
    HDDNSClient hClient = nullptr;
    SCODE sc = DDNSClient_Initial(&hClient, ptOption);
    // No client is released on this path; just the option block is freed.
    if (sc != S_OK) {
        delete ptOption;
        return sc;
    }
    TDDNSClientSetting *ptSetting = new (std::nothrow) TDDNSClientSetting();
    if (ptSetting == nullptr) {
        DDNSClient_Release(&hClient);
        delete ptOption;
        return (SCODE)-1;
    }
    ptSetting->dwMask = DDNSMASK_PROVIDER | DDNSMASK_HOSTNAME | DDNSMASK_USERNAME | DDNSMASK_PASSWORD;
    ptSetting->dwEnable = 1;
    ptSetting->dwProvider = DDNSPROV_QRLN;
    CopyCut(ptSetting->szHostName, sizeof(ptSetting->szHostName), ptInfo->szHostName, 127);
    CopyCut(ptSetting->szUserName, sizeof(ptSetting->szUserName), ptInfo->szUserNameOrEmail, 63);
    CopyCut(ptSetting->szPassword, sizeof(ptSetting->szPassword), ptInfo->szPasswordOrKey, DDNSHELPER_MAX_KEY);
    // A zero or negative time-out is passed on as 0; without the test a negative one would turn
    // into a huge unsigned value.
    uint32_t dwTimeout = ptInfo->iTimeout > 0 ? (uint32_t)ptInfo->iTimeout : 0;
    sc = S_OK;
    // Mode 0 registers and mode 1 asks for a key. Any other mode sends nothing and returns S_OK.
    if (ptInfo->iMode == 0) {
        uint32_t dwAddr = 0;
        sc = DDNSClient_QRLNRegister(hClient, ptSetting, dwTimeout, &dwAddr);
    } else if (ptInfo->iMode == 1) {
        sc = DDNSClient_QRLNRequestKey(hClient, ptSetting, dwTimeout);
    }
    DDNSClient_Release(&hClient);
    std::memset(ptSetting->szPassword, 0, sizeof(ptSetting->szPassword));
    delete ptSetting;
    delete ptOption;
    return sc;
}

int CDDNSHelper::GetErrorMessage(SCODE scResult, wxString &strOut)
{
    // The position is the code's offset from 0x80020000, so entries must keep their order and new
    // ones go at the end. 0x80020003 gives "Password is invalid."
    static const char *const s_apszText[] = {
        "Service provider is invalid.",
        "Hostname is invalid.",
        "Username/e-mail is invalid.",
        "Password is invalid.",
        "Authentication failed.",
        "Hostname has registered or changed successfully in 10 minutes. Please try again latter.",
        "Server error.",
        "Hostname abuses.",
        "Register interval is invalid, please try again later.",
        "Invalid MAC. Please contact to your retailer for more details.",
        "Hostname is already in use. Please choose another one and try again.",
        "Check IP failed.",
        "Hostname(domain)/username(email)/password(key) do not match.",
        "Unknown response.",
        "Update system for DDNS is invalid.",
        "User agent is invalid.",
        "Network error.",
        "Receive error.",
        "Database connects error on DDNS server.",
        "Database update error on DDNS server.",
        "Database reference error on DDNS server.",
        "DNS update error on DDNS server.",
    };
    if (scResult == S_OK) {
        strOut.clear();
        return 0;
    }
    uint32_t dw = (uint32_t)scResult;
    const size_t uCount = sizeof(s_apszText) / sizeof(s_apszText[0]);
    const char *pszText = "Other errors.";
    // The lower bound is tested first because the unsigned subtraction would wrap below it. With
    // 22 texts, 0x80020015 is the last code with its own text; 0x80020016 and the -1 of a failed
    // allocation get "Other errors."
    if (dw >= 0x80020000u && dw - 0x80020000u < uCount)
        pszText = s_apszText[dw - 0x80020000u];
    // The English text is the key for the translation lookup, so rewording an entry loses its
    // translation until the catalogue follows.
    strOut = wxGetTranslation(wxString::FromUTF8(pszText));
    return 0;
}
