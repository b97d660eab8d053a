// Result mapping, model rules and the small text helpers of the device API.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ServerManagerPriv.h"
#include "proto/WirePercent.h"

// Folds the many low-level codes into the few SM_E_ results that callers test for. A code that is
// not listed, S_OK included, passes through unchanged, so a caller can still receive a raw code.
// For example, 203 and 204 both become SM_E_CONFIG_TRANSFER, while 205 has a result of its own.
SCODE ServerManager_MapErrorCode(SCODE sc)
{
    switch (sc) {
    case 0x80040205u:
    case 0x80070042u:
    case 0x80070073u:
    case 0x810d001eu:
    // The engine's own connect failures: refused, failed at once, no address.
    case 0x8007007bu:
    case 0x80070076u:
    case 0x80070072u: return SM_E_CONNECT;
    case 0x80070082u:
    case 0x80040201u:
    case 0x80060301u:
    case 201u: return SM_E_AUTH;
    case 0x80070083u:
    case 0x80040206u: return SM_E_NOT_FOUND;
    case 0x8004020bu:
    case 0x810d0005u:
    case 200u: return SM_E_REQUEST;
    case 202u: return SM_E_REPLY_TIMEOUT;
    case 203u:
    case 204u: return SM_E_CONFIG_TRANSFER;
    case 205u: return SM_E_CONFIG_TRANSFER2;
    case 206u:
    case 0x80070043u: return SM_E_CANCELLED;
    default: return sc;
    }
}

namespace {

// Same6 reads six characters of each entry, so an entry must have at least that many. The 'x' in
// the last two is compared as a plain letter, not as a wildcard.
const char *const kSeries6[] = {"QS4203", "QC4304", "QC4305", "QC43x4", "QC43x5"};

template <typename C> int Lower(C c)
{
    return (c >= 'A' && c <= 'Z') ? (int)(c - 'A' + 'a') : (int)c;
}

// Case-blind compare of the first six characters; a shorter text differs.
template <typename C> bool Same6(const C *pText, const char *pszName)
{
    // The terminator test ends the loop before a short text is read past its end. Text after the
    // sixth character is ignored, so "qc4304-B" matches "QC4304".
    for (int i = 0; i < 6; ++i) {
        if (pText[i] == 0 || Lower(pText[i]) != Lower(pszName[i]))
            return false;
    }
    return true;
}

template <typename C> size_t Length(const C *p)
{
    size_t n = 0;
    while (p[n] != 0)
        ++n;
    return n;
}

// Writes seven elements. The buffer has room because Same6 has already found six characters in
// front of the terminator.
template <typename C> void Rewrite(C *pText, const char *pszName)
{
    for (int i = 0; i < 6; ++i)
        pText[i] = (C)pszName[i];
    pText[6] = 0;
}

// Returns the series character and may replace the name in place. The result belongs to the name
// as first passed in: a second call on the rewritten "QS4407" gives '4', not '3'.
template <typename C> int CheckModel(C *pText)
{
    // The listed names come first because their third character is '4', which the general rule at
    // the end would return instead of '6'.
    for (const char *pszName : kSeries6) {
        if (Same6(pText, pszName))
            return '6';
    }
    // "QC4101-WA" has nine characters with 'A' at index 8 and becomes "QS4408"; plain "QC4101"
    // becomes "QS4407". Unlike the six-character match, this test accepts only a capital 'A'.
    if (Same6(pText, "QC4101")) {
        // The ninth character exists only in a long enough name.
        Rewrite(pText, Length(pText) > 8 && pText[8] == 'A' ? "QS4408" : "QS4407");
        return '3';
    }
    if (Same6(pText, "QS4102")) {
        Rewrite(pText, "QS4206");
        return '2';
    }
    // A name of two characters or less gives its terminator (or beyond it: none).
    size_t n = Length(pText);
    // "AB7123" gives '7', which SeriesToGeneration turns into 1.
    return n >= 2 ? (int)pText[2] : 0;
}

// Never returns 0, the value that the configuration commands test for separately; an unknown
// series gives -1.
int32_t SeriesToGeneration(int iSeries)
{
    switch (iSeries) {
    case '2': return 4;
    case '3': return 3;
    case '6': return 2;
    case '7': return 1;
    default: return -1;
    }
}

}  // namespace

int ServerManager_CheckModelList(char *pszModel)
{
    SDK_ASSERT(pszModel != nullptr);
    return CheckModel(pszModel);
}

int ServerManager_CheckModelListW(wchar_t *pwszModel)
{
    SDK_ASSERT(pwszModel != nullptr);
    return CheckModel(pwszModel);
}

// The buffer must be writable, since the lookup can rewrite the name as a side effect.
int32_t ServerManager_GetModelGeneration(char *pszModel)
{
    return SeriesToGeneration(ServerManager_CheckModelList(pszModel));
}

int32_t ServerManager_GetModelGenerationW(wchar_t *pwszModel)
{
    return SeriesToGeneration(ServerManager_CheckModelListW(pwszModel));
}

char *ServerManager_StrToLower(char *pszText)
{
    SDK_ASSERT(pszText != nullptr);
    for (char *p = pszText; *p != '\0'; ++p)
        *p = (char)Lower(*p);
    return pszText;
}

int ServerManager_StrNCaseCmp(const wchar_t *a, const wchar_t *b, uint32_t n)
{
    // Equal pointers count as equal text without being read, so two null pointers also compare
    // equal.
    if (a == b || n == 0)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        int ca = Lower(a[i]);
        int cb = Lower(b[i]);
        // When the folded characters match and a has ended, b has ended too, so the difference is
        // 0. L"abc" against L"ABD" gives -1 for n = 3 and 0 for n = 2.
        if (ca != cb || a[i] == 0)
            return ca - cb;
    }
    return 0;
}

// On success the caller owns the buffer and releases it with free; on failure *ppszOut is left
// untouched.
SCODE ServerManager_WcsToMbs(const wchar_t *pwszText, char **ppszOut)
{
    SDK_ASSERT(pwszText != nullptr && ppszOut != nullptr);
    // Allows four bytes for each wide character plus four spare: three characters give 16 bytes,
    // of which at most 15 are written.
    size_t nSize = std::wcslen(pwszText) * 4 + 4;
    char *psz = (char *)std::calloc(nSize, 1);
    if (psz == nullptr)
        return ERR_OUT_OF_MEMORY;
    // Bounded by the buffer: a locale with longer sequences cuts, never overruns.
    size_t n = std::wcstombs(psz, pwszText, nSize - 1);
    if (n == (size_t)-1 || n >= nSize - 1) {
        std::free(psz);
        return SM_E_CONVERSION;
    }
    *ppszOut = psz;
    return S_OK;
}

namespace {
// The row is the family number and the column is 0 for the true word, 1 for the false word. Row 0
// is a placeholder, so no family has the number 0.
const char *const kBoolWords[8][2] = {
    {nullptr, nullptr}, {"1", "0"},        {"YES", "NO"},     {"yes", "no"},
    {"Yes", "No"},      {"TRUE", "FALSE"}, {"true", "false"}, {"True", "False"},
};
}

SCODE ServerManager_ParseBoolText(const char *pszValue, int *piFamily)
{
    SDK_ASSERT(nullptr != pszValue);
    // Starts at 1 because strcmp must not see the null pointers of row 0. Case matters: "yes" is
    // family 3, while "yES" is refused.
    for (int i = 1; i < 8; ++i) {
        if (std::strcmp(pszValue, kBoolWords[i][0]) == 0 || std::strcmp(pszValue, kBoolWords[i][1]) == 0) {
            if (piFamily != nullptr)
                *piFamily = i;
            return S_OK;
        }
    }
    return 0xFFFFFFFFu;
}

SCODE ServerManager_FormatBoolText(int iValue, int iFamily, char *pszOut)
{
    SDK_ASSERT(nullptr != pszOut);
    // Values other than 0 and 1 are refused, and pszOut is then not written. Value 1 in family 2
    // gives "YES"; the longest word, "FALSE", needs six bytes.
    if (iFamily < 1 || iFamily > 7 || (iValue != 0 && iValue != 1))
        return 0xFFFFFFFFu;
    std::strcpy(pszOut, kBoolWords[iFamily][iValue ? 0 : 1]);
    return S_OK;
}

SCODE ServerManager_EncodeQueryValue(const char *pszText, char *pszOut, uint32_t dwSize)
{
    if (WirePercent_Encode(pszText, std::strlen(pszText), WIREPCT_UNRESERVED, WIREPCT_UPPER, pszOut, dwSize) < 0)
        return ERR_INVALID_ARG;
    return S_OK;
}
