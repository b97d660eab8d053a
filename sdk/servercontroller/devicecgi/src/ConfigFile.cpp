// Reading and writing one value of a configuration text, the camera command
// entries of the serial section, and the line-end converters. Files are read
// whole and rewritten through a temporary file renamed over them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devicecgi/ConfigFile.h"
#include "oslayer/OSFile.h"

namespace {

// The index is the command code, from 0 for HOME to 8 for FAR, so the order is part of the
// interface. The limits 8 and 9 are written out where the table is indexed or walked; a new name
// means changing those as well.
const char *const g_apszCommands[] = {"HOME", "UP", "DOWN", "LEFT", "RIGHT", "TELESCOPE", "WIDE", "NEAR", "FAR"};

std::once_flag g_tFolderOnce;
// Static storage, so it starts zero filled. An empty first byte is the sign that there is no
// folder.
char g_szFolder[CONFIGFILE_PATH_SIZE];

void RemoveFolder()
{
    if (g_szFolder[0] != '\0')
        rmdir(g_szFolder);  // only when empty: files still in use stay
}

// Runs once per process through call_once. A failure returns normally, so it counts as done and is
// not tried again: later callers keep getting null. The exit handler is registered only after the
// folder exists.
void MakeFolder()
{
    if (OSDir_MakeTemp(nullptr, "nexaro-", g_szFolder, sizeof(g_szFolder)) != S_OK)
        return;
    std::atexit(RemoveFolder);
}

// Cuts at '\n' and strips '\r' from the end of each piece, so LF and CRLF files give the same
// lines. "a\r\n\r\nb\n" gives "a", "" and "b": blank lines are kept, but the final line end adds
// no extra empty one. A '\r' inside a line stays.
std::vector<std::string> SplitLines(const char *pch, size_t n)
{
    std::vector<std::string> v;
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && pch[j] != '\n')
            ++j;
        size_t e = j;
        while (e > i && (pch[e - 1] == '\r' || pch[e - 1] == '\n'))
            --e;
        v.emplace_back(pch + i, e - i);
        i = j < n ? j + 1 : j;
    }
    return v;
}

// The list is replaced only when the read succeeds; the malloc'ed buffer is freed here, since the
// lines are copies.
bool ReadLines(const char *pszPath, std::vector<std::string> *pv)
{
    char *pch = nullptr;
    size_t n = 0;
    if (ConfigFile_ReadWhole(pszPath, &pch, &n) != S_OK)
        return false;
    *pv = SplitLines(pch, n);
    std::free(pch);
    return true;
}

// Folds A-Z only and does not depend on the locale; bytes above 127 must match exactly.
bool EqualNoCase(const std::string &a, const char *b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

// The name between the first open mark and the first close mark after it; false when not a header.
bool HeaderName(const std::string &strLine, char chOpen, char chClose, std::string *pstrName)
{
    // The mark may stand anywhere, and text around the header is ignored: "x[AB]y" gives "AB". An
    // empty pair such as "[]" is not a header.
    size_t a = strLine.find(chOpen);
    if (a == std::string::npos)
        return false;
    size_t b = strLine.find(chClose, a + 1);
    if (b == std::string::npos || b == a + 1)
        return false;
    if (pstrName != nullptr)
        *pstrName = strLine.substr(a + 1, b - a - 1);
    return true;
}

bool IsSection(const std::string &s, std::string *pName = nullptr)
{
    return HeaderName(s, '[', ']', pName);
}

bool IsKey(const std::string &s, std::string *pName = nullptr)
{
    return HeaderName(s, '<', '>', pName);
}

// Both tests are case-sensitive prefix tests, unlike the section and key lookup. A section
// "SERIAL2" qualifies, while "serial" is found by the lookup but gets numbered entries.
bool IsCommandKey(const char *pszSection, const char *pszKey)
{
    return std::strncmp(pszSection, "SERIAL", 6) == 0 && (std::strncmp(pszKey, "custom ccd commands", 19) == 0 ||
                                                          std::strncmp(pszKey, "PT control commands", 19) == 0);
}

// The entry number of "(n)text", or -1 when the line has no such form.
long EntryNumber(const std::string &s, std::string *pstrText)
{
    if (s.empty() || s[0] != '(')
        return -1;
    // The close mark at index 10 at the latest means nine digits at most, so the sum below cannot
    // overflow even a 32-bit long. Index 1 is "()", which has no number.
    size_t b = s.find(')');
    if (b == std::string::npos || b == 1 || b > 10)
        return -1;
    long n = 0;
    for (size_t i = 1; i < b; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        n = n * 10 + (s[i] - '0');
    }
    if (pstrText != nullptr)
        *pstrText = s.substr(b + 1);
    return n;
}

// The target must hold CONFIGFILE_VALUE_SIZE bytes; a longer text is cut to fit and still
// terminated.
void SetOut(char *pszValue, const std::string &s)
{
    std::snprintf(pszValue, CONFIGFILE_VALUE_SIZE, "%s", s.c_str());
}

// Tells whether a text would break the line structure when written: a line end would split it into
// several lines, and a text holding "[x]" or "<x>" would be read back as a header.
bool Unsafe(const char *psz)
{
    if (std::strchr(psz, '\r') != nullptr || std::strchr(psz, '\n') != nullptr)
        return true;
    std::string s(psz);
    return IsSection(s) || IsKey(s);
}

// The last line gets its end too, and an empty list gives an empty text.
std::string Joined(const std::vector<std::string> &v, const char *pszEnd)
{
    std::string s;
    for (const std::string &l : v) {
        s += l;
        s += pszEnd;
    }
    return s;
}

}  // namespace

const char *ConfigFile_PrivateFolder(void)
{
    std::call_once(g_tFolderOnce, MakeFolder);
    return g_szFolder[0] != '\0' ? g_szFolder : nullptr;
}

// Gives a name at which no file exists: the file is created to get a unique name, then removed.
// The target needs CONFIGFILE_PATH_SIZE bytes and is left empty when no name could be made.
SCODE ConfigFile_MakeTempPath(char *pszPath, const char *pszPrefix)
{
    if (pszPath == nullptr)
        return ERR_INVALID_ARG;
    pszPath[0] = '\0';
    const char *pszDir = ConfigFile_PrivateFolder();
    if (pszDir == nullptr)
        return DEVICECGI_E_LOCAL_FILE;
    char sz[CONFIGFILE_PATH_SIZE];
    if (OSFile_MakeTemp(pszDir, pszPrefix, sz, sizeof(sz), nullptr) != S_OK)
        return DEVICECGI_E_LOCAL_FILE;
    // The folder is ours alone (0700), so nobody can take the name back.
    unlink(sz);
    std::snprintf(pszPath, CONFIGFILE_PATH_SIZE, "%s", sz);
    return S_OK;
}

// On success the caller owns the buffer and releases it with std::free; on failure it gets null
// and 0. The added terminator is not in the length, so an empty file still gives a non-null
// buffer. O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
SCODE ConfigFile_ReadWhole(const char *pszPath, char **ppchData, size_t *psizLen)
{
    *ppchData = nullptr;
    *psizLen = 0;
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return DEVICECGI_E_LOCAL_FILE;
    std::string s;
    char ach[8192];
    for (;;) {
        ssize_t r = read(fd, ach, sizeof(ach));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            close(fd);
            return DEVICECGI_E_LOCAL_FILE;
        }
        if (r == 0)
            break;
        s.append(ach, (size_t)r);
    }
    close(fd);
    char *pch = (char *)std::malloc(s.size() + 1);
    if (pch == nullptr)
        return ERR_OUT_OF_MEMORY;
    std::memcpy(pch, s.data(), s.size());
    pch[s.size()] = '\0';
    *ppchData = pch;
    *psizLen = s.size();
    return S_OK;
}

SCODE ConfigFile_WriteWhole(const char *pszPath, const void *pvData, size_t sizLen)
{
    std::string strDir(pszPath);
    size_t sizSlash = strDir.rfind('/');
    // The temporary file goes into the target's own folder because rename cannot cross file
    // systems. "/a/b.cfg" gives "/a", a bare name gives ".".
    strDir = sizSlash == std::string::npos ? std::string(".") : strDir.substr(0, sizSlash);
    std::vector<char> vName(strDir.size() + 16);
    int fd = -1;
    if (OSFile_MakeTemp(strDir.c_str(), ".tfg", vName.data(), vName.size(), &fd) != S_OK)
        return DEVICECGI_E_LOCAL_FILE;
    const char *pch = (const char *)pvData;
    size_t sizDone = 0;
    while (sizDone < sizLen) {
        ssize_t w = write(fd, pch + sizDone, sizLen - sizDone);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that makes no progress ends the loop instead of spinning; the short count then
        // turns into a failure below.
        if (w <= 0)
            break;
        sizDone += (size_t)w;
    }
    bool bOk = sizDone == sizLen;
    // close stands on the left so that it runs even after a failed write. Its own result counts,
    // as a write error may be reported only here.
    bOk = close(fd) == 0 && bOk;
    // Until the rename succeeds the old file keeps its content, so a failure costs only the
    // temporary file.
    if (!bOk || rename(vName.data(), pszPath) != 0) {
        unlink(vName.data());
        return DEVICECGI_E_LOCAL_FILE;
    }
    return S_OK;
}

void ConfigFile_TrimLineEnd(char *pszText)
{
    if (pszText == nullptr)
        return;
    size_t n = std::strlen(pszText);
    while (n > 0 && (pszText[n - 1] == '\r' || pszText[n - 1] == '\n'))
        pszText[--n] = '\0';
}

// Returns 1 or 0 and leaves the target alone on 0. The target needs at least 10 bytes, for
// "TELESCOPE" and its terminator.
int CameraCommand_CodeToName(int iCode, char *pszName)
{
    if (iCode < 0 || iCode > 8 || pszName == nullptr)
        return 0;
    std::strcpy(pszName, g_apszCommands[iCode]);
    return 1;
}

// Compares only the start of the line, so "UP" followed by other text still gives 1. No name in
// the table is the start of another, so the search order does not affect the result.
int CameraCommand_NameToCode(const char *pszLine)
{
    if (pszLine == nullptr)
        return -1;
    for (int i = 0; i < 9; ++i)
        if (std::strncmp(pszLine, g_apszCommands[i], std::strlen(g_apszCommands[i])) == 0)
            return i;
    return -1;
}

SCODE ConfigFile_GetValue(const char *pszPath, const char *pszSection, const char *pszKey, char *pszValue,
                          const char *pszDefault, int iIndex)
{
    if (pszValue == nullptr)
        return ERR_INVALID_ARG;
    // The default is stored before anything can fail, so every later error return leaves it in
    // place.
    SetOut(pszValue, pszDefault != nullptr ? pszDefault : "");
    if (pszPath == nullptr || pszSection == nullptr || pszKey == nullptr)
        return ERR_INVALID_ARG;
    std::vector<std::string> v;
    if (!ReadLines(pszPath, &v))
        return DEVICECGI_E_LOCAL_FILE;
    size_t i = 0, n = v.size();
    std::string strName;
    // Only the first section of that name is searched; the key must then come before the next
    // section header.
    while (i < n && !(IsSection(v[i], &strName) && EqualNoCase(strName, pszSection)))
        ++i;
    if (i == n)
        return DEVICECGI_E_NOT_FOUND;
    for (++i; i < n; ++i) {
        if (IsSection(v[i]))
            return DEVICECGI_E_NOT_FOUND;
        if (IsKey(v[i], &strName) && EqualNoCase(strName, pszKey))
            break;
    }
    if (i >= n)
        return DEVICECGI_E_NOT_FOUND;
    ++i;
    // A negative index means a plain value: the line right below the key, taken whole.
    if (iIndex < 0) {
        if (i >= n)
            return DEVICECGI_E_NOT_FOUND;
        SetOut(pszValue, v[i]);
        return S_OK;
    }
    // Command entries are line pairs, the name and then its value: index 1 looks for a line that
    // is exactly "UP" and returns the one after it.
    if (iIndex <= 8 && IsCommandKey(pszSection, pszKey)) {
        for (; i < n; ++i) {
            if (v[i] == g_apszCommands[iIndex]) {
                if (i + 1 >= n)
                    return DEVICECGI_E_NOT_FOUND;
                SetOut(pszValue, v[i + 1]);
                return S_OK;
            }
        }
        return DEVICECGI_E_NOT_FOUND;
    }
    for (; i < n; ++i) {
        if (IsSection(v[i]) || IsKey(v[i]))
            return DEVICECGI_E_NOT_FOUND;
        std::string strText;
        long lNo = EntryNumber(v[i], &strText);
        if (lNo == iIndex) {
            SetOut(pszValue, strText);
            return S_OK;
        }
        // A line without parentheses counts as entry 0, so a single value written without "(0)"
        // can also be read with index 0.
        if (lNo < 0 && v[i].find('(') == std::string::npos && v[i].find(')') == std::string::npos && iIndex == 0) {
            SetOut(pszValue, v[i]);
            return S_OK;
        }
    }
    return DEVICECGI_E_NOT_FOUND;
}

// Copies the lines to a new list while a state follows the position, puts the value in once, then
// rewrites the file with LF ends. With bInsertFirst the key and value go directly below the
// section header, without looking for an existing key; a later read finds the new one first.
SCODE ConfigFile_SetValue(const char *pszPath, const char *pszSection, const char *pszKey, const char *pszValue,
                          int iIndex, int bInsertFirst)
{
    if (pszPath == nullptr || pszSection == nullptr || pszKey == nullptr || pszValue == nullptr)
        return ERR_INVALID_ARG;
    // A close mark inside a name would end the header early, and the name read back would be a
    // shorter one.
    if (Unsafe(pszValue) || Unsafe(pszSection) || Unsafe(pszKey) || std::strchr(pszSection, ']') != nullptr ||
        std::strchr(pszKey, '>') != nullptr)
        return ERR_INVALID_ARG;
    std::vector<std::string> v;
    // A missing file is created empty and the list stays empty, so the section, key and value are
    // all added at the end.
    if (access(pszPath, F_OK) != 0) {
        if (ConfigFile_WriteWhole(pszPath, "", 0) != S_OK)
            return DEVICECGI_E_LOCAL_FILE;
    } else if (!ReadLines(pszPath, &v)) {
        return DEVICECGI_E_LOCAL_FILE;
    }
    const bool bCommand = iIndex >= 0 && iIndex <= 8 && IsCommandKey(pszSection, pszKey);
    std::vector<std::string> vForm;  // the value form, without the key header
    if (bCommand) {
        // For index 1 and value "x" a command key gets the lines "UP" and "x"; another key gets
        // "(1)x".
        vForm = {g_apszCommands[iIndex], pszValue};
    } else if (iIndex < 0) {
        vForm = {pszValue};
    } else {
        vForm = {"(" + std::to_string(iIndex) + ")" + pszValue};
    }
    const std::string strKeyHeader = std::string("<") + pszKey + ">";
    enum { BEFORE, IN_SECTION, KEY_OPEN, PLACED } eState = BEFORE;
    bool bFirstAfterKey = false;
    std::vector<std::string> out;
    auto put = [&](const std::vector<std::string> &w) { out.insert(out.end(), w.begin(), w.end()); };
    std::string strName;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string &l = v[i];
        if (eState == PLACED) {
            out.push_back(l);
            continue;
        }
        if (eState == BEFORE) {
            out.push_back(l);
            if (IsSection(l, &strName) && EqualNoCase(strName, pszSection)) {
                if (bInsertFirst) {
                    out.push_back(strKeyHeader);
                    put(vForm);
                    eState = PLACED;
                } else {
                    eState = IN_SECTION;
                }
            }
            continue;
        }
        if (eState == IN_SECTION) {
            // The section ended without the key, so both are added before the next header, with a
            // blank line between.
            if (IsSection(l)) {
                out.push_back(strKeyHeader);
                put(vForm);
                out.push_back("");
                out.push_back(l);
                eState = PLACED;
            } else {
                out.push_back(l);
                if (IsKey(l, &strName) && EqualNoCase(strName, pszKey)) {
                    eState = KEY_OPEN;
                    bFirstAfterKey = true;
                }
            }
            continue;
        }
        // The key is open.
        const bool bFirst = bFirstAfterKey;
        bFirstAfterKey = false;
        // The key ended without a matching entry; the new one must go in before this header to
        // belong to the key.
        if (IsKey(l) || IsSection(l)) {
            put(vForm);
            if (IsSection(l))
                out.push_back("");
            out.push_back(l);
            eState = PLACED;
            continue;
        }
        if (bCommand) {
            if (CameraCommand_NameToCode(l.c_str()) == iIndex) {
                put(vForm);
                ++i;  // the old value line goes too
                eState = PLACED;
            } else {
                out.push_back(l);
            }
            continue;
        }
        if (iIndex < 0) {
            out.push_back(pszValue);
            eState = PLACED;
            continue;
        }
        // Entries are kept in ascending order: with "(0)a" and "(2)c" in the file, index 1 copies
        // the first and goes in before the second. An equal number is replaced.
        long lNo = EntryNumber(l, nullptr);
        if (lNo >= 0 && lNo < iIndex) {
            out.push_back(l);
        } else if (lNo == iIndex) {
            put(vForm);
            eState = PLACED;
        } else if (lNo > iIndex) {
            put(vForm);
            out.push_back(l);
            eState = PLACED;
        } else if (bFirst && iIndex == 0 && l.find('(') == std::string::npos) {
            // An unnumbered first line stands for entry 0 and is replaced in the same unnumbered
            // form.
            out.push_back(pszValue);
            eState = PLACED;
        } else {
            // Another line without a number, such as a blank one, ends the entries: the new one
            // goes before it and the line is kept.
            put(vForm);
            out.push_back(l);
            eState = PLACED;
        }
    }
    // The lines ran out before the value was placed; the state tells how much is still to be
    // added.
    if (eState == KEY_OPEN) {
        put(vForm);
    } else if (eState == IN_SECTION) {
        out.push_back(strKeyHeader);
        put(vForm);
    } else if (eState == BEFORE) {
        out.push_back("");
        out.push_back(std::string("[") + pszSection + "]");
        out.push_back(strKeyHeader);
        put(vForm);
    }
    std::string s = Joined(out, "\n");
    return ConfigFile_WriteWhole(pszPath, s.data(), s.size());
}

// Reading strips the old line ends, so converting twice does not double them. A last line without
// an end gains one. Only the LF direction creates a missing file; the CRLF direction reports an
// error for it.
static SCODE Convert(const char *pszPath, const char *pszEnd, bool bCreate)
{
    if (pszPath == nullptr)
        return ERR_INVALID_ARG;
    if (bCreate && access(pszPath, F_OK) != 0 && ConfigFile_WriteWhole(pszPath, "", 0) != S_OK)
        return DEVICECGI_E_LOCAL_FILE;
    std::vector<std::string> v;
    if (!ReadLines(pszPath, &v))
        return DEVICECGI_E_LOCAL_FILE;
    std::string s = Joined(v, pszEnd);
    return ConfigFile_WriteWhole(pszPath, s.data(), s.size());
}

SCODE TextFile_ToLF(const char *pszPath)
{
    return Convert(pszPath, "\n", true);
}

SCODE TextFile_ToCRLF(const char *pszPath)
{
    return Convert(pszPath, "\r\n", false);
}
