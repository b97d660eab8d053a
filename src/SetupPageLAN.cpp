// The LAN page of manual setup, and the free-address finder of smart setup.
#include <arpa/inet.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include <cstdlib>
#include <ctime>

#include "CNetworkKeeper.h"
#include "DataBinder.h"
#include "DataProvider.h"
#include "NX2DlgSetup.h"
#include "Restrict.h"

namespace {

// Picks an unused address in an adapter's subnet, and puts the DHCP choice and the fixed addresses
// on a wizard page. FindAvailableIP computes in host order and converts at its edges; FillIPFields
// passes such an address and the adapter's other values to the keeper. On the page, ShowLANPage
// has BindLANPage build a data binder that loads, checks and saves the fields. The binds and
// format rules hold the address of m_bDHCP, so OnDHCPCheck must keep that flag in step with the
// check box before OnLANNext saves.
const char *const kAddressFields = "m_textCtrlIPAddr|m_textCtrlNetmask|m_textCtrlGateway|m_textCtrlDNS1|m_textCtrlDNS2";

// The octet walk of the sequential search, in host order.
uint32_t NextCandidate(uint32_t dw)
{
    if ((dw & 0xFFu) + 1u < 255u) {
        return dw + 1u;
    }
    if (((dw >> 8) & 0xFFu) + 1u < 255u) {
        return (dw & 0xFFFF0000u) + (((dw >> 8) & 0xFFu) + 1u) * 256u;
    }
    return (dw & 0xFF000000u) + ((((dw >> 16) & 0xFFu) + 1u) << 16);
}

wxString Dotted(uint32_t dwNetOrder)
{
    char sz[16] = {0};
    CNetworkKeeper::IPToString(sz, dwNetOrder);
    return wxString::FromUTF8(sz);
}

}  // namespace

// Tries three sources in turn: the device's present address, random picks, then a walk from the
// first host. Returns 0 with the address, or -1 with *piFound at 0 and *pstrIP empty, since both
// are reset up front. Either output pointer may be null.
int FindAvailableIP(CNetworkKeeper *pKeeper, const TNWKeeperAdapterInfo &tAdapter, const wxString &strDeviceIP,
                    int *piFound, wxString *pstrIP)
{
    if (piFound != nullptr) {
        *piFound = 0;
    }
    if (pstrIP != nullptr) {
        pstrIP->clear();
    }
    uint32_t dwFirst = 0, dwCount = 0;
    CNetworkKeeper::GetHostRange(tAdapter.dwIPAddr, tAdapter.dwNetmask, &dwFirst, &dwCount);
    const uint32_t dwMask = ntohl(tAdapter.dwNetmask);
    const uint32_t dwNet = ntohl(tAdapter.dwIPAddr) & dwMask;
    // The computer's own address gets no answer to its own ARP probe, so it
    // is ruled out by name, as are the gateway and the subnet's two ends.
    auto Allowed = [&](uint32_t dwHost) {
        return (dwHost & dwMask) == dwNet && dwHost != dwNet && dwHost != (dwNet | ~dwMask) &&
               dwHost != ntohl(tAdapter.dwIPAddr) && dwHost != ntohl(tAdapter.dwRouter);
    };
    // Allowed comes first, so a barred address costs no probe.
    auto Free = [&](uint32_t dwHost) { return Allowed(dwHost) && CNetworkKeeper::IsIPAddressUsed(htonl(dwHost)) == 0; };

    uint32_t dwChosen = 0;
    bool bFound = false;
    int bPublic = 0;
    if (pKeeper != nullptr) {
        pKeeper->HasPublicIP(&bPublic);
    }
    in_addr tDevice;
    if (bPublic && inet_pton(AF_INET, strDeviceIP.utf8_str().data(), &tDevice) == 1) {
        uint32_t dwDevice = ntohl(tDevice.s_addr);
        // Taken without a probe: a device that already holds this address would answer and make it
        // look used.
        if ((dwDevice & dwMask) == dwNet && Allowed(dwDevice)) {
            dwChosen = dwDevice;
            bFound = true;
        }
    }
    const uint32_t dwFirstHost = ntohl(dwFirst);
    if (!bFound && dwCount >= 254) {
        std::srand((unsigned)std::time(nullptr));
        for (int i = 0; i < 32 && !bFound; ++i) {
            // With a first host ending in 1 this gives last octets 1 to 254. Picks can repeat, and
            // the upper three octets stay those of the first host, so other blocks of a wider
            // subnet are left to the walk below.
            uint32_t dwLast = ((dwFirstHost & 0xFFu) + (uint32_t)(std::rand() % 254)) & 0xFFu;
            uint32_t dwCandidate = (dwFirstHost & 0xFFFFFF00u) | dwLast;
            if (Free(dwCandidate)) {
                dwChosen = dwCandidate;
                bFound = true;
            }
        }
    }
    if (!bFound && dwCount > 0) {
        uint32_t dwCandidate = dwFirstHost;
        // dwCount limits the steps. As NextCandidate leaves out each .255, the walk can run past
        // the end of a wide subnet, where Allowed refuses the candidates.
        for (uint32_t i = 0; i < dwCount && !bFound; ++i) {
            if (Free(dwCandidate)) {
                dwChosen = dwCandidate;
                bFound = true;
            }
            dwCandidate = NextCandidate(dwCandidate);
        }
    }
    if (!bFound) {
        return -1;
    }
    if (piFound != nullptr) {
        *piFound = 1;
    }
    if (pstrIP != nullptr) {
        *pstrIP = Dotted(htonl(dwChosen));
    }
    return 0;
}

int CNX2DlgSetup::FillIPFields(const TNWKeeperAdapterInfo &tAdapter, const wxString &strIP)
{
    CServerKeeper &k = *m_pServerKeeper;
    // An empty strIP leaves the keeper's address alone. The first failing call ends the chain and
    // its code is returned; values set before it stay set.
    SCODE sc = strIP.empty() ? 0 : k.SetIPAddress(strIP);
    if (sc == 0) {
        sc = k.SetSubnetMask(Dotted(tAdapter.dwNetmask));
    }
    if (sc == 0) {
        sc = k.SetRouter(Dotted(tAdapter.dwRouter));
    }
    if (sc == 0) {
        sc = k.SetDNS1(Dotted(tAdapter.dwDNS1));
    }
    if (sc == 0) {
        sc = k.SetDNS2(Dotted(tAdapter.dwDNS2));
    }
    return (int)sc;
}

void CNX2DlgSetup::ShowLANPage()
{
    int bReset = 0;
    m_pServerKeeper->GetResetIP(&bReset);
    m_bDHCP = bReset == 1;
    BindLANPage();
    wxCheckBox *pDHCP = m_pLANBinder->FindCheckBox("m_chkNetwork_EnableDHCP");
    // Read again after the bind, because LoadData has filled the check box by now and the box
    // decides from here on.
    m_bDHCP = pDHCP != nullptr && pDHCP->GetValue();
    AppendPage(m_pnlLAN, ">> Network Setting", false, &m_bStepNetwork);
    m_pServerKeeper->SetNetworkType(0);
}

void CNX2DlgSetup::BindLANPage()
{
    m_pLANBinder = new CDataBinder(this);
    CDataBinder &b = *m_pLANBinder;
    b.SetDataProvider(m_pDataProvider);
    // Under DHCP the address fields are neither checked nor saved: a text no
    // validator passed never reaches the device, which keeps what it had.
    b.AddBind(KEY_IP_ADDRESS, b.FindTextCtrl("m_textCtrlIPAddr"), &m_bDHCP);
    b.AddBind(KEY_SUBNET_MASK, b.FindTextCtrl("m_textCtrlNetmask"), &m_bDHCP);
    b.AddBind(KEY_ROUTER, b.FindTextCtrl("m_textCtrlGateway"), &m_bDHCP);
    b.AddBind(KEY_DNS1, b.FindTextCtrl("m_textCtrlDNS1"), &m_bDHCP);
    b.AddBind(KEY_DNS2, b.FindTextCtrl("m_textCtrlDNS2"), &m_bDHCP);
    b.AddBind(KEY_DHCP, b.FindCheckBox("m_chkNetwork_EnableDHCP"), nullptr);
    b.LoadData();
    struct {
        const char *pszCtrl;
        const char *pszMessage;
        const char *pszCaption;
        int bAllowEmpty;
    } at[] = {
        {"m_textCtrlIPAddr", "Invalid IP address format! It should be between 0.0.0.0 ~ 255.255.255.255.",
         "Invalid IP Address Format", 0},
        {"m_textCtrlNetmask", "Invalid netmask format! It should be between 0.0.0.0 ~ 255.255.255.255.",
         "Invalid netmask Format", 0},
        {"m_textCtrlGateway", "Invalid default gateway format! It should be between 0.0.0.0 ~ 255.255.255.255.",
         "Invalid Default Gateway Format", 0},
        {"m_textCtrlDNS1", "Invalid Domain Name Server 1 format! It should be between 0.0.0.0 ~ 255.255.255.255.",
         "Invalid Domain Name Server 1 Format", 1},
        {"m_textCtrlDNS2", "Invalid Domain Name Server 2 format! It should be between 0.0.0.0 ~ 255.255.255.255.",
         "Invalid Domain Name Server 2 Format", 1},
    };
    // The table holds untranslated text, so the translation is looked up here. Of the five fields,
    // the two DNS ones may stay empty.
    for (const auto &t : at) {
        b.AddRestrict(new CRestrictIPFormat(t.pszCtrl, wxGetTranslation(t.pszMessage), wxGetTranslation(t.pszCaption),
                                            &m_bDHCP, t.bAllowEmpty));
    }
    b.AddRelation(new CRelationInfo(2, "m_chkNetwork_EnableDHCP", kAddressFields, 2));
    // Runs after LoadData so that the address fields start in the state that suits the loaded
    // check box.
    b.UpdateRelations();
}

void CNX2DlgSetup::OnDHCPCheck(wxCommandEvent &)
{
    if (m_pLANBinder == nullptr) {
        return;
    }
    m_bDHCP = m_pLANBinder->IsCheckBoxChecked("m_chkNetwork_EnableDHCP");
    m_pLANBinder->UpdateRelations();
}

void CNX2DlgSetup::OnLANNext(wxCommandEvent &)
{
    if (m_pLANBinder == nullptr || m_pLANBinder->CheckAndSave() != 0) {
        return;
    }
    // The following page is built just when this one is the last; after a step back it already
    // exists and is simply shown again.
    if (IsLastPage()) {
        ChooseNextPage();
    }
    GoNextPage();
}
