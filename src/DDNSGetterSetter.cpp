// The DDNS getter and setter families over the device handle's cache.
#include "DDNSGetterSetter.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "oslayer/TextUtil.h"

namespace {

// Maps each firmware family's parameter names and spellings onto one set of provider kinds and
// texts. Reads go through ReadValue and writes through IDDNSSetter::Write, so the families differ
// in their names and in how they encode the server choice. Without a readable ddns_enable the text
// getters give -1; any other missing parameter reads as an empty text with result 0. Apart from
// SetEnable, the setters drop the controller's results, so 0 does not prove that a value was
// taken. The Corvex setter, and its getter in brand mode, keep a key prefix that the provider or
// server call must set before the field calls.
const uint32_t kReadSize = 256;
const char *const kDefaultKestro8Suffix = ".kestro8.net";

// Guards g_strSuffix, which all keepers in the process share; the pair of functions below are its
// users.
std::mutex g_mtxSuffix;
std::string g_strSuffix = kDefaultKestro8Suffix;

// Gives an empty text both for a parameter that is missing and for one that is present but empty;
// pbFound, which may be null, tells the two apart.
std::string ReadValue(TServerManagerDevice *h, const char *pszName, bool *pbFound)
{
    char sz[kReadSize] = {};
    // Goes in as the buffer's size. The last byte is forced to zero after the call, so at most 255
    // characters come back even if the value filled the buffer.
    uint32_t uLen = sizeof sz;
    bool bFound = ServerManager_GetParameter(h, pszName, sz, &uLen) == S_OK;
    if (pbFound != nullptr)
        *pbFound = bFound;
    sz[sizeof sz - 1] = '\0';
    return bFound ? std::string(sz) : std::string();
}

// The text before the first ".", and after it (the whole text both ways when it has none).
void SplitHost(const std::string &strHost, std::string *pstrName, std::string *pstrDomain)
{
    size_t pos = strHost.find('.');
    *pstrName = pos == std::string::npos ? strHost : strHost.substr(0, pos);
    *pstrDomain = pos == std::string::npos ? strHost : strHost.substr(pos + 1);
}

}  // namespace

// Null restores the default, but an empty text is stored as it is, and Z7 host names then get
// nothing appended.
void DDNSFamily_SetKestro8DomainSuffix(const char *pszSuffix)
{
    std::lock_guard<std::mutex> lock(g_mtxSuffix);
    g_strSuffix = pszSuffix != nullptr ? pszSuffix : kDefaultKestro8Suffix;
}

// Returns a copy made under the lock, so a later change of the suffix cannot alter the text a
// caller already holds.
std::string DDNSFamily_GetKestro8DomainSuffix()
{
    std::lock_guard<std::mutex> lock(g_mtxSuffix);
    return g_strSuffix;
}

// --- Common rules ---

std::string IDDNSGetter::Read(const char *pszName) const
{
    return ReadValue(m_hDevice, pszName, nullptr);
}

// Finds which spelling the text uses, formats "true" in that same spelling and compares. "YES"
// gives back "YES" and passes; "NO" also gives "YES" and fails. A text that is no boolean word
// counts as false.
bool IDDNSGetter::IsTrueWord(const std::string &str)
{
    int iStyle = TEXTUTIL_BOOL_NONE;
    if (TextUtil_ParseBoolean(str.c_str(), &iStyle) != 0 || iStyle == TEXTUTIL_BOOL_NONE)
        return false;
    char szTrue[TEXTUTIL_BOOL_BUF_SIZE];
    TextUtil_FormatBoolean(1, iStyle, szTrue);
    return str == szTrue;
}

// Presence is what counts, not the value: a device with DDNS switched off, or with an empty
// ddns_enable, still gives 1.
int IDDNSGetter::HasDDNS()
{
    bool bFound = false;
    ReadValue(m_hDevice, "ddns_enable", &bFound);
    return bFound ? 1 : 0;
}

int IDDNSGetter::IsEnabled()
{
    bool bFound = false;
    std::string str = ReadValue(m_hDevice, "ddns_enable", &bFound);
    return bFound && IsTrueWord(str) ? 1 : 0;
}

std::string IDDNSSetter::Read(const char *pszName) const
{
    return ReadValue(m_hDevice, pszName, nullptr);
}

SCODE IDDNSSetter::Write(const char *pszName, const std::string &strValue)
{
    return ServerManager_SetParameter(m_hDevice, pszName, strValue.c_str(), 1);
}

// Takes the spelling from a parameter the device already holds, so a device that shows "YES" or
// "NO" gets words back and not digits. pszSpellingOf may name another parameter than the one
// written. Any nonzero iValue counts as 1.
SCODE IDDNSSetter::WriteBool(const char *pszName, int iValue, const char *pszSpellingOf)
{
    int iStyle = TEXTUTIL_BOOL_NONE;
    TextUtil_ParseBoolean(Read(pszSpellingOf).c_str(), &iStyle);
    if (iStyle == TEXTUTIL_BOOL_NONE)
        iStyle = TEXTUTIL_BOOL_DIGIT;  // a device that shows no word gets digits
    char sz[TEXTUTIL_BOOL_BUF_SIZE];
    TextUtil_FormatBoolean(iValue ? 1 : 0, iStyle, sz);
    return Write(pszName, sz);
}

int IDDNSSetter::SetEnable(int iEnable)
{
    return WriteBool("ddns_enable", iEnable, "ddns_enable");
}

// --- General ---

int DDNSGetter_General::GetServer(int *piKind, std::string *pstrServer)
{
    if (!HasDDNS())
        return -1;
    // In brand mode ddns_provider holds a number, and pstrServer receives that number's text, not
    // a server name.
    if (m_iBrandMode) {
        std::string str = Read("ddns_provider");
        if (pstrServer != nullptr)
            *pstrServer = str;
        // A number not listed, or an empty text (which atoi turns into 0), leaves *piKind as the
        // caller set it while the result is still 0. Set it beforehand to be able to notice this.
        switch (std::atoi(str.c_str())) {
        case 1: *piKind = DDNS_KIND_DYNDNS_DYNAMIC; break;
        case 2: *piKind = DDNS_KIND_DYNDNS_CUSTOM; break;
        case 26: *piKind = DDNS_KIND_PWXAN; break;
        default: break;
        }
        return 0;
    }
    // Outside brand mode the flag alone decides the kind. pstrServer is filled just for a custom
    // server and otherwise keeps its old content.
    if (IsTrue("ddns_1_customenable")) {
        *piKind = DDNS_KIND_CUSTOM_SERVER;
        if (pstrServer != nullptr)
            *pstrServer = Read("ddns_1_servername");
    } else {
        *piKind = DDNS_KIND_KESTRO8;
    }
    return 0;
}

// Makes a getter for a text held whole in one parameter. On -1 *pstrOut is untouched. The Z7 host
// name is not made this way because it is put together from parts.
#define NX_DDNS_TEXT_GETTER(cls, fn, name)                                                                             \
    int cls::fn(std::string *pstrOut)                                                                                  \
    {                                                                                                                  \
        if (!HasDDNS())                                                                                                \
            return -1;                                                                                                 \
        *pstrOut = Read(name);                                                                                         \
        return 0;                                                                                                      \
    }

NX_DDNS_TEXT_GETTER(DDNSGetter_General, GetHostName, "ddns_1_hostname")
NX_DDNS_TEXT_GETTER(DDNSGetter_General, GetUserNameOrEmail, "ddns_1_usernameemail")
NX_DDNS_TEXT_GETTER(DDNSGetter_General, GetPasswordOrKey, "ddns_1_passwordkey")
NX_DDNS_TEXT_GETTER(DDNSGetter_Z7, GetUserNameOrEmail, "ddns_qrln_email")
NX_DDNS_TEXT_GETTER(DDNSGetter_Z7, GetPasswordOrKey, "ddns_qrln_key")

// A text the family keeps in one parameter, written whatever it holds.
#define NX_DDNS_TEXT_SETTER(cls, fn, name)                                                                             \
    int cls::fn(const std::string &str)                                                                                \
    {                                                                                                                  \
        Write(name, str);                                                                                              \
        return 0;                                                                                                      \
    }

NX_DDNS_TEXT_SETTER(DDNSSetter_General, SetHostName, "ddns_1_hostname")
NX_DDNS_TEXT_SETTER(DDNSSetter_General, SetUserNameOrEmail, "ddns_1_usernameemail")
NX_DDNS_TEXT_SETTER(DDNSSetter_General, SetPasswordOrKey, "ddns_1_passwordkey")
NX_DDNS_TEXT_SETTER(DDNSSetter_Z7, SetUserNameOrEmail, "ddns_qrln_email")
NX_DDNS_TEXT_SETTER(DDNSSetter_Z7, SetPasswordOrKey, "ddns_qrln_key")

int DDNSSetter_General::SetProvider(int iKind)
{
    // The kind is checked before the first write, so a refused call leaves the cache as it was.
    if (iKind != DDNS_KIND_KESTRO8)
        return -1;
    // SetServer writes the same ddns_provider value, so this flag is what GetServer tells the two
    // choices by. It is written as a plain digit, which IsTrueWord reads as false.
    Write("ddns_1_customenable", "0");
    Write("ddns_provider", "5");
    return 0;
}

int DDNSSetter_General::SetServer(int iKind, const std::string &strServer)
{
    if (iKind != DDNS_KIND_CUSTOM_SERVER || strServer.empty())
        return -1;
    Write("ddns_1_customenable", "1");
    Write("ddns_1_servername", strServer);
    Write("ddns_provider", "5");
    return 0;
}

// --- Z7 ---

int DDNSGetter_Z7::GetServer(int *piKind, std::string *pstrServer)
{
    if (!HasDDNS())
        return -1;
    if (IsTrue("ddns_qrln_customserver")) {
        *piKind = DDNS_KIND_CUSTOM_SERVER;
        if (pstrServer != nullptr)
            *pstrServer = Read("ddns_qrln_servername");
    } else {
        *piKind = DDNS_KIND_KESTRO8;
    }
    return 0;
}

int DDNSGetter_Z7::GetHostName(std::string *pstrOut)
{
    if (!HasDDNS())
        return -1;
    std::string strHost = Read("ddns_qrln_hostname");
    // Without this exit an unset name would come back as a bare suffix such as ".kestro8.net".
    if (strHost.empty()) {
        pstrOut->clear();
        return 0;
    }
    // Keeps the part before the first dot, or the whole text if there is none, so a stored full
    // name does not get a second domain. With the default suffix, "cam1.old.net" becomes
    // "cam1.kestro8.net"; with a custom server and the domain "example.org" it becomes
    // "cam1.example.org".
    strHost = strHost.substr(0, strHost.find('.'));
    if (IsTrue("ddns_qrln_customserver"))
        *pstrOut = strHost + "." + Read("ddns_qrln_domainname");
    else
        *pstrOut = strHost + DDNSFamily_GetKestro8DomainSuffix();
    return 0;
}

int DDNSSetter_Z7::SetProvider(int iKind)
{
    if (iKind != DDNS_KIND_KESTRO8)
        return -1;
    WriteBool("ddns_qrln_customserver", 0, "ddns_qrln_customserver");
    // The temp parameter takes its spelling from the main flag, not from itself, so both end up
    // written alike.
    WriteBool("ddns_qrln_tempcustomserver", 0, "ddns_qrln_customserver");
    Write("ddns_provider", "5");
    return 0;
}

int DDNSSetter_Z7::SetServer(int iKind, const std::string &strServer)
{
    if (iKind != DDNS_KIND_CUSTOM_SERVER || strServer.empty())
        return -1;
    // Name and flag are each written twice, to the main parameter and to its temp twin; a change
    // here must keep both in step. GetServer reads the main ones.
    Write("ddns_qrln_servername", strServer);
    Write("ddns_qrln_tempservername", strServer);
    Write("ddns_provider", "5");
    WriteBool("ddns_qrln_customserver", 1, "ddns_qrln_customserver");
    WriteBool("ddns_qrln_tempcustomserver", 1, "ddns_qrln_customserver");
    return 0;
}

// Splits at the first dot: "cam1.example.org" is stored as name "cam1" and domain "example.org",
// which GetHostName joins again for a custom server.
int DDNSSetter_Z7::SetHostName(const std::string &str)
{
    std::string strName, strDomain;
    SplitHost(str, &strName, &strDomain);
    Write("ddns_qrln_hostname", strName);
    Write("ddns_qrln_temphostnameonly", strName);
    Write("ddns_qrln_domainname", strDomain);
    Write("ddns_qrln_tempdomainname", strDomain);
    return 0;
}

// --- Corvex ---

namespace {

struct TCorvexName {
    const char *pszName;
    int iKind;
};
// Each name serves both as the exact, case-sensitive value of ddns_provider and as the middle of
// the field names, as in "ddns_Pwxan_hostname". A changed spelling breaks both uses.
const TCorvexName kCorvexBrand[] = {
    {"Pwxan", DDNS_KIND_PWXAN}, {"DyndnsDynamic", DDNS_KIND_DYNDNS_DYNAMIC}, {"DyndnsCustom", DDNS_KIND_DYNDNS_CUSTOM}};
// Adds Kestro8 to the brand names. CustomKestro8 is in neither table because it also needs a
// server name and goes through SetServer.
const TCorvexName kCorvexSet[] = {{"Kestro8", DDNS_KIND_KESTRO8},
                                  {"Pwxan", DDNS_KIND_PWXAN},
                                  {"DyndnsCustom", DDNS_KIND_DYNDNS_CUSTOM},
                                  {"DyndnsDynamic", DDNS_KIND_DYNDNS_DYNAMIC}};

}  // namespace

int DDNSGetter_Corvex::GetServer(int *piKind, std::string *pstrServer)
{
    if (!HasDDNS())
        return -1;
    std::string strProvider = Read("ddns_provider");
    if (m_iBrandMode) {
        // Cleared first so that an unknown provider does not leave the fields of the one found by
        // an earlier call in use.
        m_strKeyPrefix.clear();
        for (const auto &e : kCorvexBrand) {
            if (strProvider == e.pszName) {
                *piKind = e.iKind;
                m_strKeyPrefix = std::string("ddns_") + e.pszName + "_";
            }
        }
        return 0;
    }
    // Outside brand mode every other provider value, even an empty one, is reported as Kestro8.
    if (strProvider == "CustomKestro8") {
        *piKind = DDNS_KIND_CUSTOM_SERVER;
        if (pstrServer != nullptr)
            *pstrServer = Read("ddns_CustomKestro8_servername");
    } else {
        *piKind = DDNS_KIND_KESTRO8;
    }
    return 0;
}

int DDNSGetter_Corvex::ReadField(const char *pszField, std::string *pstrOut)
{
    if (!HasDDNS())
        return -1;
    // Brand mode uses the prefix left by the last GetServer, so call that first and again after
    // the provider changes. Outside brand mode the provider is read afresh at each call.
    std::string strPrefix = m_strKeyPrefix;
    if (!m_iBrandMode)
        strPrefix = Read("ddns_provider") == "CustomKestro8" ? "ddns_CustomKestro8_" : "ddns_Kestro8_";
    // A brand-mode provider of no known name has no prefix: nothing to read.
    *pstrOut = strPrefix.empty() ? std::string() : Read((strPrefix + pszField).c_str());
    return 0;
}

int DDNSGetter_Corvex::GetHostName(std::string *pstrOut)
{
    return ReadField("hostname", pstrOut);
}

int DDNSGetter_Corvex::GetUserNameOrEmail(std::string *pstrOut)
{
    return ReadField("usernameemail", pstrOut);
}

int DDNSGetter_Corvex::GetPasswordOrKey(std::string *pstrOut)
{
    return ReadField("passwordkey", pstrOut);
}

// The prefix set here directs the later field writes: after Pwxan, SetHostName writes
// "ddns_Pwxan_hostname". An unknown kind gives -1 and keeps the earlier prefix.
int DDNSSetter_Corvex::SetProvider(int iKind)
{
    for (const auto &e : kCorvexSet) {
        if (e.iKind == iKind) {
            Write("ddns_provider", e.pszName);
            m_bCustomServer = 0;
            m_strKeyPrefix = std::string("ddns_") + e.pszName + "_";
            return 0;
        }
    }
    return -1;
}

int DDNSSetter_Corvex::SetServer(int iKind, const std::string &strServer)
{
    if (iKind != DDNS_KIND_CUSTOM_SERVER || strServer.empty())
        return -1;
    Write("ddns_provider", "CustomKestro8");
    Write("ddns_CustomKestro8_servername", strServer);
    m_bCustomServer = 1;
    m_strKeyPrefix = "ddns_CustomKestro8_";
    return 0;
}

int DDNSSetter_Corvex::WriteField(const char *pszField, const std::string &str)
{
    // No prefix means that neither SetProvider nor SetServer has succeeded on this object yet, so
    // it is not known which provider's field to write.
    if (m_strKeyPrefix.empty())
        return -1;
    Write((m_strKeyPrefix + pszField).c_str(), str);
    return 0;
}

int DDNSSetter_Corvex::SetHostName(const std::string &str)
{
    return WriteField("hostname", str);
}

int DDNSSetter_Corvex::SetUserNameOrEmail(const std::string &str)
{
    return WriteField("usernameemail", str);
}

int DDNSSetter_Corvex::SetPasswordOrKey(const std::string &str)
{
    return WriteField("passwordkey", str);
}
