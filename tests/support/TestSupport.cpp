/*
 * Gives tests source paths, temporary folders, polling and checks of the user and environment.
 * MakeTempDir notes each folder it creates in one list, and RemoveDirs walks that list at process
 * exit. One mutex guards the list, so tests may ask for folders from several threads.
 */
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nxtest {

std::string SourcePath(const std::string &strRel)
{
    return std::string(NX_SOURCE_DIR) + "/" + strRel;
}

static std::mutex s_mtxDirs;
static std::vector<std::string> *s_pvDirs = nullptr;

static void RemoveDirs()
{
    std::lock_guard<std::mutex> lock(s_mtxDirs);
    if (!s_pvDirs)
        return;
    for (const std::string &d : *s_pvDirs) {
        std::string cmd = "rm -rf '" + d + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    delete s_pvDirs;
    s_pvDirs = nullptr;
}

std::string MakeTempDir(const std::string &strTag)
{
    std::string tmpl = std::string(NX_BINARY_DIR) + "/tmp";
    (void)::mkdir(tmpl.c_str(), 0700);
    tmpl += "/" + strTag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable,
    // NUL-terminated buffer.
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    std::lock_guard<std::mutex> lock(s_mtxDirs);
    if (!s_pvDirs) {
        s_pvDirs = new std::vector<std::string>();
        // Registered only when the list is first created, so the cleanup is not queued once per
        // folder.
        std::atexit(RemoveDirs);
    }
    s_pvDirs->push_back(buf.data());
    return buf.data();
}

bool IsRoot()
{
    return geteuid() == 0;
}

bool PollUntil(const std::function<bool()> &fnDone, int iLimitMs, int iStepMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
    while (!fnDone()) {
        // Checked only after a failed probe, so fnDone runs at least once even with a limit of 0.
        if (std::chrono::steady_clock::now() >= tEnd)
            return fnDone();
        std::this_thread::sleep_for(std::chrono::milliseconds(iStepMs));
    }
    return true;
}

bool UnderCi()
{
    const char *psz = std::getenv("CI");
    if (psz == nullptr)
        return false;
    std::string str(psz);
    return !str.empty() && str != "0" && str != "false" && str != "FALSE" && str != "False";
}

}  // namespace nxtest
