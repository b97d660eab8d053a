// The parsers of device-information replies: getparam lines of both
// dialects, tagged configuration texts of the three kinds, and the device
// family of a version text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SMO_GetDeviceInfoPriv.h"
#include "servermanager/Upgrade.h"

namespace {

// Feeds literal reply texts to the device-information parsers and compares the result code and
// every output field, also after a failure. The texts come in two forms: tagged configuration
// texts of three kinds, where a value stands on the line after its tag, and getparam lines in two
// dialects. The parsers fill their outputs one after the other and stop at the first value they
// cannot accept, so the tables also record which fields a failed parse has already written. The
// small cutting functions below them and the version's series character are tested on their own.
struct ConfigCase {
    const char *pszName;
    std::string strText;
    int iKind;
    SCODE scWant;
    const char *pszVersion;
    int iKept;
    int iPort;
};

// One valid text for each kind. Kind 0 has its own tags and a numeric reset flag; kinds 1 and 2
// share the version and install tags and differ only in the port tag, so a text of one read as the
// other fails at the last value.
const std::string k0 = "<firmwareversion>\r\nAB1234-XY-0100a\r\n<resetip>\r\n0\r\n<localftpport>\r\n2121\r\n";
const std::string k1 = "<software version>\r\nPT7137-VVTK-0200\r\n<install enabled>\r\nNO\r\n<ftp port>\r\n21\r\n";
const std::string k2 = "<software version>\r\nIP3121-0300\r\n<install enabled>\r\nYes\r\n<local ftp port>\r\n2100\r\n";

TEST(DevInfoParse, ConfigTextTable)
{
    // The values are read in the order version, address kept, port. The second is the reverse of
    // the text: reset 0 or install NO gives 1, reset 1 or install Yes gives 0. In the row with
    // reset 10 the version is already stored when the flag is refused, and the valid port behind
    // it is never read, hence "V", -1, -1.
    const ConfigCase aCases[] = {
        {"kind 0", k0, 0, S_OK, "AB1234-XY-0100a", 1, 2121},
        {"kind 0, reset on", "<firmwareversion>\r\nV\r\n<resetip>\r\n1\r\n<localftpport>\r\n21\r\n", 0, S_OK, "V", 0,
         21},
        {"kind 0, reset 10 too long", "<firmwareversion>\r\nV\r\n<resetip>\r\n10\r\n<localftpport>\r\n21\r\n", 0,
         DEVINFO_E_NOT_FOUND, "V", -1, -1},
        {"kind 1 NO keeps", k1, 1, S_OK, "PT7137-VVTK-0200", 1, 21},
        {"kind 2 Yes resets", k2, 2, S_OK, "IP3121-0300", 0, 2100},
        {"kind 2 text read as kind 1", k2, 1, DEVINFO_E_NOT_FOUND, "IP3121-0300", 0, -1},
        {"kind 1 text read as kind 0", k1, 0, DEVINFO_E_NOT_FOUND, "", -1, -1},
        {"install value neither", "<software version>\r\nV\r\n<install enabled>\r\nMAYBE\r\n<ftp port>\r\n21\r\n", 1,
         DEVINFO_E_NOT_FOUND, "V", -1, -1},
        {"install value one char", "<software version>\r\nV\r\n<install enabled>\r\nN\r\n<ftp port>\r\n21\r\n", 1,
         DEVINFO_E_NOT_FOUND, "V", -1, -1},
        {"version of 19 fits",
         "<firmwareversion>\r\n" + std::string(19, 'v') + "\r\n<resetip>\r\n0\r\n<localftpport>\r\n21\r\n", 0, S_OK,
         "vvvvvvvvvvvvvvvvvvv", 1, 21},
        {"version of 20 fails", "<firmwareversion>\r\n" + std::string(20, 'v') + "\r\n<resetip>\r\n0\r\n", 0,
         DEVINFO_E_NOT_FOUND, "", -1, -1},
        {"value without CR LF", "<firmwareversion>\r\nV\r\n<resetip>\r\n0\r\n<localftpport>\r\n21", 0,
         DEVINFO_E_NOT_FOUND, "V", 1, -1},
        {"port not a number", "<firmwareversion>\r\nV\r\n<resetip>\r\n0\r\n<localftpport>\r\n2x\r\n", 0,
         DEVINFO_E_NOT_FOUND, "V", 1, -1},
        {"tag inside a line does not count", "x<firmwareversion>\r\nV\r\n<resetip>\r\n0\r\n<localftpport>\r\n21\r\n", 0,
         DEVINFO_E_NOT_FOUND, "", -1, -1},
        {"unknown kind", k0, 3, DEVINFO_E_NOT_FOUND, "", -1, -1},
        {"empty", "", 0, DEVINFO_E_NOT_FOUND, "", -1, -1},
    };
    for (const ConfigCase &c : aCases) {
        char szVersion[DEVINFO_VERSION_SIZE] = "";
        // No parse yields -1, so a field that still holds it was not written.
        int32_t iKept = -1, iPort = -1;
        SCODE sc = Upgrade_ParseConfigText(c.strText.data(), c.strText.size(), szVersion, &iKept, &iPort, c.iKind);
        EXPECT_EQ(sc, c.scWant) << c.pszName;
        EXPECT_STREQ(szVersion, c.pszVersion) << c.pszName;
        EXPECT_EQ(iKept, c.iKept) << c.pszName;
        EXPECT_EQ(iPort, c.iPort) << c.pszName;
    }
}

TEST(DevInfoParse, ConfigTextIsBoundedByItsLength)
{
    // The length ends the text: a tag that lies beyond it is not seen.
    char szVersion[DEVINFO_VERSION_SIZE] = "";
    int32_t iKept = 0, iPort = 0;
    // Three bytes less cut the last line to "212" without its CR LF, so the port has no end and is
    // refused. The missing bytes still follow in memory; a parser that ran past the length would
    // find 2121 and succeed.
    EXPECT_EQ(Upgrade_ParseConfigText(k0.data(), k0.size() - 3, szVersion, &iKept, &iPort, 0), DEVINFO_E_NOT_FOUND);
    EXPECT_EQ(Upgrade_ParseConfigText(k0.data(), k0.size(), szVersion, &iKept, &iPort, 0), S_OK);
}

TEST(DevInfoParse, KindsAreTriedInOrder)
{
    TDeviceInfoOut tOut;
    std::memset(&tOut, 0, sizeof(tOut));
    // This text fails as kind 0 at the version and as kind 1 only at the port, after version and
    // reset flag were stored. The later success as kind 2 has to overwrite what the failed attempt
    // left.
    EXPECT_EQ(DevInfo_ParseConfigKinds(k2.data(), k2.size(), &tOut), S_OK);
    EXPECT_STREQ(tOut.szVersion, "IP3121-0300");
    EXPECT_EQ(tOut.iFtpPort, 2100);
    EXPECT_EQ(DevInfo_ParseConfigKinds("junk\r\n", 6, &tOut), DEVINFO_E_NOT_FOUND);
}

TEST(DevInfoParse, GetConfigValueAndCutValue)
{
    const std::string strReply =
        "xnetwork_resetip='9'\r\nnetwork_resetip='0'\r\nsystem_info_firmwareversion='AB1234-XY-0100a'\r\n";
    char szValue[32];
    // The name must start its line: the longer name of the first line is not it.
    EXPECT_EQ(Upgrade_GetConfigValue(strReply.data(), strReply.size(), "network_resetip", szValue, sizeof(szValue),
                                     "='", "'\r\n"),
              S_OK);
    EXPECT_STREQ(szValue, "0");
    // The version has 15 characters and the room is 10 with the terminator. It is refused rather
    // than shortened, and the "0" left in szValue by the call before is cleared.
    EXPECT_EQ(Upgrade_GetConfigValue(strReply.data(), strReply.size(), "system_info_firmwareversion", szValue, 10, "='",
                                     "'\r\n"),
              DEVINFO_E_NOT_FOUND);
    EXPECT_STREQ(szValue, "");
    EXPECT_EQ(Upgrade_GetConfigValue(strReply.data(), strReply.size(), "network_ftp_port", szValue, sizeof(szValue),
                                     "='", "'\r\n"),
              DEVINFO_E_NOT_FOUND);

    EXPECT_EQ(Upgrade_CutValue("name='v 1'\r\n", 12, szValue, sizeof(szValue), 1), S_OK);
    EXPECT_STREQ(szValue, "v 1");
    EXPECT_EQ(Upgrade_CutValue("name = v2\r\n", 11, szValue, sizeof(szValue), 0), S_OK);
    EXPECT_STREQ(szValue, " v2");  // the blank after "=" is kept
    // A quoted value needs its closing quote, and an unquoted one needs the blanks around the
    // equals sign, so both of these lines are refused.
    EXPECT_EQ(Upgrade_CutValue("name='v", 7, szValue, sizeof(szValue), 1), DEVINFO_E_NOT_FOUND);
    EXPECT_EQ(Upgrade_CutValue("name=v\r\n", 8, szValue, sizeof(szValue), 0), DEVINFO_E_NOT_FOUND);
}

struct ParamCase {
    const char *pszName;
    int bQuillon;
    std::string strReply;
    SCODE scWant;
    int iKept;
};

TEST(DevInfoParse, ParamRepliesOfBothDialects)
{
    // The dialects differ in the names of version, port and serial number as well as in the
    // quoting; only network_resetip is common to both.
    const std::string strRx = "system_info_firmwareversion='AB1234-XY-0100a'\r\nnetwork_resetip='0'\r\n"
                              "network_ftp_port='21'\r\nsystem_info_serialnumber='SN0001'\r\n";
    const std::string strQ = "system_firmwareversion = QS4203-0100\r\nnetwork_resetip = 1\r\n"
                             "network_localftpport = 2121\r\nsystem_serialnumber = SN77\r\n";
    // The output is zeroed before each case, so an iKept of 0 beside a failure only means that the
    // field was not set. The reply without a serial number gives 1, because the flag was stored
    // before the missing last value was noticed.
    const ParamCase aCases[] = {
        {"rx", 0, strRx, S_OK, 1},
        {"rx reset 1", 0,
         "system_info_firmwareversion='V'\r\nnetwork_resetip='1'\r\nnetwork_ftp_port='21'\r\n"
         "system_info_serialnumber='S'\r\n",
         S_OK, 0},
        {"rx reset 10", 0,
         "system_info_firmwareversion='V'\r\nnetwork_resetip='10'\r\nnetwork_ftp_port='21'\r\n"
         "system_info_serialnumber='S'\r\n",
         DEVINFO_E_NOT_FOUND, 0},
        {"rx without serial", 0, "system_info_firmwareversion='V'\r\nnetwork_resetip='0'\r\nnetwork_ftp_port='21'\r\n",
         DEVINFO_E_NOT_FOUND, 1},
        {"quillon read as rx", 0, strQ, DEVINFO_E_NOT_FOUND, 0},
        {"quillon", 1, strQ, S_OK, 0},
    };
    for (const ParamCase &c : aCases) {
        TDeviceInfoOut tOut;
        std::memset(&tOut, 0, sizeof(tOut));
        EXPECT_EQ(DevInfo_ParseParamReply(c.strReply.data(), c.strReply.size(), c.bQuillon, &tOut), c.scWant)
            << c.pszName;
        EXPECT_EQ(tOut.iAddressKept, c.iKept) << c.pszName;
    }
    TDeviceInfoOut tOut;
    std::memset(&tOut, 0, sizeof(tOut));
    ASSERT_EQ(DevInfo_ParseParamReply(strRx.data(), strRx.size(), 0, &tOut), S_OK);
    EXPECT_STREQ(tOut.szVersion, "AB1234-XY-0100a");
    EXPECT_EQ(tOut.iFtpPort, 21);
    std::memset(&tOut, 0, sizeof(tOut));
    ASSERT_EQ(DevInfo_ParseParamReply(strQ.data(), strQ.size(), 1, &tOut), S_OK);
    EXPECT_STREQ(tOut.szVersion, "QS4203-0100");
    // The blank after the equals sign is not part of the value here, although Upgrade_CutValue
    // keeps it.
    EXPECT_STREQ(tOut.szSerial, "SN77");
    EXPECT_EQ(tOut.iFtpPort, 2121);
}

TEST(DevInfoParse, VersionSeries)
{
    // The result is normally the third character, the first digit after the two letters: '1' for
    // AB1234 and '4' for QS4204. QS4203 is the exception with '6', in either letter case and with
    // or without a suffix. A text too short to have a third character gives a zero character.
    EXPECT_EQ(Upgrade_VersionSeries("qs4203-0100"), '6');
    EXPECT_EQ(Upgrade_VersionSeries("QS4203"), '6');
    EXPECT_EQ(Upgrade_VersionSeries("QS4204-0100"), '4');
    EXPECT_EQ(Upgrade_VersionSeries("AB1234-XY"), '1');
    EXPECT_EQ(Upgrade_VersionSeries("AB"), '\0');
    EXPECT_EQ(Upgrade_VersionSeries(""), '\0');
}

}  // namespace
