// The office walk's step group "devices": its devices, settings and what the
// test checks after the program ended (the stand-in's steps are in
// walkthrough_devices.cpp).
#include "fwgen.h"
#include "walkthrough_support.h"

namespace nxwalk {

namespace {

const size_t kAccessCam = 5, kRestoreCam = 14;
const size_t kUpgradeCams[] = {0, 1, 2};
const char *const kOldFirmware = "IP8330-QRLN-0100";
const char *const kNewFirmware = "IP8330-QRLN-0200";
const char *const kFirmwareFile = "firmware/IP8330-QRLN-0200.pkg";

// A camera the device keeper can load: the current protocol and a whole configuration.
const char *const kLoadable = ",\"params\":{\"capability_api_httpversion\":\"0301a\",\"system_hostname\":\"Office\"},"
                              "\"keeper\":{}";

std::string Field(const std::string &strLine, const std::string &strKey)
{
    return nxdevsim::DevSim::Field(strLine, strKey);
}

}  // namespace

WalkGroup DeviceGroup()
{
    WalkGroup g;
    g.strName = "devices";
    g.mCamExtra[kAccessCam] = kLoadable;
    // Restarts after the restore and comes back with its factory settings.
    g.mCamExtra[kRestoreCam] = std::string(kLoadable) + ",\"restart_s\":1.0";
    // Upgradeable: a name that is its firmware version, as this maker's
    // cameras announce, and a restart into the new firmware once the flash
    // file has arrived over FTP.
    for (size_t i : kUpgradeCams)
        g.mCamExtra[i] = std::string(kLoadable) + ",\"name\":\"" + kOldFirmware + "\",\"firmware\":\"" + kOldFirmware +
                         "\",\"reboot_firmware\":\"" + kNewFirmware + "\",\"reboot_on\":\"upload\",\"reboot_s\":1.0";
    g.vSettings = {
        // The restore's reboot wait.
        "job.dwPingSilenceMs = 4000",
        "job.dwDiscoveryPasses = 60",
        "job.dwPassMs = 250",
        "job.dwSearchEvery = 2",
        "job.dwDiscoverySearchWindowMs = 600",
        "job.dwDiscoveryReleaseWaitMs = 1000",
        // The upgrade's.
        "upgrade.dwPingRoundMs = 200",
        "upgrade.dwSettleMs = 50",
        "upgrade.dwExtraSettleMs = 50",
        "upgrade.dwSilenceWaitMs = 5000",
        "upgrade.dwIcmpReplyMs = 300",
        "upgrade.dwSearchRounds = 60",
        "upgrade.dwSearchWaitMs = 500",
        "upgrade.dwSearchPassMs = 50",
        "upgrade.dwRestoreRounds = 2",
        "upgrade.dwRebootWaitS = 20",
    };
    // The file the person picks: a firmware package of the cameras' model
    // and brand, one version up.
    g.fnPrepare = [](const std::string &strDir) {
        ::mkdir((strDir + "/firmware").c_str(), 0755);
        using namespace fwgen;
        WriteFile(strDir + "/" + kFirmwareFile,
                  Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, kNewFirmware).Raw(Fill(9000)).Build());
    };
    g.fnCheck = [](nxdevsim::OfficeLab &office, const ProgramRun &run) {
        const Report &r = run.report;
        for (const char *psz : {"access_info", "restore", "upgrade"})
            EXPECT_FALSE(r.All("step_done", std::string(psz) + " ").empty()) << psz << "\n" << ReadFile(run.strReport);

        // Access Information: the dialog of the device, its home link at the device's address.
        const std::string strAccessIp = nxdevsim::OfficeLab::Cams()[kAccessCam].strIp;
        EXPECT_EQ("1", r.First("access_closed"));
        EXPECT_NE(std::string::npos, r.First("access_link", "Home ").find(strAccessIp)) << r.First("access_link");

        // Restore: asked, done, reported; the device got the request, went
        // away and came back at its factory address with its factory settings.
        const std::string strRestoreIp = nxdevsim::OfficeLab::Cams()[kRestoreCam].strIp;
        EXPECT_NE("", r.First("box", "restore_question ")) << "the question before the restore";
        EXPECT_EQ("Restore to default setting succeeded!", r.First("restore_result"));
        EXPECT_EQ("1", r.First("restore_progress_seen"));
        nxdevsim::DevSim &restored = office.Sim(kRestoreCam);
        std::vector<std::string> vRestores = restored.Events("setparam", "system_restore");
        if (vRestores.size() != 1u)
            for (const std::string &s : restored.Grep("\"side\": \"http\""))
                std::printf("restore device: %.400s\n", s.c_str());
        ASSERT_EQ(1u, vRestores.size()) << "one restore request reached the device";
        std::vector<std::string> vUp = restored.Events("restart_up");
        ASSERT_EQ(1u, vUp.size());
        EXPECT_EQ("restore", Field(vUp[0], "why"));
        EXPECT_EQ(strRestoreIp, Field(vUp[0], "ip"));
        std::string strState;
        office.Lab().Exec(office.Pc(),
                          {"curl", "-s", "-m", "5", "http://" + strRestoreIp + "/cgi-bin/admin/getparam.cgi"},
                          &strState);
        EXPECT_NE(std::string::npos, strState.find("system_hostname='Office'")) << strState;
        EXPECT_NE(std::string::npos, strState.find("network_ipaddress='" + strRestoreIp + "'")) << strState;

        // Upgrade: one summary of success; each camera got the package over
        // FTP, restarted and reports the new firmware.
        EXPECT_EQ("Firmware upgrade for all selected devices succeeded.", r.First("upgrade_result"));
        EXPECT_EQ("IP8330", r.First("upgrade_model"));
        EXPECT_EQ("3", r.First("upgrade_pages"));
        EXPECT_EQ(kNewFirmware, r.First("firmware_version"));
        std::vector<std::string> vAfter = r.All("upgrade_page", "after ");
        EXPECT_EQ(3u, vAfter.size());
        for (const std::string &s : vAfter)
            EXPECT_NE(std::string::npos, s.find(kNewFirmware)) << s;
        const std::string strPackage = ReadFile(run.strReport.substr(0, run.strReport.rfind('/') + 1) + kFirmwareFile);
        for (size_t i : kUpgradeCams) {
            const std::string strIp = nxdevsim::OfficeLab::Cams()[i].strIp;
            nxdevsim::DevSim &cam = office.Sim(i);
            EXPECT_FALSE(cam.Events("ftp_command", "STOR").empty()) << strIp;
            std::vector<std::string> vBack = cam.Events("reboot_up");
            ASSERT_EQ(1u, vBack.size()) << strIp;
            EXPECT_EQ(kNewFirmware, Field(vBack[0], "firmware")) << strIp;
            EXPECT_EQ(strIp, Field(vBack[0], "ip"));
            std::string strReply;
            office.Lab().Exec(office.Pc(),
                              {"curl", "-s", "-m", "5",
                               "http://" + strIp + "/cgi-bin/admin/getparam.cgi?system_info_firmwareversion"},
                              &strReply);
            EXPECT_NE(std::string::npos, strReply.find(kNewFirmware)) << strIp << ": " << strReply;
            std::vector<std::string> vFiles = DirEntries(cam.Dir() + "/ftp/" + strIp);
            bool bSame = false;
            for (const std::string &s : vFiles)
                bSame = bSame || ReadFile(cam.Dir() + "/ftp/" + strIp + "/" + s) == strPackage;
            EXPECT_TRUE(bSame) << strIp << ": the package arrived whole";
        }
    };
    return g;
}

}  // namespace nxwalk
