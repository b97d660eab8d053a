// Process-wide settings of the network utilities: the reachability test's
// sites and the resolver file. Guarded, so a reader never sees half a text.
#include <cstring>
#include <mutex>

#include "NetUtilityInternal.h"
#include "oslayer/NetUtility.h"

namespace {

// Holds the test sites and the resolver path behind one mutex, with built-in defaults for whatever
// has not been set. Setters copy the caller's text in and getters copy it out under the lock, so
// no pointer to the shared buffers leaves this code.
const char *const kapszDefaultSites[3] = {"www.google.com", "www.microsoft.com", "www.apple.com"};
const char kszDefaultResolvConf[] = "/etc/resolv.conf";

std::mutex s_mtxSettings;
char s_aszSites[3][256];
char s_szResolvConf[1024];
bool s_bSitesSet[3];
bool s_bPathSet;

// Cuts a long text to fit and always terminates it; sizDst must be at least 1, or the subtraction
// wraps.
void CopyText(char *pszDst, size_t sizDst, const char *pszSrc)
{
    std::strncpy(pszDst, pszSrc, sizDst - 1);
    pszDst[sizDst - 1] = '\0';
}

}  // namespace

void NetUtility_SetTestSites(const char *pszSite1, const char *pszSite2, const char *pszSite3)
{
    const char *apsz[3] = {pszSite1, pszSite2, pszSite3};
    std::lock_guard<std::mutex> lock(s_mtxSettings);
    for (int i = 0; i < 3; ++i) {
        // A null site goes back to its default, even if one was set earlier.
        s_bSitesSet[i] = apsz[i] != nullptr;
        if (apsz[i])
            CopyText(s_aszSites[i], sizeof(s_aszSites[i]), apsz[i]);
    }
}

void NetUtility_GetTestSite(int iIndex, char *pszSite, uint32_t dwSize)
{
    std::lock_guard<std::mutex> lock(s_mtxSettings);
    // On a bad index or size the caller's buffer is left untouched.
    if (dwSize == 0 || iIndex < 0 || iIndex > 2)
        return;
    CopyText(pszSite, dwSize, s_bSitesSet[iIndex] ? s_aszSites[iIndex] : kapszDefaultSites[iIndex]);
}

void NetUtility_SetResolvConfPath(const char *pszPath)
{
    std::lock_guard<std::mutex> lock(s_mtxSettings);
    s_bPathSet = pszPath != nullptr;
    if (pszPath)
        CopyText(s_szResolvConf, sizeof(s_szResolvConf), pszPath);
}

void NetUtility_GetResolvConfPath(char *pszPath, uint32_t dwSize)
{
    std::lock_guard<std::mutex> lock(s_mtxSettings);
    if (pszPath == nullptr || dwSize == 0)
        return;
    CopyText(pszPath, dwSize, s_bPathSet ? s_szResolvConf : kszDefaultResolvConf);
}
