// The code catalogue across every SDK header: a value defined under two names
// is a mistake unless it is declared below as an alias, and every library
// number in use has its name in SCode.h.
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sdkcommon/SCode.h"

namespace fs = std::filesystem;

namespace {

struct TDefinition {
    std::string strName;
    std::string strFile;
};

// Values the libraries share on purpose: each set names one meaning (or one
// answer passed through unchanged) under the names its callers know.
const std::vector<std::set<std::string>> kAliases = {
    {"ERR_INVALID_HANDLE", "REQUESTPOOL_E_MISSING"},
    {"ERR_OUT_OF_MEMORY", "FIRMWAREFILE_E_OPEN"},
    {"ERR_INVALID_ARG", "FIRMWAREFILE_E_LENGTH"},
    {"ERR_VERSION_MISMATCH", "REQUESTPOOL_E_VERSION", "FIRMWAREFILE_E_SUM"},
    {"DEVICECGI_E_NO_REBOOT", "UPGRADE_E_PING_LIMIT"},
    {"DEVICECGI_E_NO_PING", "UPGRADE_E_PING_START"},
    {"SOCKOPER_E_CLOSED", "SCHED_E_END_OF_DATA"},
    {"SOCKOPER_E_IO", "SCHED_E_ADDRINFO"},
    {"SOCKOPER_S_WOULDBLOCK", "SCHED_S_WOULDBLOCK"},
    {"RESOLVCONF_E_NO_SERVER", "SCHED_E_NO_NAME_SERVER"},
    {"SC_S_MORE_DATA", "DEVOPS_S_MORE_DATA"},
    {"DDNSCLIENT_S_UNCHANGED", "HTTPCLIENT_S_NOTHING"},
};

// Catalogues that number their codes in one library side by side, each from
// 1: a value may stand once in each of them.
const std::set<std::string> kSharedLibraryPrefixes = {"HTTPCLIENT_", "FTPCLIENT_", "DDNSCLIENT_"};

// -1: the plain failure many functions answer.
const uint32_t kPlainFailure = 0xffffffffu;

std::map<uint32_t, std::vector<TDefinition>> ScanCodes()
{
    // "#define NAME ((SCODE)0x...u)" and enumerators "NAME = 0x........u,".
    static const std::regex reDefine(
        R"(^\s*#define\s+([A-Z][A-Z0-9_]*)\s+\(\((?:SCODE|int|uint32_t)\)\s*0x([0-9a-fA-F]+)u?\))");
    static const std::regex reEnum(R"(^\s*([A-Z][A-Z0-9_]*)\s*=\s*\(?(?:\(SCODE\))?0x([0-9a-fA-F]{8})u?\)?\s*,?)");
    std::map<uint32_t, std::vector<TDefinition>> mapCodes;
    for (const auto &entry : fs::recursive_directory_iterator(nxtest::SourcePath("sdk"))) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h")
            continue;
        std::ifstream in(entry.path());
        std::string strLine;
        while (std::getline(in, strLine)) {
            std::smatch m;
            if (strLine.find("0x") == std::string::npos)
                continue;
            if (!std::regex_search(strLine, m, reDefine) && !std::regex_search(strLine, m, reEnum))
                continue;
            uint32_t dwValue = (uint32_t)std::stoul(m[2].str(), nullptr, 16);
            if (dwValue < 0x10000u)
                continue;  // a function's own small state, no library code
            mapCodes[dwValue].push_back({m[1].str(), fs::relative(entry.path(), nxtest::SourcePath("")).string()});
        }
    }
    return mapCodes;
}

bool DeclaredAlias(const std::vector<TDefinition> &vDefs)
{
    std::set<std::string> setNames;
    for (const auto &d : vDefs)
        setNames.insert(d.strName);
    for (const auto &setAlias : kAliases) {
        bool bAll = true;
        for (const auto &n : setNames)
            bAll = bAll && setAlias.count(n) != 0;
        if (bAll)
            return true;
    }
    // Side by side catalogues: at most one name from each.
    std::set<std::string> setPrefixes;
    for (const auto &n : setNames) {
        std::string strPrefix = n.substr(0, n.find('_') + 1);
        if (kSharedLibraryPrefixes.count(strPrefix) == 0 || !setPrefixes.insert(strPrefix).second)
            return false;
    }
    return true;
}

}  // namespace

TEST(SCodeCatalogue, EachValueHasOneNameUnlessDeclaredAlias)
{
    auto mapCodes = ScanCodes();
    ASSERT_GT(mapCodes.size(), 200u) << "the scan found too few codes: the header forms changed";
    for (const auto &[dwValue, vDefs] : mapCodes) {
        if (vDefs.size() < 2 || dwValue == kPlainFailure || DeclaredAlias(vDefs))
            continue;
        std::string strWhere;
        for (const auto &d : vDefs)
            strWhere += " " + d.strName + " (" + d.strFile + ")";
        ADD_FAILURE() << std::hex << "0x" << dwValue << " is defined under" << strWhere
                      << ": give it a new number, define one name by the other, or declare the alias here";
    }
}

TEST(SCodeCatalogue, EveryLibraryNumberInUseIsNamed)
{
    std::set<uint32_t> setLibs;
    std::ifstream in(nxtest::SourcePath("sdk/common/include/sdkcommon/SCode.h"));
    std::string strLine;
    static const std::regex reLib(R"(^#define\s+SCODE_LIB_[A-Z]+\s+0x([0-9a-fA-F]{4})u)");
    while (std::getline(in, strLine)) {
        std::smatch m;
        if (std::regex_search(strLine, m, reLib))
            setLibs.insert((uint32_t)std::stoul(m[1].str(), nullptr, 16));
    }
    ASSERT_FALSE(setLibs.empty());
    for (const auto &[dwValue, vDefs] : ScanCodes()) {
        if (dwValue == kPlainFailure)
            continue;
        // A state without the failure bit carries its library's number too.
        uint32_t dwLib = 0x8000u | ((dwValue >> 16) & 0x0FFFu);
        EXPECT_TRUE(setLibs.count(dwLib))
            << std::hex << vDefs.front().strName << " = 0x" << dwValue << " (" << vDefs.front().strFile
            << "): library 0x" << dwLib << " has no SCODE_LIB_ name";
    }
}

// The one diagnostic sink: standard error unless pointed elsewhere, never
// standard output by itself, and back to standard error on null.
TEST(SdkDiagnostics, OneSinkThatAProgramCanPointElsewhere)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SdkCommon_SetDiagSink(nullptr);
    SDK_TRACE("to the default %d", 1);
    std::string strErr = testing::internal::GetCapturedStderr();
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strErr, "[TestBody] to the default 1\n");
    EXPECT_EQ(strOut, "");

    std::string strPath = nxtest::MakeTempDir("diag") + "/log";
    FILE *pf = std::fopen(strPath.c_str(), "w+");
    ASSERT_NE(pf, nullptr);
    SdkCommon_SetDiagSink(pf);
    SdkCommon_Diag("raw %s\n", "text");
    SdkCommon_SetDiagSink(stdout);  // as the rest of the suite has it
    std::rewind(pf);
    char sz[64] = {};
    ASSERT_NE(std::fgets(sz, sizeof(sz), pf), nullptr);
    std::fclose(pf);
    EXPECT_STREQ(sz, "raw text\n");
}
