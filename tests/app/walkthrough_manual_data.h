// What the person types in the walkthrough's Manual Setup, shared by the
// stand-in's steps and the test's checks of what the device then holds.
#ifndef TESTS_APP_WALKTHROUGH_MANUAL_DATA_H
#define TESTS_APP_WALKTHROUGH_MANUAL_DATA_H

#include <string>

namespace nxwalk {

// Cams()[3] of the office.
const size_t kManualCam = 3;
const char *const kManualCamIp = "192.0.2.24";

struct ManualAccount {
    std::string strPPPoEUser = "office-dsl@isp.example";
    std::string strPPPoEPassword = "Dsl8136pw";
    std::string strHttpPort = "8080";  // typed under "Manual", then left for UPnP
    std::string strDDNSServer = "ddns.office.example";
    std::string strDDNSDomain = "cams.office.example";
    std::string strDDNSHost = "frontdoor";
    std::string strDDNSEmail = "owner@office.example";
    std::string strDDNSKey = "Door8136";
};

inline const ManualAccount &ManualAccountData()
{
    static const ManualAccount s_t;
    return s_t;
}

}  // namespace nxwalk

#endif
