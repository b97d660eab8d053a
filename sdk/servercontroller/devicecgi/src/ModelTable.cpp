// The built-in model table: model rows to capability profiles, and the alias
// rows that turn variant names into plain model codes. Nothing blocks.
#include <cstdlib>
#include <cstring>

#include "ModelTablePriv.h"
#include "devicecgi/ModelTable.h"

namespace {

// Ties a model code to a profile by the profile's name; ModelTable_GetProfile resolves that name
// at each call. The code is matched as the beginning of a device name, not as the whole of it.
struct TModelRow {
    const char *pszCode;
    const char *pszProfile;
};
struct TAliasRow {
    const char *pszPrefix;
    const char *pszCode;
};
// The members stand in the order in which the PROFILE macro fills them, so both must change
// together.
struct TProfileRow {
    const char *pszName;
    int32_t iCams, iCom, iDI, iDO, iVCodec, iACodec;
    const char *apszUrl[10];
    int32_t iMDWin;
    const char *pszVSize;
    int32_t iQuality, iProtocol, iMedia, iFlag;
};

// ModelTable.def is included three times. Each time one of the three macros yields rows and the
// other two expand to nothing, so one list feeds all three tables.
#define MODEL_ROW(c, p) {c, p},
#define PROFILE(...)
#define ALIAS(a, c)
const TModelRow g_atRows[] = {
#include "ModelTable.def"
};
#undef MODEL_ROW
#undef PROFILE
#define MODEL_ROW(c, p)
#define PROFILE(n, c, s, di, dout, vc, ac, u0, u1, u2, u3, u4, u5, u6, u7, u8, u9, md, vs, q, p, m, f)                 \
    {n, c, s, di, dout, vc, ac, {u0, u1, u2, u3, u4, u5, u6, u7, u8, u9}, md, vs, q, p, m, f},
const TProfileRow g_atProfiles[] = {
#include "ModelTable.def"
};
#undef PROFILE
#undef ALIAS
#define PROFILE(...)
#define ALIAS(a, c) {a, c},
// Searches take the first alias that fits, so a longer prefix must stand before a shorter one that
// begins it.
const TAliasRow g_atAliases[] = {
#include "ModelTable.def"
};
#undef MODEL_ROW
#undef PROFILE
#undef ALIAS

// ModelTable_CreateList sizes its array and indexes g_atRows by MODELTABLE_ROWS, so a row added
// without raising that number must not compile.
static_assert(sizeof(g_atRows) / sizeof(g_atRows[0]) == MODELTABLE_ROWS, "model rows");
static_assert(sizeof(g_atProfiles) / sizeof(g_atProfiles[0]) == 30, "profiles");
static_assert(sizeof(g_atAliases) / sizeof(g_atAliases[0]) == 3, "alias rows");

// Cuts the text to fit and always terminates it; sizOut must be at least 1.
void CopyText(char *pszOut, size_t sizOut, const char *pszIn)
{
    size_t n = std::strlen(pszIn);
    if (n >= sizOut)
        n = sizOut - 1;
    std::memcpy(pszOut, pszIn, n);
    pszOut[n] = '\0';
}

int IsPrefix(const char *pszPrefix, const char *pszName)
{
    return std::strncmp(pszPrefix, pszName, std::strlen(pszPrefix)) == 0;
}

}  // namespace

// The first model row whose code begins the name decides. Its profile is then found by exact name,
// and the result is the profile's values under the caller's name.
int ModelTable_GetProfile(const char *pszName, TDeviceCapability *ptOut)
{
    if (pszName == nullptr || ptOut == nullptr)
        return -1;
    for (const TModelRow &row : g_atRows) {
        if (!IsPrefix(row.pszCode, pszName))
            continue;
        for (const TProfileRow &p : g_atProfiles) {
            if (std::strcmp(p.pszName, row.pszProfile) != 0)
                continue;
            // Filled in a zeroed local and copied out at the end, so *ptOut is unchanged on every
            // failure.
            TDeviceCapability t = {};
            CopyText(t.szName, sizeof(t.szName), pszName);
            t.iCameraCount = p.iCams;
            t.iSerialCount = p.iCom;
            t.iDICount = p.iDI;
            t.iDOCount = p.iDO;
            t.iVideoCodec = p.iVCodec;
            t.iAudioCodec = p.iACodec;
            // This order must follow the u0 to u9 columns of the profile rows, since the loop
            // below pairs them by position alone.
            char *apszUrl[10] = {t.szVideoUrl,  t.szRxUrl,     t.szTxUrl,    t.szQuadUrl,  t.szPtzUrl,
                                 t.szRecallUrl, t.szPresetUrl, t.szGetDIUrl, t.szSetDOUrl, t.szUartUrl};
            for (int i = 0; i < 10; ++i)
                CopyText(apszUrl[i], DEVCAP_URL_SIZE, p.apszUrl[i]);
            t.iMotionWinCount = p.iMDWin;
            CopyText(t.szDefaultVSize, sizeof(t.szDefaultVSize), p.pszVSize);
            t.iDefaultQuality = p.iQuality;
            t.iDefaultProtocol = p.iProtocol;
            t.iDefaultMediaType = p.iMedia;
            t.iFlag = p.iFlag;
            *ptOut = t;
            return 0;
        }
        // Later rows are not tried once a code has matched. Where one code begins another, the
        // longer one must therefore come first.
        return -1;
    }
    return -1;
}

// Reduces a full device name to the form that ModelTable_GetProfile expects. An alias prefix is
// replaced by its model code; otherwise the name must begin with a known code and is cut to 11
// characters. pszOut must hold DEVCAP_NAME_SIZE bytes and not overlap pszName.
int ModelTable_NormalizeName(const char *pszName, char *pszOut)
{
    if (pszName == nullptr || pszOut == nullptr)
        return -1;
    size_t n = std::strlen(pszName);
    // Aliases are tried only for names of 14 characters or more; shorter ones go straight to the
    // model rows.
    if (n > 13) {
        for (const TAliasRow &a : g_atAliases) {
            size_t p = std::strlen(a.pszPrefix);
            if (std::strncmp(a.pszPrefix, pszName, p) == 0) {
                size_t c = std::strlen(a.pszCode);
                std::memcpy(pszOut, a.pszCode, c);
                size_t k = 0;
                // Up to five characters after the prefix follow the code. With a prefix of 9
                // characters and a name of 16, characters 9 to 13 are kept and the last two
                // dropped. The size test leaves room for the terminator.
                while (k < 5 && pszName[p + k] != '\0' && c + k < DEVCAP_NAME_SIZE - 1) {
                    pszOut[c + k] = pszName[p + k];
                    ++k;
                }
                pszOut[c + k] = '\0';
                return 0;
            }
        }
    }
    // The copy below reads 11 characters, so a shorter name has to be refused first.
    if (n < 11)
        return -1;
    for (const TModelRow &row : g_atRows) {
        if (IsPrefix(row.pszCode, pszName)) {
            std::memcpy(pszOut, pszName, 11);
            pszOut[11] = '\0';
            return 0;
        }
    }
    return -1;
}

// The record's szName ends up holding the normalized name, not the one passed in. An alias result
// is checked against the model rows only here, by the second call.
int ModelTable_Lookup(const char *pszName, TDeviceCapability *ptOut)
{
    char sz[DEVCAP_NAME_SIZE];
    if (ModelTable_NormalizeName(pszName, sz) != 0)
        return -1;
    return ModelTable_GetProfile(sz, ptOut);
}

SCODE ModelTable_CreateList(char ***pppszList, int32_t *piCount)
{
    if (pppszList == nullptr || piCount == nullptr)
        return ERR_INVALID_ARG;
    // The extra zeroed slot ends the list with a null pointer.
    char **ppsz = (char **)std::calloc(MODELTABLE_ROWS + 1, sizeof(char *));
    if (ppsz == nullptr)
        return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < MODELTABLE_ROWS; ++i) {
        ppsz[i] = (char *)std::calloc(1, DEVCAP_NAME_SIZE);
        if (ppsz[i] == nullptr) {
            // The slots not yet filled are null, so ModelTable_FreeList stops at the right place
            // in a half-built list. The caller's pointers have not been written at this point.
            ModelTable_FreeList(&ppsz);
            return ERR_OUT_OF_MEMORY;
        }
        CopyText(ppsz[i], DEVCAP_NAME_SIZE, g_atRows[i].pszCode);
    }
    *pppszList = ppsz;
    *piCount = MODELTABLE_ROWS;
    return S_OK;
}

// Frees lists made by ModelTable_CreateList and sets the pointer to null, so a second call returns
// at once.
void ModelTable_FreeList(char ***pppszList)
{
    if (pppszList == nullptr || *pppszList == nullptr)
        return;
    for (int i = 0; i < MODELTABLE_ROWS && (*pppszList)[i] != nullptr; ++i)
        std::free((*pppszList)[i]);
    std::free(*pppszList);
    *pppszList = nullptr;
}

void ModelTable_GetVersion(uint8_t *pby1, uint8_t *pby2, uint8_t *pby3, uint8_t *pby4)
{
    if (pby1 != nullptr)
        *pby1 = 4;
    if (pby2 != nullptr)
        *pby2 = 1;
    if (pby3 != nullptr)
        *pby3 = 0;
    if (pby4 != nullptr)
        *pby4 = 6;
}

// For the sysinfo parser: the alias row whose prefix the value's first 9 bytes equal.
const char *ModelTable_AliasFor(const char *pchValue, size_t sizLen, size_t *psizPrefix)
{
    for (const TAliasRow &a : g_atAliases) {
        size_t p = std::strlen(a.pszPrefix);
        // The value is not terminated, so its length is tested before the bytes are compared.
        // *psizPrefix is written only on a match.
        if (sizLen >= p && std::memcmp(a.pszPrefix, pchValue, p) == 0) {
            *psizPrefix = p;
            return a.pszCode;
        }
    }
    return nullptr;
}
