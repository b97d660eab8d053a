// Runs a system tool directly with an argument vector (never a shell), its
// output discarded, and waits for it within a bound.
// Ownership: none kept. Threads: any. Time-outs: dwTimeoutMs, after which the
// tool is killed.
#ifndef NX2_NETCOMMAND_H
#define NX2_NETCOMMAND_H

#include <cstdint>
#include <string>
#include <vector>

// vArgv[0] is a tool name looked up only in the system folders (/usr/sbin,
// /sbin, /usr/bin, /bin), never in PATH: the program runs as root. The exit
// status; -1 when the tool cannot be found or started, or was killed.
int NetCommand_Run(const std::vector<std::string> &vArgv, uint32_t dwTimeoutMs);

// True for a dotted IPv4 text that inet_pton takes exactly as written.
bool NetCommand_IsDottedIPv4(const char *pszText);
// True for six hexadecimal pairs joined by ':'.
bool NetCommand_IsMacText(const char *pszText);

#endif
