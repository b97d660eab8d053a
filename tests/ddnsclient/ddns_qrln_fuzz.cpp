// The maker's replies: register (with host names of every length), update and key request.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

#include "ddns_fuzz_common.h"
#include "ddnsclient/DDNSClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0)
        return 0;
    // The first byte picks the host name's length (up to 127, the setting's limit).
    std::string strHost(pbyData[0] & 0x7F, 'h');
    std::string s = ReplyText(pbyData + 1, sizData - 1);
    uint32_t dwAddr = 0;
    DDNSClient_ProcessResponse_QRLNRegister(s.c_str(), strHost.c_str(), &dwAddr);
    DDNSClient_ProcessResponse_QRLNUpdate(s.c_str());
    DDNSClient_ProcessResponse_QRLNRequestKey(s.c_str());
    return 0;
}
