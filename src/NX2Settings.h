// The program's settings file: where every outside service is (name server,
// reachability sites, DDNS and check-IP services, the maker's DDNS service)
// and the figures of the long device waits. Lines of "key = value"; "#"
// begins a comment. A missing file keeps every built-in default.
// Ownership: the loader applies each value to its module's process-wide
// settings and keeps nothing. Threads: GUI thread, before any worker runs.
// Time-outs: none (a local file is read).
#ifndef NX2_NX2SETTINGS_H
#define NX2_NX2SETTINGS_H

#include <string>
#include <vector>

// The file the privileged instance reads: NEXARO2_CONFIG when set, else this.
#define NX2_SETTINGS_PATH "/etc/nexaro2/nexaro2.conf"
std::string NX2_GetSettingsPath();
// The name of DDNS service i in "ddns.<name>.host" (the DDNS client's order);
// null past the last.
const char *NX2_GetSettingsServiceName(int iService);

// Applies the text's settings. Returns how many lines were taken; each line
// that was not (unknown key, value out of range, malformed) adds a message
// naming its line number to *pvProblems, and changes nothing.
int NX2_ApplySettingsText(const std::string &strText, std::vector<std::string> *pvProblems);
// Reads and applies the file; 0 when it is missing (defaults kept) or read,
// -1 when it exists but cannot be read (*pvProblems says so).
int NX2_LoadSettingsFile(const std::string &strPath, std::vector<std::string> *pvProblems);

#endif
