/*
 * Turns "key = value" text into changes to the process-wide settings of several modules.
 * NX2_LoadSettingsFile reads the file and hands its text to NX2_ApplySettingsText, which cuts it
 * into lines and gives each pair to one CApplier. The applier starts from the settings in force,
 * edits its own copies and writes them back once at the end, so whatever the text does not name
 * keeps its value. The resolver path, the test sites and the domain suffix skip the copies and go
 * to their modules straight away.
 */
#include "NX2Settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DDNSGetterSetter.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "ServerKeeperUpgrade.h"
#include "ddnsclient/DDNSClient.h"
#include "oslayer/NetUtility.h"

namespace {

// The service names of the settings, in the DDNS client's order.
const char *const kServiceNames[DDNSSVC_COUNT] = {"check_noip",
                                                  "check_dnspark",
                                                  "check_dyndns",
                                                  "check_tzo",
                                                  "dyndns",
                                                  "dyndns_user",
                                                  "tzo",
                                                  "dhs",
                                                  "iodata",
                                                  "check_iodata",
                                                  "dynamicdo",
                                                  "dynamicdo_free",
                                                  "check_dynamicdo",
                                                  "mydns",
                                                  "dp21",
                                                  "atnethome",
                                                  "nexuscontrol",
                                                  "check_nexuscontrol",
                                                  "logitec",
                                                  "huagai",
                                                  "interfree",
                                                  "pcicybergate",
                                                  "tarvellix",
                                                  "peanuthull",
                                                  "kestro8"};

// The figures: each names a 32-bit field of one settings record.
struct TFigure {
    const char *pszKey;
    int iRecord;  // 0 device keeper, 1 keeper jobs, 2 upgrade
    // Apply copies exactly four bytes to this offset without looking at the field's type, so a
    // field of another width must not be put in the table.
    size_t uOffset;
    uint32_t dwMax;
};

// The key text and the offset both come from the one argument, so they cannot drift apart:
// NX_KEEPER(dwProbePauseMs) gives "keeper.dwProbePauseMs", record 0 and that field's offset.
// Renaming a field therefore renames its key in the settings file too.
#define NX_KEEPER(f)                                                                                                   \
    {                                                                                                                  \
        "keeper." #f, 0, offsetof(TServerKeeperSettings, f), 0xffffffffu                                               \
    }
#define NX_JOB(f)                                                                                                      \
    {                                                                                                                  \
        "job." #f, 1, offsetof(TServerKeeperJobSettings, f), 0xffffffffu                                               \
    }
// These figures sit in the nested tTiming member, so its offset and the field's offset inside it
// are added. The key leaves the nesting out.
#define NX_UPG(f)                                                                                                      \
    {                                                                                                                  \
        "upgrade." #f, 2, offsetof(TServerKeeperUpgradeSettings, tTiming) + offsetof(TUpgradeTiming, f), 0xffffffffu   \
    }
// The last two entries are written by hand: their fields lie directly in the upgrade record, not
// in tTiming, and dwRebootWaitS has a limit of its own, 120.
const TFigure kFigures[] = {
    NX_KEEPER(dwDeviceTimeoutMs),
    NX_KEEPER(dwProbeAttemptMs),
    NX_KEEPER(dwProbeBudgetMs),
    NX_KEEPER(dwProbePauseMs),
    NX_KEEPER(dwAddressPingMs),
    NX_KEEPER(dwRefetchPauseMs),
    NX_JOB(dwPingSilenceMs),
    NX_JOB(dwAdHocPauseMs),
    NX_JOB(dwDiscoveryPasses),
    NX_JOB(dwPassMs),
    NX_JOB(dwSearchEvery),
    NX_JOB(dwDiscoverySearchWindowMs),
    NX_JOB(dwDiscoveryReleaseWaitMs),
    NX_JOB(dwReloadTolerated),
    NX_JOB(dwLongRereads),
    NX_JOB(dwShortRereads),
    NX_JOB(dwRereadPauseMs),
    NX_JOB(dwStatusBudgetMs),
    NX_JOB(dwPPPoEResultReads),
    NX_JOB(dwPPPoEPauseMs),
    NX_JOB(dwWirelessPauseMs),
    NX_JOB(dwWirelessReads),
    NX_JOB(dwWirelessReadMs),
    NX_JOB(dwWirelessBudgetMs),
    NX_JOB(dwWirelessPropertyMs),
    NX_JOB(dwPublicIPTimeoutSec),
    NX_JOB(dwPublicIPLimitMs),
    NX_UPG(dwPingRoundMs),
    NX_UPG(dwSettleMs),
    NX_UPG(dwExtraSettleMs),
    NX_UPG(dwSilenceWaitMs),
    NX_UPG(dwIcmpReplyMs),
    NX_UPG(dwSearchRounds),
    NX_UPG(dwSearchWaitMs),
    NX_UPG(dwSearchPassMs),
    NX_UPG(dwRestoreRounds),
    {"upgrade.dwRebootWaitS", 2, offsetof(TServerKeeperUpgradeSettings, dwRebootWaitS), 120},
    {"upgrade.dwIdleTimeoutMs", 2, offsetof(TServerKeeperUpgradeSettings, dwIdleTimeoutMs), 0xffffffffu},
};
#undef NX_KEEPER
#undef NX_JOB
#undef NX_UPG

// Dropping "\r" lets files with Windows line ends through. Blanks inside the text stay, and a text
// of blanks alone gives an empty one.
std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Takes plain decimal digits only, and leaves *pdw alone on failure. With a limit of 65535, "8080"
// passes while "70000", "80x" and "" fail.
bool ParseNumber(const std::string &s, uint32_t dwMax, uint32_t *pdw)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    char *pszEnd = nullptr;
    unsigned long long ull = std::strtoull(s.c_str(), &pszEnd, 10);
    if (errno != 0 || *pszEnd != '\0' || ull > dwMax)
        return false;
    *pdw = (uint32_t)ull;
    return true;
}

// A host name or dotted address as the clients take it: no blanks, no
// characters a name cannot hold.
bool IsHostText(const std::string &s, size_t uMax)
{
    if (s.empty() || s.size() > uMax)
        return false;
    // The ranges are spelled out, so the locale has no say in them. A colon is refused, which
    // keeps "host:port" out of a host field.
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

// Working copies of four settings records. The constructor must fill them before the first Apply,
// since Commit writes whole records back and not just the changed fields.
class CApplier {
public:
    CApplier()
    {
        CServerKeeper::GetSettings(&m_tKeeper);
        ServerKeeper_GetJobSettings(&m_tJobs);
        ServerKeeper_GetUpgradeSettings(&m_tUpgrade);
        DDNSClient_GetServices(&m_tServices);
    }
    // Overwrites the four records entirely, so a change another caller made to them after this
    // object was built is lost.
    void Commit()
    {
        CServerKeeper::SetSettings(&m_tKeeper);
        ServerKeeper_SetJobSettings(&m_tJobs);
        ServerKeeper_SetUpgradeSettings(&m_tUpgrade);
        DDNSClient_SetServices(&m_tServices);
    }

    // "" when taken, else why not.
    std::string Apply(const std::string &strKey, const std::string &strValue)
    {
        if (strKey == "resolver") {
            if (strValue.empty() || strValue[0] != '/' || strValue.size() > 1023)
                return "the resolver file must be an absolute path";
            // Takes effect here and not at Commit, so a refused line further down does not undo
            // it.
            NetUtility_SetResolvConfPath(strValue.c_str());
            return "";
        }
        if (strKey == "test_sites") {
            std::string as[3];
            std::istringstream in(strValue);
            int n = 0;
            // "a, b" gives two pieces and the blank is trimmed off. "a,,b" has an empty middle
            // piece, which IsHostText refuses.
            for (std::string s; std::getline(in, s, ',');) {
                s = Trim(s);
                // The count is tested before the store below, so a fourth name is refused instead
                // of being written past the array.
                if (n == 3 || !IsHostText(s, 255))
                    return "test_sites takes one to three host names, separated by commas";
                as[n++] = s;
            }
            // An empty value yields no pieces at all, so the loop never gets to refuse it.
            if (n == 0)
                return "test_sites takes one to three host names, separated by commas";
            // Reached only when the whole list has passed, so a bad name leaves the earlier sites
            // in place. Absent names are passed as null.
            NetUtility_SetTestSites(as[0].c_str(), n > 1 ? as[1].c_str() : nullptr, n > 2 ? as[2].c_str() : nullptr);
            return "";
        }
        if (strKey == "kestro8_domain_suffix") {
            if (!IsHostText(strValue, 63))
                return "the domain suffix must be a domain name";
            DDNSFamily_SetKestro8DomainSuffix(strValue.c_str());
            return "";
        }
        if (strKey == "kestro8_identity") {
            bool bOk = strValue.size() == 7;
            for (char c : strValue)
                bOk = bOk && c >= 'A' && c <= 'Z';
            if (!bOk)
                return "the identity word is seven capital letters";
            // Eight bytes are the seven letters and the terminator; the length test above is what
            // makes the fixed count right.
            std::memcpy(m_tServices.szQRLNIdentity, strValue.c_str(), 8);
            return "";
        }
        // compare copes with keys shorter than the prefix. "ddns.tzo.port" goes on as "tzo.port".
        if (strKey.compare(0, 5, "ddns.") == 0)
            return ApplyService(strKey.substr(5), strValue);
        for (const TFigure &t : kFigures) {
            if (strKey != t.pszKey)
                continue;
            uint32_t dw = 0;
            if (!ParseNumber(strValue, t.dwMax, &dw))
                return "not a number of at most " + std::to_string(t.dwMax);
            // The record number picks the base and the table gives the offset. For "job.dwPassMs =
            // 500" the base is m_tJobs, and the four bytes of 500 land on its dwPassMs.
            char *p = t.iRecord == 0   ? reinterpret_cast<char *>(&m_tKeeper)
                      : t.iRecord == 1 ? reinterpret_cast<char *>(&m_tJobs)
                                       : reinterpret_cast<char *>(&m_tUpgrade);
            std::memcpy(p + t.uOffset, &dw, sizeof dw);
            return "";
        }
        return "unknown setting";
    }

private:
    // ddns.<service>.host, .port, .alt_port
    std::string ApplyService(const std::string &strRest, const std::string &strValue)
    {
        // Splits at the last dot: "tzo.alt_port" gives "tzo" and "alt_port". Without a dot the
        // whole text is the name and the field stays empty, which ends as "unknown setting" for a
        // known service.
        size_t uDot = strRest.rfind('.');
        std::string strName = strRest.substr(0, uDot),
                    strField = uDot == std::string::npos ? "" : strRest.substr(uDot + 1);
        for (int i = 0; i < DDNSSVC_COUNT; i++) {
            if (strName != kServiceNames[i])
                continue;
            TDDNSServiceAddr &t = m_tServices.atService[i];
            if (strField == "host") {
                // One byte of the buffer is kept for the terminator, which the copy below
                // includes.
                if (!IsHostText(strValue, sizeof t.szHost - 1))
                    return "not a host name";
                std::memcpy(t.szHost, strValue.c_str(), strValue.size() + 1);
                return "";
            }
            uint32_t dw = 0;
            // The limit of 65535 is what lets the value be narrowed to 16 bits without loss. Zero
            // is accepted.
            if ((strField == "port" || strField == "alt_port") && ParseNumber(strValue, 65535, &dw)) {
                (strField == "port" ? t.wPort : t.wAltPort) = (uint16_t)dw;
                return "";
            }
            // Both a bad port value and an unknown field name arrive here, so the name is tested
            // again to choose the message.
            return strField == "port" || strField == "alt_port" ? "not a port number" : "unknown setting";
        }
        return "unknown service";
    }

    TServerKeeperSettings m_tKeeper;
    TServerKeeperJobSettings m_tJobs;
    TServerKeeperUpgradeSettings m_tUpgrade;
    TDDNSClientServices m_tServices;
};

}  // namespace

// A caller can count up from 0 until it gets null; a negative index gives null too.
const char *NX2_GetSettingsServiceName(int iService)
{
    return iService >= 0 && iService < DDNSSVC_COUNT ? kServiceNames[iService] : nullptr;
}

std::string NX2_GetSettingsPath()
{
    const char *psz = std::getenv("NEXARO2_CONFIG");
    // A variable that is set but empty counts as not set.
    return psz != nullptr && *psz != '\0' ? psz : NX2_SETTINGS_PATH;
}

int NX2_ApplySettingsText(const std::string &strText, std::vector<std::string> *pvProblems)
{
    // One applier serves the whole text. When a key in its records appears twice the later line
    // wins, and both lines count as taken.
    CApplier applier;
    std::istringstream in(strText);
    int iLine = 0, iTaken = 0;
    for (std::string strLine; std::getline(in, strLine);) {
        // Blank and comment lines are counted too, so the number in a message matches what an
        // editor shows.
        ++iLine;
        // The cut comes before the key is looked at, so "#" cannot be part of a value.
        size_t uHash = strLine.find('#');
        std::string s = Trim(uHash == std::string::npos ? strLine : strLine.substr(0, uHash));
        if (s.empty())
            continue;
        // Only the first "=" splits the line; further ones stay in the value.
        size_t uEq = s.find('=');
        std::string strWhy =
            uEq == std::string::npos ? "no \"=\"" : applier.Apply(Trim(s.substr(0, uEq)), Trim(s.substr(uEq + 1)));
        if (strWhy.empty())
            ++iTaken;
        else if (pvProblems != nullptr)
            pvProblems->push_back("line " + std::to_string(iLine) + ": " + strWhy);
    }
    // Runs even when some lines were refused, so one bad line does not cost the good ones.
    applier.Commit();
    return iTaken;
}

int NX2_LoadSettingsFile(const std::string &strPath, std::vector<std::string> *pvProblems)
{
    // stat comes first to tell a missing file, which is normal, from one that is there but out of
    // reach, such as behind a folder without access.
    struct stat tStat;
    if (stat(strPath.c_str(), &tStat) != 0) {
        if (errno == ENOENT)
            return 0;
        if (pvProblems != nullptr)
            pvProblems->push_back(strPath + ": " + std::strerror(errno));
        return -1;
    }
    std::ifstream f;
    // Only a regular file is opened: opening a named pipe could block the start-up.
    if (S_ISREG(tStat.st_mode))
        f.open(strPath);
    if (!f.is_open()) {
        if (pvProblems != nullptr)
            pvProblems->push_back(strPath + ": " + (S_ISREG(tStat.st_mode) ? "cannot be read" : "not a file"));
        return -1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    // The count is dropped. Refused lines still give 0 here and show only in *pvProblems.
    NX2_ApplySettingsText(ss.str(), pvProblems);
    return 0;
}
