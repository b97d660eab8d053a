// Peer processes of the transfer tests; see TransferPeers.h.
#include "TransferPeers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace nxpeers {

// Starts the server and proxy processes the transfer tests talk to, and holds small helpers for
// whole-file reads, writes and test data. A starter makes the folders and configuration it needs
// under the caller's strDir, takes a port from FreePort and constructs an nxtls::Process, which
// waits for that port to accept. Configuration files must be closed before that construction,
// because the server reads them as it starts and buffered text would be missing. The returned
// object owns the process, so a peer lives just as long as the caller keeps it.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &strPath, const std::string &strData)
{
    // Binary mode keeps CR and LF as given, and truncation makes a second write to the same path
    // replace the first.
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strData;
}

std::string Pattern(size_t n)
{
    // The test for 7 comes before the one for 11, so index 0 gives CR, 11 gives LF and 77 gives CR
    // again. Other bytes run from 'A' up to 'A' + 58: index 2 gives 62 % 59 = 3, a 'D'.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (i % 7 == 0) ? '\r' : (i % 11 == 0) ? '\n' : (char)('A' + (i * 31) % 59);
    return s;
}

static std::string Script()
{
    return nxtest::SourcePath("tests/transfer/ftp_peers.py");
}

FtpPeer StartPyftpd(const std::string &strDir)
{
    FtpPeer p;
    std::string strRoot = strDir + "/root";
    mkdir(strRoot.c_str(), 0755);
    uint16_t wPort = nxtls::FreePort();
    p.proc.reset(
        new nxtls::Process({"/usr/bin/python3", Script(), "pyftpd", "--root", strRoot, "--port", std::to_string(wPort)},
                           strDir, strDir + "/pyftpd.log", wPort));
    // strDir stays empty in the result, so LogIn in the tests sends no folder change for this
    // peer.
    p.strFiles = strRoot;
    p.strUser = "tester";
    p.strPassword = "secret";
    return p;
}

FtpPeer StartVsftpd(const std::string &strDir)
{
    FtpPeer p;
    std::string strRoot = strDir + "/root";
    mkdir(strRoot.c_str(), 0755);
    // vsftpd refuses an anonymous root that its user can write to, so the root is 0755 and uploads
    // go to pub. The umask cuts mkdir's mode but not chmod's: under umask 022 pub would end as
    // 0755 without its chmod.
    chmod(strRoot.c_str(), 0755);
    std::string strPub = strRoot + "/pub";
    mkdir(strPub.c_str(), 0777);
    chmod(strPub.c_str(), 0777);
    uint16_t wPort = nxtls::FreePort();
    std::string strConf = strDir + "/vsftpd.conf";
    std::ofstream c(strConf);
    // background=NO keeps the server in the process that was started, so ending that process ends
    // the server.
    c << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << wPort
      << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
         "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
         "anon_world_readable_only=NO\nno_anon_password=YES\nanon_umask=022\n"
         "anon_root="
      << strRoot
      << "\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
         "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\npasv_enable=YES\nport_enable=YES\n"
         "connect_from_port_20=NO\nxferlog_enable=NO\nuse_sendfile=YES\ndirmessage_enable=NO\n"
         "vsftpd_log_file="
      << strDir << "/vsftpd.xfer\n";
    c.close();
    // The results are not checked, since the folders may exist from an earlier run.
    mkdir("/var/run/vsftpd", 0755);
    mkdir("/var/run/vsftpd/empty", 0755);
    p.proc.reset(new nxtls::Process({"/usr/sbin/vsftpd", strConf}, strDir, strDir + "/vsftpd.log", wPort));
    p.strFiles = strPub;
    p.strDir = "pub";
    return p;
}

std::unique_ptr<nxtls::Process> StartFtpStub(const std::string &strDir, const std::string &strJson)
{
    // The stub reads its script from a file. stub.log holds the commands for the tests to search,
    // while the process's own output goes to stub.out.
    WriteFile(strDir + "/stub.json", strJson);
    uint16_t wPort = nxtls::FreePort();
    return std::unique_ptr<nxtls::Process>(
        new nxtls::Process({"/usr/bin/python3", Script(), "stub", "--script", strDir + "/stub.json", "--port",
                            std::to_string(wPort), "--log", strDir + "/stub.log"},
                           strDir, strDir + "/stub.out", wPort));
}

std::unique_ptr<nxtls::Process> StartLighttpdBasic(const std::string &strDir)
{
    std::string strWww = strDir + "/www";
    mkdir(strWww.c_str(), 0755);
    mkdir((strWww + "/secret").c_str(), 0755);
    // The blank belongs to the password, so a client has to encode "user:pass word" as a whole.
    WriteFile(strDir + "/htpasswd", "user:pass word\n");
    uint16_t wPort = nxtls::FreePort();
    std::string strConf = strDir + "/lighttpd.conf";
    std::ofstream c(strConf);
    c << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
      << "server.document-root = \"" << strWww << "\"\n"
      << "server.bind = \"127.0.0.1\"\nserver.port = " << wPort << "\n"
      << "server.errorlog = \"" << strDir << "/lighttpd.err\"\n"
      << "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" << strDir << "/htpasswd\"\n"
      << "auth.require = ( \"/secret/\" => ( \"method\" => \"basic\", \"realm\" => \"cam\", "
         "\"require\" => \"valid-user\" ) )\n"
      << "mimetype.assign = ( \"\" => \"application/octet-stream\" )\n";
    c.close();
    // -D keeps lighttpd in the foreground, so the process held here is the server itself.
    return std::unique_ptr<nxtls::Process>(
        new nxtls::Process({"/usr/sbin/lighttpd", "-D", "-f", strConf}, strDir, strDir + "/lighttpd.log", wPort));
}

std::unique_ptr<nxtls::Process> StartTinyproxy(const std::string &strDir)
{
    uint16_t wPort = nxtls::FreePort();
    std::string strConf = strDir + "/tinyproxy.conf";
    std::ofstream c(strConf);
    c << "Port " << wPort << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 64\n"
      << "LogLevel Info\nLogFile \"" << strDir << "/tinyproxy.log\"\nDisableViaHeader Yes\n";
    c.close();
    // -d keeps tinyproxy from turning into a daemon, which would leave the caller's object holding
    // a process that has already ended.
    return std::unique_ptr<nxtls::Process>(
        new nxtls::Process({"/usr/bin/tinyproxy", "-d", "-c", strConf}, strDir, strDir + "/tinyproxy.out", wPort));
}

}  // namespace nxpeers
