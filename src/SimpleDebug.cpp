/*
 * Appends formatted text to a file under debug, provided a configuration file in the working
 * folder turns the log on. SimpleDebug_Log takes the lock, settles g_iSwitch through DecideSwitch
 * on its first pass, makes the folder, and has OpenLogFile open the target. The name buffer and
 * the switch are shared state, touched only with g_mtxLog held. A name has to be set before the
 * first log call to count in the switch decision.
 */
#include "SimpleDebug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "oslayer/OSUtil.h"

namespace {

const size_t kNameMax = 512;

std::mutex g_mtxLog;
char g_szLogName[kNameMax + 1];
int g_iSwitch = -1;  // -1 undecided, 0 off, 1 on

// Called with g_mtxLog held, since it reads g_szLogName. Without the configuration file the answer
// is 0.
int DecideSwitch()
{
    FILE *pConf = std::fopen("simple_debug.conf", "r");
    if (pConf == nullptr) {
        return 0;
    }
    int iOn = 0;
    // Holds a name of 512 characters plus its newline and terminator, so the longest name still
    // arrives in one fgets.
    char szLine[kNameMax + 2];
    while (std::fgets(szLine, sizeof szLine, pConf) != nullptr) {
        OSString_TrimNewline(szLine);
        // While no name is set g_szLogName is empty, and a blank line would match it and turn the
        // log on.
        if (szLine[0] == '\0') {
            continue;
        }
        if (std::strcmp(szLine, g_szLogName) == 0 || std::strcmp(szLine, "*") == 0) {
            iOn = 1;
            break;
        }
    }
    std::fclose(pConf);
    return iOn;
}

// Opens debug/<leaf> for appending without following a link at either step;
// O_NONBLOCK so that a planted FIFO cannot hold the caller.
FILE *OpenLogFile(const char *pszLeaf)
{
    if (pszLeaf[0] == '\0' || std::strchr(pszLeaf, '/') != nullptr || std::strcmp(pszLeaf, ".") == 0 ||
        std::strcmp(pszLeaf, "..") == 0) {
        return nullptr;
    }
    int fdDir = open("debug", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdDir < 0) {
        return nullptr;
    }
    int fd = openat(fdDir, pszLeaf, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    close(fdDir);
    if (fd < 0) {
        return nullptr;
    }
    struct stat tStat;
    // Checks the opened descriptor, not the path, so the answer concerns the very file that will
    // be written.
    if (fstat(fd, &tStat) != 0 || !S_ISREG(tStat.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *pFile = fdopen(fd, "a");
    if (pFile == nullptr) {
        close(fd);
    }
    return pFile;
}

}  // namespace

SCODE SimpleDebug_SetLogName(const char *pszName)
{
    if (pszName == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(g_mtxLog);
    OSString_Copy(g_szLogName, pszName, sizeof g_szLogName);
    return S_OK;
}

int SimpleDebug_Log(const char *pszFormat, ...)
{
    if (pszFormat == nullptr) {
        return (int)ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(g_mtxLog);
    if (g_iSwitch < 0) {
        g_iSwitch = DecideSwitch();
    }
    if (g_iSwitch == 0) {
        return 0;
    }
    // Not world-writable: a folder that anyone may write to is where links
    // get planted.
    mkdir("debug", 0755);
    char szPath[kNameMax + 1];
    OSString_Format(szPath, sizeof szPath, "%s%c%s", "debug", '/',
                    g_szLogName[0] != '\0' ? g_szLogName : "simple_debug.log");
    FILE *pFile = OpenLogFile(szPath + std::strlen("debug/"));
    if (pFile == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, pszFormat);
    std::vfprintf(pFile, pszFormat, args);
    va_end(args);
    std::fclose(pFile);
    return 0;
}
