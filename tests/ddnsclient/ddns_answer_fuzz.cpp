// Provider answers: every answer-word reader over one reply text.
#include <cstdint>

#include "ddns_fuzz_common.h"
#include "ddnsclient/DDNSClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    std::string s = ReplyText(pbyData, sizData);
    const char *psz = s.c_str();
    DDNSClient_ProcessResponse_DynDNS(psz);
    DDNSClient_ProcessResponse_NexusControl(psz);
    DDNSClient_ProcessResponse_IOData(psz);
    DDNSClient_ProcessResponse_Logitec(psz);
    DDNSClient_ProcessResponse_Huagai(psz);
    DDNSClient_ProcessResponse_TZO(psz);
    DDNSClient_ProcessResponse_DHS(psz);
    DDNSClient_ProcessResponse_PCCW(psz);
    DDNSClient_ProcessResponse_DynamicDo(psz);
    DDNSClient_ProcessResponse_Tarvellix(psz);
    return 0;
}
