// A suite of the device API against the simulator in a lab: each test inside
// the lab with a controller of 8 slots, and devices made the way the API's
// callers make them (user "root", password "pw", 4 s time-out).
// Threads: gtest's; the controller is made and released on the test's thread.
#ifndef TESTS_SERVERCONTROLLER_APILABSUITE_H
#define TESTS_SERVERCONTROLLER_APILABSUITE_H

#include <cstring>
#include <string>

#include "DevSimSuite.h"
#include "servercontroller/ServerManager.h"
#include "servermanager/SchedulerAgent.h"

template <class Suite> class ApiLabSuite : public nxdevsim::DevSimSuite<Suite> {
protected:
    using Base = nxdevsim::DevSimSuite<Suite>;

    // A deriving SetUp calls this first and returns unless m_ptC is set.
    void SetUp() override
    {
        Base::SetUp();
        if (!Base::Entered())
            return;
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        ASSERT_EQ(SchedulerAgent_InitialWithController(&m_ptC, 8, 0, &tVer), S_OK);
    }
    // A deriving TearDown releases its devices first, then calls this.
    void TearDown() override
    {
        if (m_ptC != nullptr) {
            EXPECT_EQ(SchedulerAgent_ReleaseWithController(&m_ptC), S_OK);
        }
        Base::TearDown();
    }

    TServerManagerDevice *NewDevice(const char *pszIp)
    {
        TServerManagerDevice *d = nullptr;
        EXPECT_EQ(ServerManager_CreateDevice(m_ptC, &d), S_OK);
        TDeviceProperty p = {};
        std::strcpy(p.szHost, pszIp);
        std::strcpy(p.szUser, "root");
        std::strcpy(p.szPassword, "pw");
        p.iTimeout = 4000;
        EXPECT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
        return d;
    }
    static std::string Field(const std::string &strLine, const char *pszKey)
    {
        return nxdevsim::DevSim::Field(strLine, pszKey);
    }

    TServerController *m_ptC = nullptr;
};

#endif
