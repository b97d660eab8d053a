// The older generation's data without a device: the sysinfo reply parser,
// the model table, the configuration text files and their line ends, the
// setup-page readers and the parameter-ID table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "oslayer/OSFile.h"
#include "TestSupport.h"
#include "devicecgi/ConfigFile.h"
#include "devicecgi/DeviceCGI.h"
#include "devicecgi/ModelTable.h"

namespace {

// Feeds literal text to the parsers and compares the results field by field or byte by byte. Parse
// turns a reply into a record for the first tests. The configuration file tests go through a real
// file, so that they see what the reader and the writer leave on disk. The parameter tests connect
// one context as one model after another, because the model name decides which section and key a
// number stands for.
TSysInfoRecord Parse(const std::string &s, int *piResult = nullptr)
{
    // The record is cleared on each call and returned as a copy, so a caller's earlier result
    // survives the next call. A field that reads -1 afterwards was set by the parser, since the
    // clearing leaves 0.
    static TSysInfoRecord t;
    std::memset(&t, 0, sizeof(t));
    int r = ModelTable_ParseSysInfo(s.data(), s.size(), &t);
    if (piResult != nullptr)
        *piResult = r;
    return t;
}

TEST(SysInfoParse, KeysByChannelDigitAndValueKind)
{
    // Model IP2410: fourth character 4, so four cameras with a digit each.
    TSysInfoRecord t = Parse("Model=IP2410\r\nCameraNumber=4\r\nLocation2=Hall\r\nLocation=Lobby\r\n"
                             "Preset1-3=Door\r\nPTZEnabled1=1\r\n");
    EXPECT_EQ(t.iCameraNumber, 4);
    // With several cameras the digit in the key is the array index itself, so Location2 fills
    // element 2. The plain Location key has no digit and is ignored on such a model.
    EXPECT_STREQ(t.aszLocation[2], "Hall");
    EXPECT_STREQ(t.aszLocation[0], "");
    EXPECT_STREQ(t.aszPreset[1][3], "Door");
    EXPECT_EQ(t.aiPtzEnabled[1], 1);
    EXPECT_EQ(t.aiPtzEnabled[0], -1);
    // One camera: no camera digit; presets take one decimal digit.
    t = Parse("Model=IP3120\nPreset3=Door\nPreset1-3=Gate\nLocation=Lobby\nLocation1=Hall\n");
    // On a one-camera model the rule turns round: Preset3 and Location go to camera 0, while
    // Preset1-3 and Location1 are ignored.
    EXPECT_STREQ(t.aszPreset[0][3], "Door");
    EXPECT_STREQ(t.aszPreset[1][3], "");
    EXPECT_STREQ(t.aszLocation[0], "Lobby");
    EXPECT_STREQ(t.aszLocation[1], "");

    // Codec and protocol lists become bit masks. JPEG is 1 and MP4V adds 4, which gives 5, and
    // naming JPEG twice still gives 1 because bits are set, not added. CapVersion needs exactly
    // four digits, two for each half of the result, and otherwise stays -1. A count must be a
    // number from end to end, with blanks around it allowed: "4a" and a value too big for the
    // field both give 0.
    struct {
        const char *pszLines;
        // A pointer to member lets one loop check a different field in each row.
        int32_t TSysInfoRecord::*pField;
        int32_t iWant;
    } aCases[] = {
        {"VideoCodec=JPEG, MP4V", &TSysInfoRecord::iVideoCodec, 5},
        {"VideoCodec=JPEG,JPEG", &TSysInfoRecord::iVideoCodec, 1},  // one codec, however often named
        {"VideoCodec=MPEG2,H263", &TSysInfoRecord::iVideoCodec, 2},
        {"AudioCodec=G722,AAC4", &TSysInfoRecord::iAudioCodec, 1280},
        {"StreamingProtocol=RTSP_RTP_UDP , RTP_MCAST", &TSysInfoRecord::iStreamingProtocol, 4352},
        {"CapVersion=0102", &TSysInfoRecord::iCapVersion, 0x00010002},
        {"CapVersion=1.2", &TSysInfoRecord::iCapVersion, -1},
        {"CapVersion=01020", &TSysInfoRecord::iCapVersion, -1},
        {"DINumber=4a", &TSysInfoRecord::iInputNumber, 0},
        {"DINumber=4", &TSysInfoRecord::iInputNumber, 4},
        {"DINumber = 2 ", &TSysInfoRecord::iInputNumber, 2},
        {"DONumber=99999999999", &TSysInfoRecord::iOutputNumber, 0},
        {"Event=1", &TSysInfoRecord::iEvent, 1},
        {"MotionDetectionMethod=", &TSysInfoRecord::iMotionMethod, 1},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(k.pszLines);
        TSysInfoRecord r = Parse(std::string("Model=IP3120\n") + k.pszLines + "\n");
        EXPECT_EQ(r.*k.pField, k.iWant);
    }
}

TEST(SysInfoParse, ModelLine)
{
    // The last Model line decides, whether it is good or bad, and a failed parse leaves the name
    // empty. An alias is replaced before the rest is added: NXIP3121X becomes the six characters
    // IP3121, and 14 more fill the name up to 20. A lone carriage return ends a line too.
    struct {
        const char *pszReply;
        int iResult;
        const char *pszModel;
    } aCases[] = {
        {"Model=IP3120\n", 0, "IP3120"},
        {"Model=NXIP3121X-ABCDEFGHIJKLMNOPQ\n", 0, "IP3121-ABCDEFGHIJKLM"},  // alias, 14 more characters
        {"Model=ABCDEFGHIJKLMNOPQRST\n", -1, ""},                            // exactly 20: no model
        {"Model=IP3120ABCDEFGHIJKLMNOPQ\n", 0, "IP3120ABCDEFGHIJKLMN"},      // longer: its first 20
        {"Model=IPX\n", -1, ""},                                             // no channel digit
        {"Model=IPZZ\n", -1, ""},
        {"HostName=x\n", -1, ""},
        {"Model=IP3120\nModel=IPZZ\n", -1, ""},  // the last one counts
        {"Model=IPZZ\nModel=IP3120\n", 0, "IP3120"},
        {"Model=IP3120\rHostName=cam\r", 0, "IP3120"},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(k.pszReply);
        int r = 0;
        TSysInfoRecord t = Parse(k.pszReply, &r);
        EXPECT_EQ(r, k.iResult);
        EXPECT_STREQ(t.szModel, k.pszModel);
    }
    TSysInfoRecord t = Parse("Model=IP3120\r\nHostName=" + std::string(40, 'h') + "\r\nUartNumber=1\r\n" +
                             std::string(400, 'x') + "=1\r\nDONumber=2\r\n");
    // The host name was 40 characters long and is cut to 32, without disturbing the lines that
    // follow it.
    EXPECT_EQ(std::strlen(t.szHostName), 32u);
    EXPECT_EQ(t.iUartNumber, 1);
    EXPECT_EQ(t.iOutputNumber, 2);  // a long line is skipped, the next still counts
}

TEST(ModelTable, ProfilesNamesAndAliases)
{
    TDeviceCapability t = {};
    ASSERT_EQ(ModelTable_GetProfile("PT3120", &t), 0);
    EXPECT_STREQ(t.szName, "PT3120");
    EXPECT_EQ(t.iDICount, 2);
    EXPECT_STREQ(t.szPtzUrl, "/cgi-bin/camctrl.cgi");
    // The record is filled with a pattern first, so the byte comparison shows that a failed lookup
    // leaves the caller's record untouched.
    std::memset(&t, 0x5A, sizeof(t));
    TDeviceCapability tBefore = t;
    EXPECT_EQ(ModelTable_GetProfile("ZZ9999", &t), -1);
    EXPECT_EQ(std::memcmp(&t, &tBefore, sizeof(t)), 0);
    ASSERT_EQ(ModelTable_GetProfile("IP3000", &t), 0);  // the series row

    char sz[20];
    // A normalised name is the six-character base plus up to five more characters, so
    // "IP3120ABCDEF" loses its F, and "-VVTK-0100" is cut to "-VVTK". A bare base name and an
    // unknown one both return -1.
    EXPECT_EQ(ModelTable_NormalizeName("IP3120ABCDEF", sz), 0);
    EXPECT_STREQ(sz, "IP3120ABCDE");
    EXPECT_EQ(ModelTable_NormalizeName("NXIP3121X-VVTK-0100", sz), 0);
    EXPECT_STREQ(sz, "IP3121-VVTK");
    EXPECT_EQ(ModelTable_NormalizeName("IP3120", sz), -1);
    EXPECT_EQ(ModelTable_NormalizeName("ZZ3120ABCDEF", sz), -1);
    // The full name is longer than the one in the row it finds, so the lookup gets there by way of
    // the shortened form.
    ASSERT_EQ(ModelTable_Lookup("QS4203-QRLN-0200a", &t), 0);
    EXPECT_STREQ(t.szName, "QS4203-QRLN");

    char **ppsz = nullptr;
    int32_t n = 0;
    ASSERT_EQ(ModelTable_CreateList(&ppsz, &n), S_OK);
    // The count is exact, so a change in the number of listed models has to be made here as well.
    EXPECT_EQ(n, 89);
    EXPECT_STREQ(ppsz[0], "IP1000");
    // The call takes the address of the list pointer in order to set it to null after freeing.
    ModelTable_FreeList(&ppsz);
    EXPECT_EQ(ppsz, nullptr);
}

class ConfigFileTest : public ::testing::Test {
protected:
    // This makes the folder and a path in it but no file, so each test writes its own content
    // first.
    void SetUp() override { m_strPath = nxtest::MakeTempDir("cfgfile") + "/config.ini"; }
    void Write(const std::string &s)
    {
        // Binary mode keeps carriage returns as they are, which the tests of line ends depend on.
        std::ofstream f(m_strPath, std::ios::binary);
        f << s;
    }
    std::string Read()
    {
        std::ifstream f(m_strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string m_strPath;
};

TEST_F(ConfigFileTest, Reading)
{
    // Section and key names match in any letter case, and the search ends with the first section
    // of that name: k2 in a second [A] is not found. Numbered lines are found by the number they
    // carry, not by position, so index 3 fails between (1) and (5). A plain line answers to index
    // 0. The camera commands are pairs of lines, a name and then its value, so index 1 gives "u1"
    // from the second pair.
    struct {
        const char *pszFile, *pszSection, *pszKey;
        int iIndex;
        SCODE sc;
        const char *pszValue;
    } aCases[] = {
        {"[network]\n<FTP PORT>\n21\n", "NETWORK", "ftp port", -1, S_OK, "21"},
        {"[A]\n<k>\n1\n[B]\n<k>\n2\n[A]\n<k2>\n3\n", "A", "k2", -1, DEVICECGI_E_NOT_FOUND, "dflt"},
        {"[A]\n<k>\n1\n[A]\n<k>\n2\n", "A", "k", -1, S_OK, "1"},
        {"[A]\r\n<k>\r\nwith cr\r\n", "A", "k", -1, S_OK, "with cr"},
        {"[A]\n<k>\n(1)a\n(5)e\n", "A", "k", 5, S_OK, "e"},
        {"[A]\n<k>\n(1)a\n(5)e\n", "A", "k", 3, DEVICECGI_E_NOT_FOUND, "dflt"},
        {"[A]\n<k>\nplain\n", "A", "k", 0, S_OK, "plain"},
        {"[A]\n<k>\n(1)a\n<j>\n(2)b\n", "A", "k", 2, DEVICECGI_E_NOT_FOUND, "dflt"},
        {"[SERIAL]\n<custom ccd commands>\nHOME\nh0\nUP\nu1\n", "SERIAL", "custom ccd commands", 1, S_OK, "u1"},
        {"[SERIAL]\n<custom ccd commands>\nHOME\nh0\n", "SERIAL", "custom ccd commands", 2, DEVICECGI_E_NOT_FOUND,
         "dflt"},
        {"[A]\n<k>\n", "A", "k", -1, DEVICECGI_E_NOT_FOUND, "dflt"},
        {"[]\n<k>\n1\n", "A", "k", -1, DEVICECGI_E_NOT_FOUND, "dflt"},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(k.pszFile);
        Write(k.pszFile);
        char sz[CONFIGFILE_VALUE_SIZE];
        EXPECT_EQ(ConfigFile_GetValue(m_strPath.c_str(), k.pszSection, k.pszKey, sz, "dflt", k.iIndex), k.sc);
        // The output is checked on failure too: the caller's default must then be in the buffer.
        EXPECT_STREQ(sz, k.pszValue);
    }
    char sz[CONFIGFILE_VALUE_SIZE];
    // A file that cannot be opened has an error code of its own, apart from a key that is not
    // found, but the default is still copied.
    EXPECT_EQ(ConfigFile_GetValue((m_strPath + ".none").c_str(), "A", "k", sz, "d", -1), DEVICECGI_E_LOCAL_FILE);
    EXPECT_STREQ(sz, "d");
}

TEST_F(ConfigFileTest, Writing)
{
    // A set replaces one value line and keeps the rest. A new numbered line goes in by its number,
    // so (3) lands between (1) and (5), and it stays ahead of the next key. A new key goes to the
    // end of its section and a new section to the end of the file, each after a blank line. Names
    // already in the file keep their letter case, while CRLF line ends come out as LF.
    struct {
        const char *pszFile, *pszSection, *pszKey, *pszValue;
        // With bFirst set, a new key goes directly below the section header, ahead of the keys
        // already there.
        int iIndex, bFirst;
        SCODE sc;
        const char *pszAfter;
    } aCases[] = {
        {"[A]\n<k>\nold\nnext\n", "A", "k", "new", -1, 0, S_OK, "[A]\n<k>\nnew\nnext\n"},
        {"[A]\n<k>\nv\n", "B", "j", "w", -1, 0, S_OK, "[A]\n<k>\nv\n\n[B]\n<j>\nw\n"},
        {"[A]\n<k>\nv\n\n[B]\n<x>\n1\n", "A", "j", "w", -1, 0, S_OK, "[A]\n<k>\nv\n\n<j>\nw\n\n[B]\n<x>\n1\n"},
        {"[A]\n<k>\n(1)a\n(5)e\n", "A", "k", "c", 3, 0, S_OK, "[A]\n<k>\n(1)a\n(3)c\n(5)e\n"},
        {"[A]\n<k>\n(1)a\n(3)b\n", "A", "k", "c", 3, 0, S_OK, "[A]\n<k>\n(1)a\n(3)c\n"},
        {"[A]\n<k>\n(1)a\n<j>\n", "A", "k", "c", 2, 0, S_OK, "[A]\n<k>\n(1)a\n(2)c\n<j>\n"},
        {"[A]\n<k>\nplain\n", "A", "k", "c", 0, 0, S_OK, "[A]\n<k>\nc\n"},
        {"[A]\n<k>\nv\n", "A", "mode", "save", -1, 1, S_OK, "[A]\n<mode>\nsave\n<k>\nv\n"},
        {"[a]\r\n<K>\r\nv\r\n", "A", "k", "w", -1, 0, S_OK, "[a]\n<K>\nw\n"},
        {"[SERIAL]\n<custom ccd commands>\nHOME\nh0\nUP\nu1\n", "SERIAL", "custom ccd commands", "u2", 1, 0, S_OK,
         "[SERIAL]\n<custom ccd commands>\nHOME\nh0\nUP\nu2\n"},
        // Values the device would read as lines or headers of their own.
        {"[A]\n<k>\nv\n", "A", "k", "x\r\n[B]", -1, 0, ERR_INVALID_ARG, "[A]\n<k>\nv\n"},
        {"[A]\n<k>\nv\n", "A", "k", "line\nbreak", -1, 0, ERR_INVALID_ARG, "[A]\n<k>\nv\n"},
        {"[A]\n<k>\nv\n", "A", "k", "[x]", -1, 0, ERR_INVALID_ARG, "[A]\n<k>\nv\n"},
        {"[A]\n<k>\nv\n", "A", "k", "<x>", -1, 0, ERR_INVALID_ARG, "[A]\n<k>\nv\n"},
        {"[A]\n<k>\nv\n", "A", "k", "a[b or c>d", -1, 0, S_OK, "[A]\n<k>\na[b or c>d\n"},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(std::string(k.pszFile) + " <- " + k.pszValue);
        Write(k.pszFile);
        EXPECT_EQ(ConfigFile_SetValue(m_strPath.c_str(), k.pszSection, k.pszKey, k.pszValue, k.iIndex, k.bFirst), k.sc);
        // For a refused value this proves that the file is still byte for byte what it was, as the
        // expected text equals the input.
        EXPECT_EQ(Read(), k.pszAfter);
    }
    // The last case is an accepted write, so this is the mode of a file that ConfigFile_SetValue
    // has written: read and write for the owner, nothing for others.
    struct stat st;
    ASSERT_EQ(stat(m_strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigFileTest, LineEndsRoundTripByteForByte)
{
    // The text has seven lines, one of them empty, and LF form drops one byte from each, hence the
    // 7 below. The lines of 255 and 600 characters show that long lines are neither cut nor split,
    // as a split would add a line end and change the size.
    std::string strCrlf =
        "[SYSTEM]\r\n<host name>\r\n" + std::string(255, 'h') + "\r\n\r\n" + std::string(600, 'l') + "\r\n<a>\r\nb\r\n";
    Write(strCrlf);
    ASSERT_EQ(TextFile_ToLF(m_strPath.c_str()), S_OK);
    std::string strLf = Read();
    EXPECT_EQ(strLf.find('\r'), std::string::npos);
    EXPECT_EQ(strLf.size() + 7, strCrlf.size());
    ASSERT_EQ(TextFile_ToCRLF(m_strPath.c_str()), S_OK);
    EXPECT_EQ(Read(), strCrlf);
    std::string strNone = m_strPath + ".none";
    // This check has to come before the next one, because TextFile_ToLF creates the missing file
    // and TextFile_ToCRLF would then find it.
    EXPECT_EQ(TextFile_ToCRLF(strNone.c_str()), DEVICECGI_E_LOCAL_FILE);
    EXPECT_EQ(TextFile_ToLF(strNone.c_str()), S_OK);  // made empty first
}

TEST(ConfigFileNames, CommandsAndPrivateTemporaryNames)
{
    // The leading word is what counts, so "UP 1" and "FAR away" both match, but letter case
    // matters and "home" does not.
    EXPECT_EQ(CameraCommand_NameToCode("UP 1"), 1);
    EXPECT_EQ(CameraCommand_NameToCode("home"), -1);
    EXPECT_EQ(CameraCommand_NameToCode("FAR away"), 8);
    char sz[16];
    // The reverse call returns 1 when it has filled the buffer and 0 for a code outside the table,
    // unlike the -1 used above.
    EXPECT_EQ(CameraCommand_CodeToName(5, sz), 1);
    EXPECT_STREQ(sz, "TELESCOPE");
    EXPECT_EQ(CameraCommand_CodeToName(9, sz), 0);

    // Two calls with the same prefix must give different paths. The call makes up a name and
    // creates no file under it, while the folder around it does exist.
    char szA[CONFIGFILE_PATH_SIZE], szB[CONFIGFILE_PATH_SIZE];
    ASSERT_EQ(ConfigFile_MakeTempPath(szA, "cfg"), S_OK);
    ASSERT_EQ(ConfigFile_MakeTempPath(szB, "cfg"), S_OK);
    EXPECT_STRNE(szA, szB);
    // Under the temporary folder the environment names (the tests' own).
    const std::string strTmp = std::string(OSFile_TempDir()) + "/nexaro-";
    EXPECT_EQ(std::string(szA).compare(0, strTmp.size(), strTmp), 0) << szA;
    EXPECT_NE(std::strstr(szA, "/cfg"), nullptr);
    struct stat st;
    EXPECT_NE(stat(szA, &st), 0);  // no file of that name
    ASSERT_EQ(stat(ConfigFile_PrivateFolder(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // nobody else can plant a file or a link there
}

TEST(SetupPages, FtpPortFieldAndTextarea)
{
    // The result 0 means that no usable port was found. The number must be followed by a quote
    // somewhere: in the second row the one that belongs to size serves, and in the third there is
    // none. Values of 0 or above 65535 are refused, as is text that does not start with a digit.
    struct {
        const char *pszPage;
        int32_t iPort;
    } aCases[] = {
        {"<input name=\"ftpport\" value=\"2121\">", 2121},
        {"<input name=ftpport value=2122 size=\"5\">", 2122},
        {"<input name=ftpport value=2122>", 0},  // no quote after the value
        {"<input name=\"ftpport\" value=\"0\">", 0},
        {"<input name=\"ftpport\" value=\"99999\">", 0},
        {"<input name=\"ftpport\" value=\"x21\">", 0},
        {"<input name=\"httpport\" value=\"80\">", 0},
        {"<input name=\"ftpport\">", 0},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(k.pszPage);
        EXPECT_EQ(DeviceCGI_ParseFtpPortForm(k.pszPage, std::strlen(k.pszPage)), k.iPort);
    }
    const char *psz = "<textarea name=\"p\" readonly>[A]\n<k>\nv\n</textarea>";
    size_t o = 0, n = 0;
    // The result is an offset and a length within the caller's page, not a copy, so the page must
    // outlive its use. A textarea without the readonly attribute is not accepted.
    ASSERT_EQ(DeviceCGI_FindTextarea(psz, std::strlen(psz), &o, &n), 0);
    EXPECT_EQ(std::string(psz + o, n), "[A]\n<k>\nv\n");
    const char *pszRw = "<textarea name=\"p\">[A]</textarea>";
    EXPECT_EQ(DeviceCGI_FindTextarea(pszRw, std::strlen(pszRw), &o, &n), -1);
}

// Holds one driver and one context for the parameter tests. Only the driver is released at the
// end, and that frees the context with it.
class ParamIdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DeviceCGI_Initial(&m_hDriver, 2, 0, DEVICECGI_VERSION), S_OK);
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &m_c), S_OK);
    }
    void TearDown() override { DeviceCGI_Release(&m_hDriver); }
    // (section, key) of a parameter word on a model, or "-" for no mapping.
    std::string Map(const char *pszModel, uint32_t dwWord)
    {
        // Each call connects again under the given model, so one context can serve all rows and no
        // row depends on the one before it.
        DeviceCGI_ConnectEx(m_c, "192.0.2.99", "root", "", pszModel, 80, 21, 1000, nullptr, nullptr, 0);
        char szS[260], szK[260];
        SCODE sc = DeviceCGI_MapParameterId(m_c, dwWord, szS, szK);
        if (sc == DEVICECGI_E_NO_MAPPING)
            return "-";
        // A missing mapping was handled above, so another error code here fails the test instead
        // of passing as "-".
        EXPECT_EQ(sc, S_OK);
        return std::string(szS) + "/" + szK;
    }
    TDeviceCGIDriver m_hDriver = nullptr;
    TDeviceCGIContext *m_c = nullptr;
};

TEST_F(ParamIdTest, TableRowsByModel)
{
    // The low 16 bits of the word are the parameter number and the high 16 bits pick the camera or
    // port. 0x000201E1 is number 481 with 2 above it, which gives SERIAL2, and plain 481 on the
    // same model gives SERIAL1. The third character of the model separates most spellings, but
    // later ones count too: IP3ZZ1 has a serial section and IP3ZZ0 has none, and IP4Z30 maps 105
    // where IP4Z40 does not.
    struct {
        const char *pszModel;
        uint32_t dwWord;
        // The names are compared exactly, odd spellings included: number 82 is "rstpport" on
        // IP6ZZ0 and "rtspport" on IP7ZZ0, so neither may be changed to match the other.
        const char *pszWant;
    } aCases[] = {
        {"IP3ZZ0", 42, "NETWORK/host ip"},
        {"IP7ZZ0", 42, "network/ipaddress"},
        {"IP6ZZ0", 82, "network/rstpport"},
        {"IP7ZZ0", 82, "network/rtspport"},
        {"IP6ZZ0", 79, "network/networktype"},
        {"IP7ZZ0", 79, "network/type"},
        {"IP24Z1", 481, "SERIAL1/auto detect camera"},
        {"IP24Z1", 0x000201E1, "SERIAL2/auto detect camera"},
        {"IP3ZZ1", 0x000101E1, "SERIAL1/auto detect camera"},
        {"IP3ZZ0", 481, "-"},
        {"VS2ZZ0", 481, "SERIAL/auto detect camera"},
        {"IP24Z1", 0x00020001, "SYSTEM2/host name"},
        {"IP6ZZ0", 0x00020000 | 641, "camctrl2/presetname"},
        {"IP3ZZ0", 641, "-"},
        {"IP6ZZ0", 220, "ddnsqrln/email"},
        {"QS4203", 220, "ddnsqrln/email"},
        {"IP7ZZ0", 220, "-"},
        {"IP14Z0", 9, "SYSTEM/pszenabled2"},
        {"IP1ZZ0", 9, "-"},
        {"IP4ZZ0", 9, "-"},
        {"IP3ZZ0", 581, "VIDEO/motion detect enabled"},
        {"IP2ZZ0", 581, "-"},
        {"IP1ZZ0", 581, "motion/enabled"},
        {"IP4ZZ0", 581, "motion/enabled"},
        {"PT3ZZ0", 159, "WIRELESS/key format"},  // nothing fetched: no "key hex-format" to find
        {"IP3ZZ0", 159, "WIRELESS/key format"},
        // One row per family and column.
        {"IP2ZZ0", 8, "SYSTEM/pszenabled1"},
        {"IP2ZZ0", 13, "DEMO/demo enabled"},
        {"IP3ZZ0", 13, "SYSTEM/demo enabled"},
        {"PT3ZZ0", 16, "CAMERA CONTROL/I.R. control"},
        {"IP3ZZ0", 17, "NETWORK/network timing server"},
        {"IP2ZZ0", 18, "SYSTEM ADDON/NTP Update Interval"},
        {"IP5ZZ0", 14, "security/username"},
        {"IP5ZZ0", 21, "system/modelname"},
        {"IP3ZZ0", 56, "NETWORK/ftp port"},
        {"IP1ZZ0", 56, "NETWORK/local ftp port"},
        {"IP4ZZ0", 56, "network/localftpport"},
        {"IP1ZZ0", 65, "NETWORK/bacup ftp username"},
        {"PT3ZZ0", 76, "AUDIO/low bandwidth environment"},
        {"IP4ZZ0", 72, "system/updateinterval"},
        {"IP3ZZ0", 104, "VIDEO/rate control"},
        {"IP2ZZ0", 104, "-"},
        {"IP24Z0", 110, "VIDEO/video mapped to COM port"},
        {"IP4ZZ0", 114, "image/contrast"},
        {"IP4Z30", 105, "video/whitebalance"},
        {"IP4Z40", 105, "-"},
        {"IP3ZZ0", 151, "WIRELESS/SSID"},
        {"IP4ZZ0", 166, "wireless/presharedkey"},
        {"IP3ZZ0", 194, "DDNS/username/email"},
        {"IP3ZZ0", 198, "UPNP/provider"},
        {"IP7ZZ0", 198, "ddns/servername"},
        {"IP6ZZ0", 197, "upnp/customenable"},
        {"IP3ZZ0", 242, "FEATURE/wpa2"},
        {"PT3ZZ0", 275, "CAMERA CONTROL/presets"},
        {"PT2ZZ0", 271, "-"},
        {"PT5ZZ0", 276, "system/enableir"},
        {"IP3ZZ0", 271, "-"},
        {"IP24Z0", 318, "LAYOUT/com1 speedlink name"},
        {"IP3ZZ0", 319, "-"},
        {"IP4ZZ0", 311, "-"},
        {"IP2ZZ0", 354, "ALERT/tenth seconds to snapshot after event"},
        {"IP3ZZ0", 360, "-"},
        {"IP4ZZ0", 362, "app/enablescript"},
        {"IP3ZZ1", 391, "-"},
        {"IP3ZZ0", 393, "SYSTEM/demo enabled"},
        {"IP2ZZ0", 393, "DEMO/demo enabled"},
        {"PT3ZZ0", 421, "AUDIO/external mic"},
        {"IP4ZZ0", 428, "audio/source"},
        {"IP3ZZ0", 454, "SYSTEM/user password"},
        {"IP4ZZ0", 451, "security/usercount"},
        {"IP3ZZ1", 488, "SERIAL/other control commands"},
        {"IP24Z1", 494, "SERIAL2/ccd model"},
        {"IP24Z1", 498, "SERIAL/enable camera control"},
        {"IP4ZZ1", 501, "SERIAL/customcmd"},
        {"IP4ZZ1", 481, "-"},
        {"IP1ZZ0", 521, "app/scriptname"},
        {"IP2ZZ0", 522, "ALERT/script file enabled"},
        {"IP3ZZ0", 522, "-"},
        {"IP3ZZ0", 553, "VIDEO/hue"},
        {"IP3ZZ0", 611, "SYSTEM/NTP Update Interval"},
        {"IP1ZZ0", 611, "SYSTEM ADDON/NTP Update Interval"},
        {"IP1ZZ0", 18, "SYSTEM/NTP Update Interval"},
        {"IP4ZZ0", 660, "camctrl/isptz"},
        {"IP6ZZ0", 694, "multicast/enablem"},
        {"IP5ZZ0", 690, "-"},
        {"IP3ZZ0", 720, "upnpfor/enable"},
        {"IP3ZZ0", 755, "mobile/amrbitrate"},
        {"IP3ZZ0", 30, "-"},
        {"IP3ZZ0", 199, "-"},
        {"IP3ZZ0", 756, "-"},
    };
    for (const auto &k : aCases) {
        // The trace prints the word in decimal, so 0x000201E1 appears as 131553.
        SCOPED_TRACE(std::string(k.pszModel) + " " + std::to_string(k.dwWord));
        EXPECT_EQ(Map(k.pszModel, k.dwWord), k.pszWant);
    }
}

TEST_F(ParamIdTest, ModesAndChecks)
{
    char szS[260], szK[260], szV[260];
    EXPECT_EQ(DeviceCGI_MapParameterId(nullptr, 1, szS, szK), ERR_INVALID_HANDLE);
    // The two connect calls leave the context in opposite modes. After this one a number can be
    // mapped, but reading or writing a parameter by number is a mode error. After
    // DeviceCGI_SetConnectInfo below, the mapping call is the one refused.
    ASSERT_EQ(DeviceCGI_ConnectEx(m_c, "h", "u", "p", "IP3120", 80, 21, 0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(DeviceCGI_MapParameterId(m_c, 1, szS, szK), S_OK);
    EXPECT_EQ(DeviceCGI_GetParameterById(m_c, szV, 1, -1), DEVICECGI_E_MODE);
    EXPECT_EQ(DeviceCGI_SetParameterById(m_c, "x", 1, -1), DEVICECGI_E_MODE);
    ASSERT_EQ(DeviceCGI_SetConnectInfo(m_c, "h", "u", "p", "IP3120", 80, 21, 0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(DeviceCGI_MapParameterId(m_c, 1, szS, szK), DEVICECGI_E_MODE);
    // This check works on the name alone and needs no context. IP3121 and IP3120 differ in their
    // last digit only, and it is the one ending in 0 that lacks the port.
    EXPECT_EQ(DeviceCGI_LacksSerialPort("IP3121"), 0);
    EXPECT_EQ(DeviceCGI_LacksSerialPort("IP3120"), 1);
    EXPECT_EQ(DeviceCGI_LacksSerialPort("VS3112"), 0);
    EXPECT_EQ(DeviceCGI_LacksSerialPort("QS4203"), 0);
}

}  // namespace
