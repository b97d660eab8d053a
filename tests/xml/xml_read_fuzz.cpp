// Fuzz target: any text through XML_SetBuffer, then a walk of the whole tree
// with every reader, at full and at tiny buffer sizes. The first byte picks
// the record count, so the element limit is reached too.
#include "xml/XMLProcessor.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static void ReadAll(TXMLNavigator *ptNav, bool bChild)
{
    char szBig[256];
    char szTiny[3];
    for (char *psz : {szBig, szTiny}) {
        int iLen = psz == szBig ? (int)sizeof(szBig) : (int)sizeof(szTiny);
        (bChild ? XML_GetChildTagName : XML_GetTagName)(ptNav, psz, iLen);
        (bChild ? XML_GetChildData : XML_GetData)(ptNav, psz, iLen);
        for (int i = 0; i < 4; ++i) {
            char szName[64];
            if ((bChild ? XML_GetChildAttributeByIndex : XML_GetAttributeByIndex)(ptNav, i, szName, sizeof(szName)) !=
                0)
                break;
            if (szName[0] != '\0')
                (bChild ? XML_GetChildAttribute : XML_GetAttribute)(ptNav, szName, psz, iLen);
        }
        if (!bChild)
            XML_GetSubDocument(ptNav, psz, iLen);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 1 || sizData > (1u << 20))
        return 0;
    TXMLNavigator *ptNav = nullptr;
    TXMLInitOption tOpt = {XML_INIT_VERSION, 1 + pbyData[0] % 64};
    if (XML_Initial(&ptNav, &tOpt) != 0)
        return 0;
    // A private buffer of exactly text + 1 bytes, so over-reads are caught.
    std::vector<char> vBuf(pbyData + 1, pbyData + sizData);
    vBuf.push_back('\0');
    int iLen = (int)sizData - 1;
    int iRes = XML_SetBuffer(ptNav, vBuf.data(), vBuf.size() < 3 ? 0 : (int)vBuf.size(), iLen);
    char szErr[64];
    XML_GetError(ptNav, szErr, sizeof(szErr));
    if (iRes == 0 || iRes == -8) {
        // Depth first through the navigation calls alone.
        int iSteps = 0;
        XML_ResetPosition(ptNav);
        bool bMore = XML_FindElement(ptNav, nullptr) == 1;
        while (bMore) {
            if (++iSteps > 4 * (tOpt.iElementCount + 2))
                std::abort();  // the walk must end
            ReadAll(ptNav, false);
            XML_ResetChildPosition(ptNav);
            if (XML_FindChildElement(ptNav, nullptr) == 1) {
                ReadAll(ptNav, true);
                XML_EnterElement(ptNav);
                continue;
            }
            for (;;) {
                if (XML_FindElement(ptNav, nullptr) == 1)
                    break;
                if (XML_LeaveElement(ptNav) != 1) {
                    bMore = false;
                    break;
                }
            }
        }
        XML_ResetPosition(ptNav);
        XML_FindChildElement(ptNav, "device");
        XML_FindElement(ptNav, "root");
    }
    XML_Release(&ptNav);
    return 0;
}
