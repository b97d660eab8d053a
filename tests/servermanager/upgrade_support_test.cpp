// The local parts of an upgrade: temporary folder, firmware copy, flash
// image assembly (with names from the package kept inside the output
// folder), the folder walk and its visitors, the echo packet, and the
// facade's argument rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/OSFile.h"
#include "TestSupport.h"
#include "fwgen.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/Upgrade.h"

namespace {

using fwgen::Bytes;
using fwgen::Cat;
using fwgen::LE32;
using fwgen::Str;

// Keeps the low 16 bits, low byte first: 0x8002 becomes 02 80. A name longer than 65535 bytes
// would get a wrong length field.
Bytes LE16(uint32_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8)};
}

// Records of a package as the flash-image assembler reads them (little-endian).
Bytes Folder(const std::string &s)
{
    return Cat({LE16(7), LE16((uint32_t)s.size()), Str(s)});
}
// Two records, one for the name and one for the content. File("f", "1") is 12 bytes long: 2 + 2 +
// 1 for the name record and 2 + 4 + 1 for the data record.
Bytes File(const std::string &s, const std::string &data)
{
    return Cat({LE16(6), LE16((uint32_t)s.size()), Str(s), LE16(0x8002), LE32((uint32_t)data.size()), Str(data)});
}
// Flash data has no name; the assembler puts it into flash.bin, and several such records are
// joined in their order.
Bytes Flash(const std::string &data)
{
    return Cat({LE16(0x8000), LE32((uint32_t)data.size()), Str(data)});
}

// A file that cannot be opened reads as an empty string. The tests compare with non-empty content,
// so a missing file still fails the comparison.
std::string ReadAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// lstat looks at the entry itself, so a symbolic link counts as present even when its target does
// not exist.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct ImageCase {
    const char *pszName;
    Bytes package;
    SCODE scWant;
    std::vector<std::pair<std::string, std::string>> vFiles;  // path below out -> content
    std::vector<std::string> vAbsent;                         // paths relative to the case folder
};

TEST(UpgradeSupport, FlashImageTable)
{
    const Bytes magic2 = LE32(FIRMWAREFILE_MAGIC_KIND2);
    const ImageCase aCases[] = {
        {"folders, files and flash data",
         Cat({magic2, File("top.txt", "t"), Flash("FLASH"), Flash("DATA"), Folder("www"), File("index.html", "<html>"),
              Folder("www/cgi"), File("x.cgi", "cgi")}),
         S_OK,
         {{"top.txt", "t"}, {"flash.bin", "FLASHDATA"}, {"www/index.html", "<html>"}, {"www/cgi/x.cgi", "cgi"}},
         {}},
        {"skipped records",
         Cat({magic2, LE16(0), LE32(2), fwgen::Fill(14), LE16(9), LE16(3), Str("abc"), LE16(0x8009), LE32(1), Str("z"),
              LE16(0x8001), LE32(0), LE32(FIRMWAREFILE_MAGIC_KIND1), LE16(0x8003), LE32(0),
              LE32(FIRMWAREFILE_MARKER_WORD), Flash("F")}),
         S_OK,
         {{"flash.bin", "F"}},
         {}},
        {"file named ../x",
         Cat({magic2, File("../x", "evil"), Flash("F")}),
         UPGRADE_E_IMAGE_CUT,
         {},
         {"x", "out/flash.bin"}},
        {"folder with a .. level",
         Cat({magic2, Folder("www/../../y"), File("f", "1")}),
         UPGRADE_E_IMAGE_CUT,
         {},
         {"y", "out/www"}},
        {"absolute folder", Cat({magic2, Folder("/tmp"), File("f", "1")}), UPGRADE_E_IMAGE_CUT, {}, {}},
        {"wrong kind-1 word",
         Cat({magic2, LE16(0x8001), LE32(0), LE32(1), Flash("F")}),
         UPGRADE_E_IMAGE_CUT,
         {},
         {"out/flash.bin"}},
        {"file without its data record",
         Cat({magic2, LE16(6), LE16(1), Str("f"), LE16(0x8000)}),
         UPGRADE_E_IMAGE_CUT,
         {},
         {}},
        {"data shorter than its length",
         Cat({magic2, LE16(0x8000), LE32(100), Str("short")}),
         ERR_VERSION_MISMATCH,
         {},
         {}},
        {"kind-0 magic is accepted",
         Cat({LE32(FIRMWAREFILE_MAGIC_KIND0), Flash("K0")}),
         S_OK,
         {{"flash.bin", "K0"}},
         {}},
        {"unknown magic", Cat({LE32(0x12345678u), Flash("F")}), ERR_INVALID_ARG, {}, {"out"}},
    };
    std::string strBase = nxtest::MakeTempDir("flash-image");
    int i = 0;
    for (const ImageCase &c : aCases) {
        std::string strCase = strBase + "/c" + std::to_string(i++);
        // Only the case folder is made here. The folder out is left to the assembler, so the case
        // with an unknown magic can check that it was not created at all.
        ASSERT_EQ(mkdir(strCase.c_str(), 0700), 0);
        std::string strPkg = strCase + "/fw.pkg";
        std::string strOut = strCase + "/out";
        fwgen::WriteFile(strPkg, c.package);
        TUpgradeFlashImage tReq = {strPkg.c_str(), strOut.c_str()};
        EXPECT_EQ(Upgrade_MakeFlashImage(&tReq), c.scWant) << c.pszName;
        for (const auto &f : c.vFiles)
            EXPECT_EQ(ReadAll(strOut + "/" + f.first), f.second) << c.pszName << ": " << f.first;
        for (const std::string &s : c.vAbsent)
            EXPECT_FALSE(Exists(strCase + "/" + s)) << c.pszName << ": " << s;
    }
    // Looks one level above the case folders as well, for a name that climbed further than its
    // case expects.
    EXPECT_FALSE(Exists(strBase + "/x"));
    EXPECT_FALSE(Exists(strBase + "/y"));

    std::string strPkg = strBase + "/plain.pkg";
    // This package is valid, so the second failure below can come only from the output path, which
    // is a file where a folder is needed.
    fwgen::WriteFile(strPkg, Cat({magic2, Flash("F")}));
    TUpgradeFlashImage tMissing = {"/nonexistent/fw.pkg", strBase.c_str()};
    EXPECT_EQ(Upgrade_MakeFlashImage(&tMissing), ERR_OUT_OF_MEMORY);  // the source cannot be opened
    TUpgradeFlashImage tOutIsFile = {strPkg.c_str(), strPkg.c_str()};
    EXPECT_EQ(Upgrade_MakeFlashImage(&tOutIsFile), (SCODE)0x80000006u);
}

TEST(UpgradeSupport, TempDirAndCopy)
{
    char szA[UPGRADE_PATH_SIZE], szB[UPGRADE_PATH_SIZE];
    ASSERT_EQ(Upgrade_MakeTempDir(szA), S_OK);
    ASSERT_EQ(Upgrade_MakeTempDir(szB), S_OK);
    EXPECT_STRNE(szA, szB);  // never a shared fixed folder
    const std::string strTmp = std::string(OSFile_TempDir()) + "/ext";
    EXPECT_EQ(std::string(szA).compare(0, strTmp.size(), strTmp), 0) << szA;
    struct stat st;
    ASSERT_EQ(stat(szA, &st), 0);
    // Access for the owner alone, whatever else the mode bits hold; the mask removes the file
    // type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string strSrc = std::string(szA) + "/src.pkg";
    // The pattern steps by 7, which is odd, so it passes through all 256 byte values before it
    // repeats. Zero bytes and high bytes are included, and a lost or shifted block changes the
    // content.
    std::string strData(25000, '\0');
    for (size_t i = 0; i < strData.size(); ++i)
        strData[i] = (char)(i * 7);
    fwgen::WriteFile(strSrc, Bytes(strData.begin(), strData.end()));
    // Kinds 1 and 3 share the name flash.pkg, so the second copy replaces the first. This leaves
    // three files in the folder, which the size check below counts as 3 times 25000 bytes.
    const struct {
        int iKind;
        int bWhole;
        const char *pszName;
    } aCopies[] = {{0, 0, "flash.bin"}, {1, 0, "flash.pkg"}, {3, 0, "flash.pkg"}, {2, 1, "flashall.bin"}};
    for (const auto &c : aCopies) {
        EXPECT_EQ(Upgrade_CopyFlashFile(c.iKind, strSrc.c_str(), szB, c.bWhole), S_OK) << c.pszName;
        EXPECT_EQ(ReadAll(std::string(szB) + "/" + c.pszName), strData) << c.pszName;
    }
    EXPECT_EQ(Upgrade_CopyFlashFile(0, "/nonexistent", szB, 0), UPGRADE_E_FILE_OPEN);
    EXPECT_EQ(Upgrade_CopyFlashFile(0, strSrc.c_str(), "/nonexistent", 0), UPGRADE_E_FILE_OPEN);

    uint64_t qwTotal = 0;
    EXPECT_EQ(Upgrade_ScanDirectory(szB, "", Upgrade_SizeEntry, &qwTotal, UPGRADE_SCAN_PRE), S_OK);
    EXPECT_EQ(qwTotal, 3u * 25000u);
    for (char *psz : {szA, szB}) {
        // Children have to go before their folder, since a folder can be removed only when empty.
        // The walk does not visit its own root, so the rmdir that follows removes it and at the
        // same time proves that nothing was left.
        EXPECT_EQ(Upgrade_ScanDirectory(psz, "", Upgrade_DeleteEntry, nullptr, UPGRADE_SCAN_POST), S_OK);
        EXPECT_EQ(rmdir(psz), 0) << psz;
    }
}

// Serves as the visitor's context: it collects the visits in order and can make one of them stop
// the walk or disturb the tree. Both extras are off while their strings are empty.
struct Visit {
    std::vector<std::string> v;
    std::string strStopAt;
    std::string strRemoveAt;  // a folder the first visit removes
};

// Returns 1 to go on and 0 to stop the walk. The folder in strRemoveAt is taken away on the first
// visit, whichever entry that is, and the string is cleared so that it happens once.
int Record(void *pv, const char *, const char *pszRel, int bIsFile)
{
    Visit *p = (Visit *)pv;
    p->v.push_back(std::string(bIsFile ? "f:" : "d:") + pszRel);
    if (!p->strRemoveAt.empty()) {
        rmdir(p->strRemoveAt.c_str());
        p->strRemoveAt.clear();
    }
    return p->strStopAt == pszRel ? 0 : 1;
}

TEST(UpgradeSupport, ScanDirectoryModes)
{
    std::string strRoot = nxtest::MakeTempDir("scan");
    for (const char *d : {"web", "web/cgi", "docs"})
        ASSERT_EQ(mkdir((strRoot + "/" + d).c_str(), 0700), 0);
    for (const char *f : {"a.bin", "web/cgi/x.cgi", "docs/d.txt"})
        fwgen::WriteFile(strRoot + "/" + f, Str("1234"));

    // Siblings are expected in name order, not in the order in which they were made: docs comes
    // before web although it was created later. The modes differ in whether a folder is reported
    // before its content, after it, or without being entered.
    const struct {
        int iMode;
        std::vector<std::string> vWant;
    } aModes[] = {
        {UPGRADE_SCAN_PRE, {"f:a.bin", "d:docs", "f:docs/d.txt", "d:web", "d:web/cgi", "f:web/cgi/x.cgi"}},
        {UPGRADE_SCAN_POST, {"f:a.bin", "f:docs/d.txt", "d:docs", "f:web/cgi/x.cgi", "d:web/cgi", "d:web"}},
        {UPGRADE_SCAN_TOP, {"f:a.bin", "d:docs", "d:web"}},
    };
    for (const auto &m : aModes) {
        Visit tVisit;
        EXPECT_EQ(Upgrade_ScanDirectory(strRoot.c_str(), "", Record, &tVisit, m.iMode), S_OK);
        EXPECT_EQ(tVisit.v, m.vWant) << "mode " << m.iMode;
    }
    Visit tStop;
    tStop.strStopAt = "docs/d.txt";
    EXPECT_EQ(Upgrade_ScanDirectory(strRoot.c_str(), "", Record, &tStop, UPGRADE_SCAN_PRE), UPGRADE_E_STEP);
    EXPECT_EQ(tStop.v.back(), "f:docs/d.txt");
    // The stopping entry is itself recorded: a.bin, docs and docs/d.txt make three, and web is not
    // reached.
    EXPECT_EQ(tStop.v.size(), 3u);
    Visit tNone;
    // A starting folder that is missing gives 1, unlike a sub-folder that disappears during the
    // walk, which gives UPGRADE_E_TREE_WALK.
    EXPECT_EQ(Upgrade_ScanDirectory(strRoot.c_str(), "missing", Record, &tNone, UPGRADE_SCAN_PRE), (SCODE)1u);

    // A sub-folder that cannot be opened stops the walk: its files must not go missing silently.
    std::string strGone = nxtest::MakeTempDir("scan-gone");
    for (const char *d : {"a", "b"})
        ASSERT_EQ(mkdir((strGone + "/" + d).c_str(), 0700), 0);
    Visit tGone;
    tGone.strRemoveAt = strGone + "/a";  // the visitor of folder a takes it away before the walk enters it
    EXPECT_EQ(Upgrade_ScanDirectory(strGone.c_str(), "", Record, &tGone, UPGRADE_SCAN_PRE), UPGRADE_E_TREE_WALK);
    EXPECT_EQ(tGone.v, (std::vector<std::string>{"d:a"}));

    // A link to a folder outside is an entry of its own, never walked into.
    ASSERT_EQ(symlink("/etc", (strRoot + "/link").c_str()), 0);
    EXPECT_EQ(Upgrade_ScanDirectory(strRoot.c_str(), "", Upgrade_DeleteEntry, nullptr, UPGRADE_SCAN_POST), S_OK);
    Visit tAfter;
    EXPECT_EQ(Upgrade_ScanDirectory(strRoot.c_str(), "", Record, &tAfter, UPGRADE_SCAN_PRE), S_OK);
    EXPECT_TRUE(tAfter.v.empty());
    // Either file will do, since a system may lack one of them.
    EXPECT_TRUE(Exists("/etc/hostname") || Exists("/etc/passwd"));
}

TEST(UpgradeSupport, EchoPacketAndChecksum)
{
    // The 16-bit words 0001, f203, f4f5 and f6f7 add up to 2ddf0. Folding the carry back in gives
    // ddf2, and its complement is 220d.
    const uint8_t abyRfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(Upgrade_IcmpChecksum(abyRfc, sizeof(abyRfc)), 0x220du);
    // An odd last byte counts as the high half of a word filled up with zero, so 01 is summed as
    // 0100.
    const uint8_t abyOdd[] = {0x01};
    EXPECT_EQ(Upgrade_IcmpChecksum(abyOdd, 1), (uint16_t)~0x0100u);

    uint8_t aby[UPGRADE_ECHO_SIZE];
    Upgrade_InitEchoPacket(aby, sizeof(aby), 0x1234, 7);
    // 8 and 0 are the ICMP type and code of an echo request.
    EXPECT_EQ(aby[0], 8);
    EXPECT_EQ(aby[1], 0);
    EXPECT_EQ(aby[12], 0x45);
    EXPECT_EQ(aby[43], 0x45);
    EXPECT_EQ(Upgrade_IcmpChecksum(aby, sizeof(aby)), 0u);  // a correct checksum sums to zero
    // The arguments are seconds and milliseconds of the start, then of the end. From 10.900 to
    // 12.100 the milliseconds part is negative, and 2000 - 800 gives 1200.
    EXPECT_EQ(Upgrade_ElapsedMs(10, 900, 12, 100), 1200u);
}

// Exists so that the options carry a callback; without one Upgrade_Initial refuses them.
int NoteProgress(HUpgrade, void *, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

TEST(UpgradeSupport, FacadeArguments)
{
    TSchedulerAgent *hAgent = nullptr;
    ASSERT_EQ(SchedulerAgent_Initial(&hAgent, 1), S_OK);
    TUpgradeOption tOpt;
    std::memset(&tOpt, 0, sizeof(tOpt));
    tOpt.dwVersion = UPGRADE_OPTION_VERSION;
    tOpt.dwTimeoutMs = 120000;
    tOpt.pfNotify = NoteProgress;
    tOpt.hScheAgent = hAgent;
    HUpgrade h = nullptr;

    // The faulty options start as a copy of the good ones, so a refusal can be traced to the field
    // changed here. The copy is renewed before the agent is taken out, because two fields are
    // wrong by then.
    TUpgradeOption tBad = tOpt;
    tBad.dwVersion = 0x1000002;
    EXPECT_EQ(Upgrade_Initial(&h, &tBad), ERR_VERSION_MISMATCH);
    tBad.pfNotify = nullptr;
    EXPECT_EQ(Upgrade_Initial(&h, &tBad), ERR_INVALID_ARG);  // the callback is checked before the version
    tBad = tOpt;
    tBad.hScheAgent = nullptr;
    EXPECT_EQ(Upgrade_Initial(&h, &tBad), ERR_INVALID_ARG);
    EXPECT_EQ(Upgrade_Initial(nullptr, &tOpt), ERR_INVALID_ARG);
    EXPECT_EQ(Upgrade_Initial(&h, nullptr), ERR_INVALID_ARG);

    ASSERT_EQ(Upgrade_Initial(&h, &tOpt), S_OK);
    // 120 is the highest value accepted for option 1; the next line shows that the limit itself
    // still passes.
    EXPECT_EQ(Upgrade_SetOption(h, 1, 121), ERR_INVALID_ARG);
    EXPECT_EQ(Upgrade_SetOption(h, 1, 120), S_OK);
    EXPECT_EQ(Upgrade_SetOption(h, 4, 1), ERR_INVALID_ARG);
    for (uint32_t dwOpt : {0u, 2u, 3u})
        EXPECT_EQ(Upgrade_SetOption(h, dwOpt, 7), S_OK);

    // A password that the device record would cut is refused, not sent shortened.
    TUpgradeDevice tDev;
    std::memset(&tDev, 0, sizeof(tDev));
    std::strcpy(tDev.szHost, "127.0.0.1");
    std::memset(tDev.szPassword, 'p', 127);
    EXPECT_EQ(Upgrade_GetDeviceInfo(h, &tDev), ERR_INVALID_ARG);
    std::memset(tDev.szPassword, 0, sizeof(tDev.szPassword));
    std::memset(tDev.szPassword, 'p', 65);
    EXPECT_EQ(Upgrade_GetDeviceInfo(h, &tDev), ERR_INVALID_ARG);
    std::memset(tDev.szHost, 'h', sizeof(tDev.szHost));  // not terminated
    // Shortens the password to 64 characters, so that the refusal below does not rest on the 65
    // characters just refused but on the host name without a terminator.
    tDev.szPassword[64] = '\0';
    EXPECT_EQ(Upgrade_GetDeviceInfo(h, &tDev), ERR_INVALID_ARG);
    EXPECT_EQ(Upgrade_GetDeviceInfo(h, nullptr), ERR_INVALID_ARG);
    TUpgradeFirmware tFw;
    // Fills every text field to its end without a terminator, which has to be noticed before the
    // fields are used as strings.
    std::memset(&tFw, 'x', sizeof(tFw));
    EXPECT_EQ(Upgrade_Start(h, &tFw), ERR_INVALID_ARG);

    EXPECT_EQ(Upgrade_Release(&h), S_OK);
    EXPECT_EQ(h, nullptr);
    // The handle is null by now, so this covers a second release by a caller who does not keep
    // track.
    EXPECT_EQ(Upgrade_Release(&h), S_OK);
    EXPECT_EQ(Upgrade_Release(nullptr), S_OK);

    // In the caller's buffer: Release frees nothing and keeps the handle.
    tOpt.dwAlignShift = 6;
    uint32_t dwSize = Upgrade_GetContextSize(&tOpt);
    EXPECT_EQ(dwSize % 64u, 0u);
    // Elements of 64 bits give the buffer their alignment, and the extra one keeps it large enough
    // whatever the division drops. It must outlive the handle, which points into it.
    std::vector<uint64_t> vBuf(dwSize / 8 + 1);
    tOpt.pvBuffer = vBuf.data();
    ASSERT_EQ(Upgrade_Initial(&h, &tOpt), S_OK);
    EXPECT_EQ((void *)h, (void *)vBuf.data());
    EXPECT_EQ(Upgrade_Release(&h), S_OK);
    EXPECT_NE(h, nullptr);

    TFirmwareFileInfo tInfo;
    std::memset(&tInfo, 0, sizeof(tInfo));
    EXPECT_EQ(Upgrade_CheckFirmwareFile("/nonexistent/fw.pkg", &tInfo), (SCODE)0x80000002u);
    EXPECT_EQ(Upgrade_CheckFirmwareFile(nullptr, &tInfo), ERR_INVALID_ARG);
    EXPECT_EQ(Upgrade_CheckFirmwareFile("/x", nullptr), ERR_INVALID_ARG);
    // Released last, after both handles that were created with this agent.
    EXPECT_EQ(SchedulerAgent_Release(&hAgent), S_OK);
}

TEST(UpgradeSupport, PingRefusesOptionLikeHosts)
{
    // Covers texts a command line could take for an option, an empty name, and names with a space
    // or shell characters. The refusal comes without timing or callback, both of which are null
    // here.
    for (const char *psz : {"-c", "--help", "", "a b", "1.2.3.4;rm", "$(x)"})
        EXPECT_EQ(Upgrade_PingCommand(100, psz, nullptr, nullptr, nullptr), ERR_INVALID_ARG) << psz;
    // The ICMP variant is stricter: it refuses even a well-formed host name, so callers have to
    // pass a numeric address.
    EXPECT_EQ(Upgrade_PingICMP(100, "-1", 0, 0), ERR_INVALID_ARG);
    EXPECT_EQ(Upgrade_PingICMP(100, "host.example", 0, 0), ERR_INVALID_ARG);
}

TEST(UpgradeSupport, CodesHaveTexts)
{
    // The list is written out by hand, so a new code is checked only once it has been added here.
    for (SCODE sc : {UPGRADE_E_EVENT,      UPGRADE_E_FIRMWARE,    UPGRADE_E_UNPACK,      UPGRADE_E_COPY_WHOLE,
                     UPGRADE_E_FTP_LOGIN,  UPGRADE_E_REMOVE,      UPGRADE_E_RESTORE_INI, UPGRADE_E_FILE_OPEN,
                     UPGRADE_E_FILE_WRITE, UPGRADE_E_FILE_SHORT,  UPGRADE_E_CLIMB,       UPGRADE_E_MKD,
                     UPGRADE_E_CWD,        UPGRADE_E_ICMP_SOCKET, UPGRADE_E_ICMP_IO,     UPGRADE_E_ICMP_SOCKOPT,
                     UPGRADE_E_ICMP_LIMIT, UPGRADE_E_NOT_BACK,    UPGRADE_E_IMAGE_CUT,   UPGRADE_E_TEMP_DIR,
                     UPGRADE_E_TREE_WALK,  UPGRADE_E_PING_LIMIT,  UPGRADE_E_PING_START,  UPGRADE_E_STEP})
        EXPECT_NE(Upgrade_GetCodeText(sc), nullptr) << std::hex << sc;
    // Success has no text, so a caller must check for null before printing the result.
    EXPECT_EQ(Upgrade_GetCodeText(S_OK), nullptr);
}

}  // namespace
