/*
 * Exercises the debug log through SimpleDebug_SetLogName and SimpleDebug_Log, judging it by return
 * codes and by what lands on disk. Each case runs in its own temporary working folder, because
 * both the switch file simple_debug.conf and the debug output folder are relative paths. A case
 * that needs a switch file writes it before its first log call, then sets names, logs lines and
 * reads the files back. The cases cover the switch's matching, names that are too long, links and
 * a FIFO in the log's place, null arguments and concurrent writers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimpleDebug.h"
#include "TestSupport.h"

// The switch is decided once per process, and ctest runs each case in a
// process of its own, so every case starts undecided in a fresh folder.
namespace {

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = nxtest::MakeTempDir("debuglog");
        ASSERT_EQ(0, chdir(m_strDir.c_str()));
    }
    // Steps out of the temporary folder, so the process does not end with it as its working
    // directory.
    void TearDown() override { (void)chdir(NX_BINARY_DIR); }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next log call.
    static void WriteConf(const std::string &strText) { std::ofstream("simple_debug.conf") << strText; }
    // A missing file reads as an empty string, so comparing against expected text also catches a
    // log that was never made.
    static std::string Read(const std::string &strPath)
    {
        std::ifstream in(strPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool Exists(const std::string &strPath)
    {
        struct stat t;
        // lstat looks at the entry itself, so a dangling link still counts as existing.
        return lstat(strPath.c_str(), &t) == 0;
    }

    std::string m_strDir;
};

TEST_F(DebugLog, NoSwitchFileWritesNothingAndMakesNoFolder)
{
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("ServerKeeper.log"));
    // Logging while switched off still reports 0, so callers cannot tell it from a written line.
    EXPECT_EQ(0, SimpleDebug_Log("[%s][%d] %s\n", "ServerKeeper.cpp", 10, "Start"));
    EXPECT_FALSE(Exists("debug"));
}

TEST_F(DebugLog, StarAppendsUnderTheCurrentName)
{
    // The star sits on the second line, so a blank line before it must not stop the match.
    WriteConf("\n*\n");
    // With no name set yet, the line goes to simple_debug.log.
    EXPECT_EQ(0, SimpleDebug_Log("nameless\n"));
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("UpdateServerInfo.log"));
    EXPECT_EQ(0, SimpleDebug_Log("[%s][%d] one\n", "a.cpp", 1));
    EXPECT_EQ(0, SimpleDebug_Log("[%s][%d] two\n", "a.cpp", 2));
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("AddAliasIP.log"));
    EXPECT_EQ(0, SimpleDebug_Log("three\n"));
    EXPECT_EQ("nameless\n", Read("debug/simple_debug.log"));
    EXPECT_EQ("[a.cpp][1] one\n[a.cpp][2] two\n", Read("debug/UpdateServerInfo.log"));
    EXPECT_EQ("three\n", Read("debug/AddAliasIP.log"));
    struct stat t;
    ASSERT_EQ(0, stat("debug", &t));
    EXPECT_EQ(0u, t.st_mode & 0002u) << "the log folder is not world-writable";
}

TEST_F(DebugLog, SwitchIsDecidedAgainstTheFirstName)
{
    WriteConf("ServerKeeper.log\n");
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("MagicBroadcast.log"));
    EXPECT_EQ(0, SimpleDebug_Log("first\n"));
    // This name does match the switch file, but the earlier mismatch has already settled the
    // switch as off.
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("ServerKeeper.log"));
    EXPECT_EQ(0, SimpleDebug_Log("later\n"));
    EXPECT_FALSE(Exists("debug"));
}

TEST_F(DebugLog, LongNameKeepsItsFirst512Characters)
{
    // The switch matches only the 512-character prefix; the file system then
    // refuses a name that long, which the log reports.
    WriteConf(std::string(512, 'n') + "\n");
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName(std::string(600, 'n').c_str()));
    EXPECT_EQ(-1, SimpleDebug_Log("x\n"));
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("short.log"));
    EXPECT_EQ(0, SimpleDebug_Log("after\n")) << "on stays on for the whole run";
    EXPECT_EQ("after\n", Read("debug/short.log"));
}

TEST_F(DebugLog, PlantedLinksDoNotRedirectTheWrite)
{
    WriteConf("*\n");
    std::string strOther = nxtest::MakeTempDir("debuglog-target");
    std::string strVictim = strOther + "/victim";
    std::ofstream(strVictim) << "keep\n";
    ASSERT_EQ(0, mkdir("debug", 0755));
    ASSERT_EQ(0, symlink(strVictim.c_str(), "debug/ServerKeeper.log"));
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("ServerKeeper.log"));
    EXPECT_EQ(-1, SimpleDebug_Log("owned\n"));
    EXPECT_EQ("keep\n", Read(strVictim));

    // The folder itself replaced by a link.
    ASSERT_EQ(0, unlink("debug/ServerKeeper.log"));
    // rmdir takes only an empty folder, so the link inside had to go first.
    ASSERT_EQ(0, rmdir("debug"));
    ASSERT_EQ(0, symlink(strOther.c_str(), "debug"));
    // Through the folder link, debug/victim would resolve to the existing target file, so an
    // append there would show in its text.
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("victim"));
    EXPECT_EQ(-1, SimpleDebug_Log("owned\n"));
    EXPECT_EQ("keep\n", Read(strVictim));
    EXPECT_FALSE(Exists(strOther + "/ServerKeeper.log"));

    // A FIFO planted as the log neither blocks nor takes the line.
    ASSERT_EQ(0, unlink("debug"));
    ASSERT_EQ(0, mkdir("debug", 0755));
    ASSERT_EQ(0, mkfifo("debug/fifo.log", 0644));
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("fifo.log"));
    // Nobody has the FIFO open for reading, so a plain blocking open for writing would hang here.
    EXPECT_EQ(-1, SimpleDebug_Log("owned\n"));
}

TEST_F(DebugLog, NullArgumentsAreRefused)
{
    EXPECT_EQ(ERR_INVALID_ARG, SimpleDebug_SetLogName(nullptr));
    EXPECT_EQ((int)ERR_INVALID_ARG, SimpleDebug_Log(nullptr));
}

TEST_F(DebugLog, ConcurrentWritersKeepWholeLines)
{
    WriteConf("*\n");
    ASSERT_EQ(S_OK, SimpleDebug_SetLogName("UpdateServerInfo.log"));
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < 4; ++t) {
        vecThreads.emplace_back([t]() {
            for (int i = 0; i < 100; ++i) {
                SimpleDebug_Log("[%s][%d] worker %d line %d\n", "w.cpp", t, t, i);
            }
        });
    }
    // Sets the same name over and over while the others write, so the name is contended but every
    // line still belongs in one file.
    vecThreads.emplace_back([]() {
        for (int i = 0; i < 100; ++i) {
            SimpleDebug_SetLogName("UpdateServerInfo.log");
        }
    });
    for (std::thread &th : vecThreads) {
        th.join();
    }
    std::istringstream in(Read("debug/UpdateServerInfo.log"));
    std::string strLine;
    int iLines = 0;
    while (std::getline(in, strLine)) {
        // A line broken into by another writer would leave a piece without this prefix, or change
        // the count below.
        EXPECT_EQ(0u, strLine.find("[w.cpp]["));
        ++iLines;
    }
    // 4 writers times 100 lines each; the naming thread adds none.
    EXPECT_EQ(400, iLines);
}

}  // namespace
