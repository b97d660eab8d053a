// What a UPnP control point reads from a gateway's documents, done the way
// it navigates them; shared by the test over the committed captures and the
// lab test against a live miniupnpd.
#ifndef TESTS_XML_XMLUPNPCHECKS_H
#define TESTS_XML_XMLUPNPCHECKS_H

#include "xml/XMLProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nxxml {

inline std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The control point's navigator: 1000 records, a 5999-byte reply buffer.
class UpnpDoc {
public:
    explicit UpnpDoc(const std::string &strText, int iCapacity = 5999) : m_vBuf((size_t)iCapacity, '\0')
    {
        TXMLInitOption tOpt = {XML_INIT_VERSION, 1000};
        XML_Initial(&m_ptNav, &tOpt);
        m_iLoad = -100;
        if (m_ptNav != nullptr && strText.size() < m_vBuf.size()) {
            std::copy(strText.begin(), strText.end(), m_vBuf.begin());
            m_iLoad = XML_SetBuffer(m_ptNav, m_vBuf.data(), iCapacity, (int)strText.size());
        }
    }
    ~UpnpDoc()
    {
        if (m_ptNav != nullptr)
            XML_Release(&m_ptNav);
    }
    UpnpDoc(const UpnpDoc &) = delete;
    UpnpDoc &operator=(const UpnpDoc &) = delete;

    int Load() const { return m_iLoad; }
    TXMLNavigator *Nav() { return m_ptNav; }

    // The text of the child element of that name under the main position.
    std::string ChildData(const char *pszName, int iLen = 128)
    {
        std::vector<char> v((size_t)iLen, '\0');
        XML_ResetChildPosition(m_ptNav);
        if (XML_FindChildElement(m_ptNav, pszName) != 1 || XML_GetChildData(m_ptNav, v.data(), iLen) != 0)
            return "<missing>";
        return v.data();
    }
    // Finds the child of that name under the main position and enters it.
    bool EnterChild(const char *pszName)
    {
        XML_ResetChildPosition(m_ptNav);
        return XML_FindChildElement(m_ptNav, pszName) == 1 && XML_EnterElement(m_ptNav) == 1;
    }
    // That many times: the first element at the main level, entered.
    bool Descend(int iLevels)
    {
        for (int i = 0; i < iLevels; ++i)
            if (XML_FindElement(m_ptNav, nullptr) != 1 || XML_EnterElement(m_ptNav) != 1)
                return false;
        return true;
    }
    // Under the current device's deviceList, the device whose type holds the pattern.
    bool EnterEmbeddedDevice(const char *pszPattern)
    {
        if (!EnterChild("deviceList"))
            return false;
        XML_ResetChildPosition(m_ptNav);
        while (XML_FindChildElement(m_ptNav, "device") == 1) {
            XML_EnterElement(m_ptNav);
            if (ChildData("deviceType").find(pszPattern) != std::string::npos)
                return true;
            XML_LeaveElement(m_ptNav);
        }
        return false;
    }

private:
    TXMLNavigator *m_ptNav = nullptr;
    std::vector<char> m_vBuf;
    int m_iLoad;
};

struct ServiceUrls {
    std::string strScpd, strControl, strEvent;
};

// The road to the WANIPConnection service: root device, WANDevice,
// WANConnectionDevice, serviceList.
inline ServiceUrls CheckRootDescription(const std::string &strText)
{
    ServiceUrls t;
    UpnpDoc doc(strText);
    EXPECT_EQ(doc.Load(), 0);
    TXMLNavigator *nav = doc.Nav();
    XML_ResetPosition(nav);
    EXPECT_EQ(XML_FindElement(nav, "root"), 1);
    char sz[128];
    EXPECT_EQ(XML_GetAttribute(nav, "xmlns", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "urn:schemas-upnp-org:device-1-0");
    XML_ResetPosition(nav);
    EXPECT_TRUE(doc.EnterChild("device"));
    EXPECT_EQ(doc.ChildData("deviceType").rfind("urn:schemas-upnp-org:device:InternetGatewayDevice:", 0), 0u);
    EXPECT_EQ(doc.ChildData("UDN").rfind("uuid:", 0), 0u);
    EXPECT_TRUE(doc.EnterEmbeddedDevice("WANDevice"));
    EXPECT_TRUE(doc.EnterEmbeddedDevice("WANConnectionDevice"));
    EXPECT_TRUE(doc.EnterChild("serviceList"));
    XML_ResetChildPosition(nav);
    bool bFound = false;
    while (!bFound && XML_FindChildElement(nav, "service") == 1) {
        XML_EnterElement(nav);
        if (doc.ChildData("serviceType", 64).find("WANIPConnection") != std::string::npos) {
            bFound = true;
            t.strScpd = doc.ChildData("SCPDURL");
            t.strControl = doc.ChildData("controlURL");
            t.strEvent = doc.ChildData("eventSubURL");
        }
        XML_LeaveElement(nav);
    }
    EXPECT_TRUE(bFound);
    EXPECT_EQ(t.strScpd.rfind("/", 0), 0u) << t.strScpd;
    EXPECT_EQ(t.strControl.rfind("/", 0), 0u) << t.strControl;
    EXPECT_EQ(t.strEvent.rfind("/", 0), 0u) << t.strEvent;
    return t;
}

// The service description: every action by name, AddPortMapping's arguments.
inline void CheckServiceDescription(const std::string &strText)
{
    UpnpDoc doc(strText, (int)strText.size() + 1);
    ASSERT_EQ(doc.Load(), 0);
    TXMLNavigator *nav = doc.Nav();
    ASSERT_TRUE(doc.EnterChild("actionList"));
    std::vector<std::string> vActions;
    int iAddArgs = 0;
    XML_ResetChildPosition(nav);
    while (XML_FindChildElement(nav, "action") == 1) {
        XML_EnterElement(nav);
        vActions.push_back(doc.ChildData("name"));
        if (vActions.back() == "AddPortMapping" && doc.EnterChild("argumentList")) {
            XML_ResetChildPosition(nav);
            while (XML_FindChildElement(nav, "argument") == 1)
                ++iAddArgs;
            XML_LeaveElement(nav);
        }
        XML_LeaveElement(nav);
    }
    for (const char *psz : {"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping", "GetGenericPortMappingEntry",
                            "GetSpecificPortMappingEntry", "GetStatusInfo"})
        EXPECT_NE(std::find(vActions.begin(), vActions.end(), psz), vActions.end()) << psz;
    EXPECT_EQ(iAddArgs, 8);
    XML_ResetPosition(nav);
    ASSERT_TRUE(doc.EnterChild("serviceStateTable"));
    XML_ResetChildPosition(nav);
    ASSERT_EQ(XML_FindChildElement(nav, "stateVariable"), 1);
    char sz[16];
    EXPECT_EQ(XML_GetChildAttribute(nav, "sendEvents", sz, sizeof(sz)), 0);
    EXPECT_TRUE(std::string(sz) == "yes" || std::string(sz) == "no") << sz;
}

// A SOAP answer: envelope, body, then the value under the response element.
inline std::string SoapValue(const std::string &strText, const char *pszName)
{
    UpnpDoc doc(strText);
    EXPECT_EQ(doc.Load(), 0);
    XML_ResetPosition(doc.Nav());
    EXPECT_TRUE(doc.Descend(2));
    return doc.ChildData(pszName);
}

// A SOAP fault: envelope, body, fault, then detail's errorCode.
inline int SoapFaultCode(const std::string &strText, std::string *pstrDescription)
{
    UpnpDoc doc(strText);
    EXPECT_EQ(doc.Load(), 0);
    XML_ResetPosition(doc.Nav());
    if (!doc.Descend(3) || XML_FindElement(doc.Nav(), "detail") != 1 || XML_EnterElement(doc.Nav()) != 1)
        return -1;
    std::string strCode = doc.ChildData("errorCode", 16);
    *pstrDescription = doc.ChildData("errorDescription");
    return std::atoi(strCode.c_str());
}

// Every captured body, from a folder ending in "/".
inline void CheckCaptures(const std::string &strDir)
{
    ServiceUrls t = CheckRootDescription(ReadFile(strDir + "rootDesc.xml"));
    EXPECT_EQ(t.strScpd, "/WANIPCn.xml");
    EXPECT_EQ(t.strControl, "/ctl/IPConn");
    EXPECT_EQ(t.strEvent, "/evt/IPConn");
    CheckServiceDescription(ReadFile(strDir + "WANIPCn.xml"));
    // A gateway whose outside address is not public answers with an empty one.
    EXPECT_EQ(SoapValue(ReadFile(strDir + "GetExternalIPAddress.xml"), "NewExternalIPAddress"), "");
    struct {
        const char *pszFile;
        int iCode;
        const char *pszDescription;
    } atFault[] = {
        {"AddPortMapping-fault.xml", 718, "ConflictInMappingEntry"},            // for another host, in secure mode
        {"AddPortMapping.xml", 501, "ActionFailed"},                            // forwarding impossible
        {"GetGenericPortMappingEntry.xml", 713, "SpecifiedArrayIndexInvalid"},  // the end of the table
    };
    for (const auto &f : atFault) {
        std::string strDesc;
        EXPECT_EQ(SoapFaultCode(ReadFile(strDir + f.pszFile), &strDesc), f.iCode) << f.pszFile;
        EXPECT_EQ(strDesc, f.pszDescription) << f.pszFile;
        // The value reader finds no answer value in a fault.
        EXPECT_EQ(SoapValue(ReadFile(strDir + f.pszFile), "NewInternalClient"), "<missing>") << f.pszFile;
    }
}

}  // namespace nxxml

#endif
