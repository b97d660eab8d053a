// Reader of the resolver configuration: the whole file, line by line, with
// keywords only at the start of a line and comment lines skipped. Reads one
// local file; never blocks on the network.
#include "oslayer/ResolvConf.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NetUtilityInternal.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSFault.h"
#include "oslayer/SocketOper.h"

namespace {

// Loads name servers and a domain name from the resolver configuration into a heap array. The file
// is read whole into one string, from which a line scanner picks the first word after a keyword.
// The words found are packed as consecutive terminated strings, and those that are valid IP texts
// become server entries. ResolvConf_Load runs these steps in order and hands the array to the
// caller, who gives it back through ResolvConf_Free.
const uint32_t kValueBufSize = 1025;

// The newline is left out because lines are split on it; the carriage return is in, so CRLF files
// give clean values.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// On success the caller owns the text and must free it; on failure *ppszText stays null.
SCODE ResolvConf_ReadText(char **ppszText)
{
    SCODE scRet = S_OK;
    char szPath[1024];
    FILE *pFile = nullptr;
    long lSize = 0;
    char *pszText = nullptr;

    *ppszText = nullptr;
    NetUtility_GetResolvConfPath(szPath, sizeof(szPath));
    pFile = std::fopen(szPath, "rb");
    if (pFile == nullptr) {
        scRet = RESOLVCONF_E_OPEN;
        goto exit;
    }
    if (std::fseek(pFile, 0, SEEK_END) != 0 || (lSize = std::ftell(pFile)) < 0 || std::fseek(pFile, 0, SEEK_SET) != 0) {
        scRet = RESOLVCONF_E_READ;
        goto exit;
    }
    // The extra zeroed byte terminates the text, which the scanner relies on to stop.
    pszText = (char *)OSMem_AllocZeroed((size_t)lSize + 1);
    if (pszText == nullptr) {
        scRet = ERR_OUT_OF_MEMORY;
        goto exit;
    }
    if (std::fread(pszText, 1, (size_t)lSize, pFile) != (size_t)lSize) {
        scRet = RESOLVCONF_E_READ;
        goto exit;
    }
    *ppszText = pszText;
    // Ownership has passed to the caller, so the shared cleanup must find null here.
    pszText = nullptr;
exit:
    std::free(pszText);
    if (pFile)
        std::fclose(pFile);
    return scRet;
}

// Returns 1 for a value, 0 for a keyword with nothing after it and -1 at the end of the text.
// *psizPos moves past the matching line, so repeated calls visit every match. The value points
// into pszText and is not terminated; only its length bounds it. In "domainname lan home" the
// value starts at index 11 with length 3, and "home" is ignored.
int ResolvConf_NextValue(const char *pszText, size_t *psizPos, const char *pszKey, const char **ppszValue,
                         size_t *psizValueLen)
{
    size_t sizKey = std::strlen(pszKey);
    size_t sizPos = *psizPos;
    int iRet = -1;

    while (pszText[sizPos] != '\0' && iRet == -1) {
        size_t sizLine = sizPos;
        const char *pszEnd = std::strchr(pszText + sizPos, '\n');
        // Without a final newline the next position is the terminator, which ends the loop.
        size_t sizNext = pszEnd ? (size_t)(pszEnd - pszText) + 1 : std::strlen(pszText);
        size_t sizLineEnd = pszEnd ? sizNext - 1 : sizNext;

        while (sizLine < sizLineEnd && IsBlank(pszText[sizLine]))
            ++sizLine;
        // The key must be followed by a blank or the line end, otherwise "nameservers" would match
        // "nameserver".
        if (sizLineEnd - sizLine >= sizKey && std::strncmp(pszText + sizLine, pszKey, sizKey) == 0 &&
            (sizLine + sizKey == sizLineEnd || IsBlank(pszText[sizLine + sizKey]))) {
            size_t sizValue = sizLine + sizKey;
            size_t sizValueEnd;
            while (sizValue < sizLineEnd && IsBlank(pszText[sizValue]))
                ++sizValue;
            sizValueEnd = sizValue;
            while (sizValueEnd < sizLineEnd && !IsBlank(pszText[sizValueEnd]))
                ++sizValueEnd;
            *ppszValue = pszText + sizValue;
            *psizValueLen = sizValueEnd - sizValue;
            iRet = sizValueEnd > sizValue ? 1 : 0;
        }
        sizPos = sizNext;
    }
    *psizPos = sizPos;
    return iRet;
}

// Packs the values one after another, each with its terminator. Returns 0 if there are values, -1
// for no match or a bad argument, -2 if the keyword only occurs bare, and -3 when room runs out.
// After -3 the values already stored and their count remain usable.
int ResolvConf_GetKeyValues(const char *pszText, const char *pszKey, char *pszValues, uint32_t dwSize,
                            uint32_t *pdwCount)
{
    int iRet = -1;
    size_t sizPos = 0, sizUsed = 0, sizValue = 0;
    const char *pszValue = nullptr;
    bool bBareKeyword = false;
    int iFound;

    if (pdwCount)
        *pdwCount = 0;
    if (pszText == nullptr || pszKey == nullptr || *pszKey == '\0' || pszValues == nullptr || pdwCount == nullptr)
        goto exit;
    while ((iFound = ResolvConf_NextValue(pszText, &sizPos, pszKey, &pszValue, &sizValue)) >= 0) {
        if (iFound == 0) {
            bBareKeyword = true;
            continue;
        }
        // sizUsed never passes dwSize, so the subtraction cannot wrap. With dwSize 8, two values
        // of three letters fit exactly and a third gives -3.
        if (sizValue + 1 > dwSize - sizUsed) {
            iRet = -3;
            goto exit;
        }
        std::memcpy(pszValues + sizUsed, pszValue, sizValue);
        pszValues[sizUsed + sizValue] = '\0';
        sizUsed += sizValue + 1;
        ++*pdwCount;
    }
    iRet = *pdwCount > 0 ? 0 : (bBareKeyword ? -2 : -1);
exit:
    return iRet;
}

int ResolvConf_GetDomainName(const char *pszText, char *pszValues, uint32_t dwSize)
{
    uint32_t dwCount = 0;
    int iRet = ResolvConf_GetKeyValues(pszText, "domainname", pszValues, dwSize, &dwCount);
    // A missing keyword becomes -4. When at least one value was stored, a list cut short by lack
    // of room still counts as success.
    if (iRet == -1)
        iRet = -4;
    else if (dwCount > 0)
        iRet = 0;
    return iRet;
}

int ResolvConf_GetNameServers(const char *pszText, char *pszValues, uint32_t dwSize, uint32_t *pdwCount)
{
    return ResolvConf_GetKeyValues(pszText, "nameserver", pszValues, dwSize, pdwCount);
}

// Appends the valid addresses among dwValues packed strings. The array must be null or from the
// heap, since growing it frees the old block.
SCODE ResolvConf_AddServers(TNameServerInfo **pptServers, uint32_t *pdwCount, uint32_t *pdwCapacity,
                            const char *pszValues, uint32_t dwValues, const char *pszDomainName, uint32_t dwDomainLen)
{
    SDK_ASSERT(pptServers);
    SDK_ASSERT(pdwCount);
    SDK_ASSERT(pdwCapacity);
    SCODE scRet = S_OK;
    const char *pszValue = pszValues;

    if (dwValues > 0 && pszValues == nullptr) {
        scRet = ERR_INVALID_ARG;
        goto exit;
    }
    // Summed in 64 bits so that large counts cannot wrap past the check.
    if ((uint64_t)*pdwCount + dwValues > *pdwCapacity) {
        // Five spare entries save some later growth: 3 entries plus 2 new ones with capacity 4
        // give a capacity of 10.
        uint64_t qwNew = (uint64_t)*pdwCount + dwValues + 5;
        TNameServerInfo *ptNew = nullptr;
        if (qwNew > 0xFFFFFFu) {
            scRet = ERR_OUT_OF_MEMORY;
            goto exit;
        }
        ptNew = (TNameServerInfo *)OSMem_AllocZeroed((size_t)qwNew * sizeof(TNameServerInfo));
        if (ptNew == nullptr) {
            scRet = ERR_OUT_OF_MEMORY;
            goto exit;
        }
        if (*pptServers && *pdwCount > 0)
            std::memcpy(ptNew, *pptServers, *pdwCount * sizeof(TNameServerInfo));
        std::free(*pptServers);
        *pptServers = ptNew;
        *pdwCapacity = (uint32_t)qwNew;
    }
    for (uint32_t i = 0; i < dwValues; ++i) {
        size_t sizValue = std::strlen(pszValue);
        if (SocketOper_IsValidIPText(pszValue)) {
            TNameServerInfo *pt = &(*pptServers)[*pdwCount];
            struct in_addr tAddr;
            std::memset(pt, 0, sizeof(*pt));
            // An IPv6 server keeps its text; its IPv4 address stays 0 (none),
            // which the IPv4 resolver refuses instead of broadcasting.
            if (inet_pton(AF_INET, pszValue, &tAddr) == 1)
                pt->dwAddr = tAddr.s_addr;
            // Copies no terminator; the memset above has already supplied the zero bytes.
            std::memcpy(pt->szAddr, pszValue, sizValue);
            if (pszDomainName && dwDomainLen >= 1 && dwDomainLen <= 127)
                std::memcpy(pt->szDomainName, pszDomainName, dwDomainLen);
            ++*pdwCount;
        }
        // Steps over rejected values too, or the walk would stay on the same string.
        pszValue += sizValue + 1;
    }
exit:
    return scRet;
}

SCODE ResolvConf_Load(TNameServerInfo **pptServers, uint32_t *pdwCount)
{
    SDK_ASSERT(pptServers);
    SDK_ASSERT(pdwCount);
    SCODE scRet = S_OK;
    char *pszText = nullptr;
    char *pszDomains = nullptr;
    char *pszServers = nullptr;
    TNameServerInfo *ptServers = nullptr;
    uint32_t dwDomains = 0, dwServers = 0, dwCount = 0, dwCapacity = 0;
    int iRes;

    *pptServers = nullptr;
    *pdwCount = 0;
    scRet = ResolvConf_ReadText(&pszText);
    if (SCODE_FAILED(scRet))
        goto exit;
    pszDomains = (char *)OSMem_AllocZeroed(kValueBufSize);
    pszServers = (char *)OSMem_AllocZeroed(kValueBufSize);
    if (pszDomains == nullptr || pszServers == nullptr) {
        scRet = ERR_OUT_OF_MEMORY;
        goto exit;
    }
    iRes = ResolvConf_GetKeyValues(pszText, "domainname", pszDomains, kValueBufSize, &dwDomains);
    // A missing domain is acceptable, and so is a list cut short after its first name. Only a
    // keyword without any usable value stops the load.
    if ((iRes == -2 || iRes == -3) && dwDomains == 0) {
        scRet = RESOLVCONF_E_DOMAIN;
        goto exit;
    }
    (void)ResolvConf_GetNameServers(pszText, pszServers, kValueBufSize, &dwServers);
    std::free(pszText);
    pszText = nullptr;
    // The count decides, not the return code, so servers that fitted are used even if later ones
    // did not.
    if (dwServers == 0) {
        scRet = RESOLVCONF_E_NO_SERVER;
        goto exit;
    }
    // strlen stops at the first terminator, so only the first domain name goes into the entries.
    scRet = ResolvConf_AddServers(&ptServers, &dwCount, &dwCapacity, pszServers, dwServers, pszDomains,
                                  dwDomains > 0 ? (uint32_t)std::strlen(pszDomains) : 0);
    if (SCODE_FAILED(scRet))
        goto exit;
    // Servers were listed, but none of them was a valid address.
    if (dwCount == 0) {
        scRet = RESOLVCONF_E_NO_SERVER;
        goto exit;
    }
    *pptServers = ptServers;
    *pdwCount = dwCount;
    // The array now belongs to the caller; null keeps the cleanup from freeing it.
    ptServers = nullptr;
exit:
    std::free(ptServers);
    std::free(pszServers);
    std::free(pszDomains);
    std::free(pszText);
    return scRet;
}

SCODE ResolvConf_Free(TNameServerInfo *ptServers)
{
    std::free(ptServers);
    return S_OK;
}
