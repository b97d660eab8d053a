// Real peers for the FTP client, the HTTP/1.0 client and the request pool, each a process on
// 127.0.0.1 and a free port, ended with its object: pyftpdlib, vsftpd (anonymous, writes in
// "pub"), a scripted FTP stub, lighttpd with mod_auth Basic, and tinyproxy.
#ifndef TESTS_TRANSFER_TRANSFERPEERS_H
#define TESTS_TRANSFER_TRANSFERPEERS_H

#include <memory>
#include <string>

#include "TlsPeers.h"

namespace nxpeers {

struct FtpPeer {
    std::unique_ptr<nxtls::Process> proc;
    std::string strFiles;  // where uploads land and downloads come from
    std::string strUser;   // empty: anonymous
    std::string strPassword;
    std::string strDir;  // cwd of the client after log-in that strFiles is
};

// pyftpdlib serving strDir/root (user "tester", password "secret").
FtpPeer StartPyftpd(const std::string &strDir);
// vsftpd, anonymous, strDir/root/pub writable; the client works in "pub".
FtpPeer StartVsftpd(const std::string &strDir);
// The scripted stub (ftp_peers.py stub) with this JSON script; commands logged to strDir/stub.log.
std::unique_ptr<nxtls::Process> StartFtpStub(const std::string &strDir, const std::string &strJson);

// lighttpd serving strDir/www; everything under /secret/ needs Basic "user:pass word".
std::unique_ptr<nxtls::Process> StartLighttpdBasic(const std::string &strDir);
// tinyproxy on a free port, allowing loopback clients.
std::unique_ptr<nxtls::Process> StartTinyproxy(const std::string &strDir);

std::string ReadFile(const std::string &strPath);
void WriteFile(const std::string &strPath, const std::string &strData);
// Bytes 0..n-1 of a pattern full of CR and LF, so text-mode damage shows.
std::string Pattern(size_t n);

}  // namespace nxpeers

#endif
