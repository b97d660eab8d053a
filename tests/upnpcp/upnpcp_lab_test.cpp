// The control point against Debian's miniupnpd and the scripted gateway in the lab, each result
// cross-checked with Debian's upnpc run beside it.
#include "LabTest.h"
#include "UpnpLab.h"

#include "UPNPControlPointPriv.h"
#include "oslayer/OSClock.h"

#include <atomic>
#include <netinet/tcp.h>
#include <mutex>

namespace {

using nxupnp::Contains;
using nxupnp::UpnpLab;

// Collects the control point's events. With a worker running, the callback can add an event while
// the test thread counts, so the list is touched under the mutex alone.
struct Heard {
    std::mutex mtx;
    std::vector<std::pair<int, TUPNPEventInfo>> v;
    static int32_t Callback(void *pvUser, int32_t iKind, TUPNPEventInfo *ptInfo)
    {
        Heard *p = (Heard *)pvUser;
        std::lock_guard<std::mutex> g(p->mtx);
        // The event is copied, so the list does not depend on ptInfo staying valid after the
        // callback returns.
        p->v.emplace_back(iKind, *ptInfo);
        return 0;
    }
    int Count(int iKind, int iCode)
    {
        std::lock_guard<std::mutex> g(mtx);
        int n = 0;
        // Kind and code must both match, and the comparison adds 1 or 0. The list is not cleared,
        // so a count covers everything since the control point was made.
        for (auto &e : v)
            n += e.first == iKind && e.second.iCode == iCode;
        return n;
    }
    bool WaitFor(int iKind, int iCode, int iMs)
    {
        // Polls in steps of 20 ms, so 8000 gives 400 rounds. Count takes the mutex for the length
        // of one count, which leaves the callback free to add events during the sleep. The check
        // after the loop catches an event that came during the last sleep, and is the sole check
        // when iMs is below 20.
        for (int i = 0; i < iMs / 20; ++i) {
            if (Count(iKind, iCode) > 0)
                return true;
            OSClock_SleepMs(20);
        }
        return Count(iKind, iCode) > 0;
    }
};

// Ties a control point to the scope of a test. The destructor body stops the worker before the
// member heard is destroyed, so the callback's user pointer stays valid for as long as the worker
// may use it.
struct CP {
    HUPNPControlPoint h = nullptr;
    Heard heard;
    explicit CP(uint16_t wRetry = 1)
    {
        TUPNPControlPointInitOption t = UpnpLab::Option(wRetry);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(UPNPControlPoint_Initial(&h, &t), S_OK);
        UPNPControlPoint_SetCallback(h, Heard::Callback, &heard);
    }
    ~CP()
    {
        // A test may release the handle itself. Release then leaves it null and nothing is done
        // here. Otherwise a started control point is stopped first, since Release refuses one that
        // is still started.
        if (h != nullptr) {
            if (h->dwState != 0)
                UPNPControlPoint_Stop(h);
            EXPECT_EQ(UPNPControlPoint_Release(&h), S_OK);
        }
    }
};

// As the listings in these tests show, protocol 0 maps TCP and 2 maps TCP and UDP with one entry.
// The deletions pass type 1. dwMove decides what happens when another host holds the port: 1 takes
// a different port, 0 reports one without mapping it.
TUPNPPortMappingEntry Entry(uint16_t wPort, uint32_t dwProtocol, uint32_t dwType = 0, uint32_t dwMove = 1)
{
    TUPNPPortMappingEntry t = {};
    t.wPort = wPort;
    t.dwProtocol = dwProtocol;
    t.dwType = dwType;
    t.dwMove = dwMove;
    return t;
}

// No worker is started here, so each request is made by a direct call on the test thread and the
// order of results is fixed. The test also keeps the subscription state by hand where it calls the
// inner functions directly.
TEST(UpnpcpMiniupnpd, SearchStatusMappingsAndFirstEventAgreeWithUpnpc)
{
    NX_REQUIRE_LAB();
    UpnpLab lab;
    lab.StartMiniupnpd();
    lab.EnterClient();
    CP cp;
    ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK) << lab.PeerLog();
    EXPECT_EQ(cp.h->dwSearchResult, 1u);
    EXPECT_EQ(cp.h->tService.dwKind, 1u);
    EXPECT_STREQ(cp.h->tService.szControlPath, "/ctl/IPConn");
    EXPECT_EQ(cp.h->tService.wControlPort, 5000);
    EXPECT_STREQ(cp.h->tService.szControlHost, "192.0.2.1");

    // Taken once, before any mapping is requested, and then compared with three results: the
    // connection status, the outside address and the still empty mapping list.
    const std::string strList = lab.Upnpc({"-l"});
    EXPECT_TRUE(Contains(strList, "Status : Connected")) << strList;
    EXPECT_EQ(UPNPControlPoint_GetStatusInfo(cp.h), UPNPCP_E_CONNECTED);
    // Exactly one, so the status query reports through the callback as well as by its return
    // value, and the search before it raised no such event.
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_STATUS, 4), 1);

    // Both see no outside address: miniupnpd withholds a reserved one.
    EXPECT_TRUE(Contains(strList, "GetExternalIPAddress failed. (empty string)")) << strList;
    char szIP[16] = "";
    EXPECT_EQ(UPNPControlPoint_GetPublicIPOutside(cp.h, szIP, sizeof(szIP)), UPNPCP_E_FAIL);

    // No entry yet: 714 to us, and an empty list to upnpc.
    EXPECT_EQ(UPNPControlPoint_GetSpecificPortMappingEntry(cp.h, 8080, "TCP"), UPNPCP_E_NO_SUCH_ENTRY);
    EXPECT_TRUE(Contains(strList, "GetGenericPortMappingEntry() returned 713")) << strList;

    // The refusal (501 while the outside address is reserved) is the same for both.
    TUPNPPortMappingEntry t = Entry(8080, 0);
    EXPECT_EQ(UPNPControlPoint_AddPortMappingOutside(cp.h, &t, 5), UPNPCP_E_FAIL);
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_MAPPING, 11), 1);
    const std::string strAdd = lab.Upnpc({"-a", UpnpLab::kClient, "8081", "8081", "TCP"});
    EXPECT_TRUE(Contains(strAdd, "failed with code 501")) << strAdd;
    EXPECT_TRUE(Contains(lab.PeerLog(), "AddPortMapping")) << lab.PeerLog();

    // Deleting what does not exist touches nothing.
    TUPNPPortMappingEntry d = Entry(8080, 0, 1);
    EXPECT_EQ(UPNPControlPoint_DeletePortMappingOutside(cp.h, &d, 1), UPNPCP_E_NO_SUCH_ENTRY);
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_MAPPING, 17), 1);

    // Subscription: the gateway's first NOTIFY reaches the callback; then unsubscribe.
    ASSERT_EQ(UPNPControlPoint_CreateListenSocket(cp.h), S_OK);
    // GetStatusInfo has already found the connection up. Clearing the stored status keeps the
    // event expected below from depending on that earlier answer.
    cp.h->dwConnStatus = 0;
    ASSERT_EQ(UPNPControlPoint_SubscribeEvent(cp.h, 0, &cp.h->tService), S_OK) << cp.h->acReply;
    // SubscribeEvent is called directly, so the test records the subscription itself before it
    // handles events. The unsubscribe at the end must turn this into UPNPCP_S_NOT_SUBSCRIBED.
    cp.h->scSubscription = S_OK;
    EXPECT_EQ(strncmp(cp.h->tService.szSID, "uuid:", 5), 0) << cp.h->tService.szSID;
    // One call is one turn, and the NOTIFY need not arrive in the first. Up to five turns are
    // given, and a turn that finds nothing must still return S_OK.
    for (int i = 0; i < 5 && cp.heard.Count(UPNPCP_KIND_EVENT, 4) == 0; ++i)
        EXPECT_EQ(UPNPControlPoint_HandleEventing(cp.h), S_OK);
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_EVENT, 4), 1);
    EXPECT_EQ(UPNPControlPoint_SubscribeEvent(cp.h, 1, &cp.h->tService), S_OK) << cp.h->acReply;
    EXPECT_EQ(UPNPControlPoint_UnsubscribeEventOutside(cp.h), S_OK);
    EXPECT_EQ(cp.h->scSubscription, UPNPCP_S_NOT_SUBSCRIBED);
    EXPECT_TRUE(Contains(lab.PeerLog(), "UNSUBSCRIBE")) << lab.PeerLog();
}

// Follows mappings through adding, conflict, moving and deletion. The steps build on each other:
// the ports expected later depend on which ones the earlier steps left occupied, so reordering
// them changes the numbers.
TEST(UpnpcpSim, MappingRoundTripsAgreeWithUpnpc)
{
    NX_REQUIRE_LAB();
    UpnpLab lab;
    lab.StartSim();
    lab.EnterClient();
    CP cp;
    ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);

    TUPNPPortMappingEntry t = Entry(8080, 2);
    EXPECT_EQ(UPNPControlPoint_AddPortMappingOutside(cp.h, &t, 5), S_OK);
    // One entry for both protocols takes one table row, although the gateway then lists two
    // mappings, TCP and UDP.
    EXPECT_EQ(cp.h->wTableCount, 1);
    std::string strList = lab.Upnpc({"-l"});
    EXPECT_TRUE(Contains(strList, "TCP  8080->192.0.2.10:8080")) << strList;
    EXPECT_TRUE(Contains(strList, "UDP  8080->192.0.2.10:8080")) << strList;
    // The description is put together from the MAC address and local address set in
    // UpnpLab::Option, then the port and the protocol.
    EXPECT_TRUE(Contains(strList, "'0002D1A0B0C0:192.0.2.10:8080:TCP'")) << strList;
    EXPECT_EQ(UPNPControlPoint_GetSpecificPortMappingEntry(cp.h, 8080, "UDP"), S_OK);
    char szIP[16] = "";
    EXPECT_EQ(UPNPControlPoint_GetPublicIPOutside(cp.h, szIP, sizeof(szIP)), S_OK);
    EXPECT_STREQ(szIP, "203.0.113.7");
    EXPECT_TRUE(Contains(strList, "ExternalIPAddress = 203.0.113.7")) << strList;

    // Held by another host (upnpc from "other"): ours moves by six, or only says where it could go.
    EXPECT_TRUE(Contains(lab.Upnpc({"-a", UpnpLab::kOther, "9000", "9000", "TCP"}, true), "is redirected"));
    // The chosen port is written back into the entry. 9000 belongs to "other", 9000 + 6 = 9006 is
    // free, so the mapping is made there and the call returns UPNPCP_E_MOVED instead of S_OK.
    TUPNPPortMappingEntry m = Entry(9000, 0, 0, 1);
    EXPECT_EQ(UPNPControlPoint_AddPortMappingOutside(cp.h, &m, 5), UPNPCP_E_MOVED);
    EXPECT_EQ(m.wPort, 9006);
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_MAPPING, 13), 1);
    // The same request with dwMove 0. 9000 is held by "other" and 9006 by the entry just added, so
    // the next step of six gives 9012.
    TUPNPPortMappingEntry n = Entry(9000, 0, 0, 0);
    EXPECT_EQ(UPNPControlPoint_AddPortMappingOutside(cp.h, &n, 5), UPNPCP_E_CONFLICT);
    EXPECT_EQ(n.wPort, 9012);  // where it could go; not mapped
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_MAPPING, 12), 1);
    // The same entry goes through both checks. The second still has to meet the conflict at 9000,
    // so the first, with a last argument of 0, must leave the port alone. With 1 the suggestion
    // replaces it.
    TUPNPPortMappingEntry c = Entry(9000, 0);
    EXPECT_EQ(UPNPControlPoint_CheckPortMappingOutside(cp.h, &c, 5, 0), UPNPCP_E_CONFLICT);
    EXPECT_EQ(UPNPControlPoint_CheckPortMappingOutside(cp.h, &c, 5, 1), UPNPCP_E_CONFLICT);
    EXPECT_EQ(c.wPort, 9012);  // 9006 is ours now, so the next free one
    strList = lab.Upnpc({"-l"});
    EXPECT_TRUE(Contains(strList, "TCP  9000->192.0.2.20:9000")) << strList;
    EXPECT_TRUE(Contains(strList, "TCP  9006->192.0.2.10:9006")) << strList;
    EXPECT_FALSE(Contains(strList, "9012")) << strList;

    // Deleting another host's mapping is refused; ours go.
    TUPNPPortMappingEntry d = Entry(9000, 0, 1);
    EXPECT_EQ(UPNPControlPoint_DeletePortMappingOutside(cp.h, &d, 1), UPNPCP_E_CONFLICT);
    // The second entry names 9006, the port the mapping moved to, not the 9000 first asked for.
    // The first removes TCP and UDP together, so two calls empty a table of two rows.
    TUPNPPortMappingEntry d1 = Entry(8080, 2, 1), d2 = Entry(9006, 0, 1);
    EXPECT_EQ(UPNPControlPoint_DeletePortMappingOutside(cp.h, &d1, 1), S_OK);
    EXPECT_EQ(UPNPControlPoint_DeletePortMappingOutside(cp.h, &d2, 1), S_OK);
    EXPECT_EQ(cp.h->wTableCount, 0);
    strList = lab.Upnpc({"-l"});
    EXPECT_FALSE(Contains(strList, "192.0.2.10:")) << strList;
    EXPECT_TRUE(Contains(strList, "TCP  9000->192.0.2.20:9000")) << strList;

    // The exact request of one action.
    auto vSoap = lab.SimLog("soap");
    ASSERT_FALSE(vSoap.empty());
    // The log is JSON, so the quotation mark that opens the header value is stored as a backslash
    // and a quote, and C++ escaping doubles that again. The text stops at the # because the action
    // name is not what is checked here.
    EXPECT_TRUE(Contains(vSoap.front(), "\"soapaction\": \"\\\"urn:schemas-upnp-org:service:WANIPConnection:1#"))
        << vSoap.front();
}

// What miniupnpd never does, one gateway behaviour per row.
TEST(UpnpcpSim, GatewayOddities)
{
    NX_REQUIRE_LAB();
    // vArgs needs at least two items, because the loop below reads vArgs[1] as the name of the
    // behaviour.
    struct Row {
        std::vector<std::string> vArgs;
        SCODE scAdd;
        int iAddRequests;  // AddPortMapping requests for one TCP mapping
        const char *pszNote;
    };
    const Row aRows[] = {
        {{"--add", "ok"}, S_OK, 1, "plain"},
        {{"--add", "725-once"}, S_OK, 2, "725: repeated with lease 0"},
        {{"--add", "725-always"}, UPNPCP_E_FAIL, 2, "725 again: given up, no loop"},
        {{"--add", "501"}, UPNPCP_E_FAIL, 1, "501"},
        {{"--add", "noreply"}, UPNPCP_E_FAIL, 1, "no answer"},
        {{"--add", "unlisted"}, UPNPCP_E_NOT_LISTED, 1, "accepted but not listed"},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszNote);
        // A new lab and control point for each row. The request counts start from zero, and the
        // lease 0 that is kept after a 725 cannot carry over into the next row.
        UpnpLab lab;
        lab.StartSim(r.vArgs);
        lab.EnterClient();
        CP cp;
        ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
        TUPNPPortMappingEntry t = Entry(8080, 0);
        EXPECT_EQ(UPNPControlPoint_AddPortMappingOutside(cp.h, &t, 5), r.scAdd);
        int iAdds = 0;
        std::string strLast;
        // Counts the add requests and keeps the last one. After "725-once" that is the repeated
        // request, the one that must carry lease 0.
        for (const std::string &s : lab.SimLog("soap"))
            if (Contains(s, "\"action\": \"AddPortMapping\"")) {
                ++iAdds;
                strLast = s;
            }
        EXPECT_EQ(iAdds, r.iAddRequests);
        if (r.vArgs[1] == "725-once") {
            EXPECT_TRUE(Contains(strLast, "<NewLeaseDuration>0</NewLeaseDuration>")) << strLast;
            // Every later add keeps lease 0.
            TUPNPPortMappingEntry u = Entry(8090, 1);
            EXPECT_EQ(UPNPControlPoint_AddPortMappingOutside(cp.h, &u, 5), S_OK);
            // An accepted add is followed by a lookup of the new entry. The newest record is
            // therefore the lookup, and the one before it is the add whose lease is examined.
            auto v = lab.SimLog("soap");
            EXPECT_TRUE(Contains(v.back(), "GetSpecificPortMappingEntry")) << v.back();
            EXPECT_TRUE(Contains(v[v.size() - 2], "<NewLeaseDuration>0</NewLeaseDuration>")) << v[v.size() - 2];
        }
        if (r.vArgs[1] == "ok") {
            EXPECT_TRUE(Contains(strLast, "<NewLeaseDuration>1200</NewLeaseDuration>")) << strLast;
        }
    }
}

// Each row serves a different description and checks the service picked from it, then sends one
// real action to confirm that the stored path, port and service type are the ones used on the
// wire.
TEST(UpnpcpSim, DescriptionsAndServiceChoice)
{
    NX_REQUIRE_LAB();
    struct Row {
        const char *pszDesc;
        uint32_t dwKind;
        const char *pszControl;
        uint16_t wControlPort;
        const char *pszEvent;
    };
    // The "urlbase" row is the one whose control port differs from 5000, so using a fixed port, or
    // the port of the other rows, would fail there.
    const Row aRows[] = {
        {"ip", 1, "/ctl/ip", 5000, "/evt/conn"},      {"ppp", 2, "/ctl/ppp", 5000, "/evt/conn"},
        {"urlbase", 1, "/ctl/ip", 2869, "/evt/conn"}, {"emptyevent", 1, "/ctl/ip", 5000, ""},
        {"big", 1, "/ctl/ip", 5000, "/evt/conn"},  // well over a SOAP answer's 6000 bytes
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszDesc);
        UpnpLab lab;
        lab.StartSim({"--desc", r.pszDesc});
        lab.EnterClient();
        CP cp;
        ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
        EXPECT_EQ(cp.h->tService.dwKind, r.dwKind);
        EXPECT_STREQ(cp.h->tService.szControlPath, r.pszControl);
        EXPECT_EQ(cp.h->tService.wControlPort, r.wControlPort);
        EXPECT_STREQ(cp.h->tService.szEventPath, r.pszEvent);
        EXPECT_EQ(UPNPControlPoint_GetStatusInfo(cp.h), UPNPCP_E_CONNECTED);
        auto v = lab.SimLog("soap");
        // Search and description reading send no SOAP request, so the single record must be the
        // GetStatusInfo above, and v[0] can be examined without a search.
        ASSERT_EQ(v.size(), 1u);
        EXPECT_TRUE(Contains(v[0], std::string("\"port\": ") + std::to_string(r.wControlPort))) << v[0];
        EXPECT_TRUE(
            Contains(v[0], r.dwKind == 2 ? "WANPPPConnection:1#GetStatusInfo" : "WANIPConnection:1#GetStatusInfo"))
            << v[0];
        // Holds for the "emptyevent" row. Without an event path there is nowhere to send the
        // request, so subscribing has to fail.
        if (r.pszEvent[0] == '\0') {
            EXPECT_EQ(UPNPControlPoint_SubscribeEvent(cp.h, 0, &cp.h->tService), UPNPCP_E_FAIL);
        }
    }
}

// The first block checks that a search answered by the wrong host gives up after its tries, the
// second that a later, proper answer is still accepted.
TEST(UpnpcpSim, SearchTriesAlternateAndForeignAnswersUseTheirTry)
{
    NX_REQUIRE_LAB();
    {
        UpnpLab lab;
        lab.StartSim({"--ssdp", "foreign"});
        lab.EnterClient();
        CP cp;
        const uint64_t qwStart = OSClock_GetMs();
        // A budget of 12 at 3 seconds a try makes four tries. Each foreign answer uses up its try
        // at once, which is why the whole search must end in under 8 seconds.
        EXPECT_EQ(UPNPControlPoint_SearchIGD(cp.h, 12), UPNPCP_E_FAIL);
        EXPECT_LT(OSClock_GetMs() - qwStart, 8000u);  // four answered tries, not four 3 s waits
        EXPECT_EQ(cp.h->dwSearchResult, 2u);
        auto v = lab.SimLog("msearch");
        ASSERT_EQ(v.size(), 4u);
        for (size_t i = 0; i < v.size(); ++i) {
            // Records are in sending order: tries 0 and 2 go straight to the router, tries 1 and 3
            // to the SSDP multicast address.
            EXPECT_TRUE(Contains(v[i], i % 2 == 0 ? "\"dst\": \"192.0.2.1\"" : "\"dst\": \"239.255.255.250\"")) << v[i];
            // The log stores the line end in escaped form. Matching it as well makes sure that the
            // header value ends right after the version number.
            EXPECT_TRUE(Contains(v[i], "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\\r\\n")) << v[i];
            EXPECT_TRUE(Contains(v[i], "MX: 3\\r\\n")) << v[i];
        }
    }
    {
        UpnpLab lab;
        lab.StartSim({"--ssdp", "foreign-then-normal"});
        lab.EnterClient();
        CP cp;
        EXPECT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
        // The foreign answer spends the first try and the gateway's own answer ends the second, so
        // two searches are logged.
        EXPECT_EQ(lab.SimLog("msearch").size(), 2u);
        EXPECT_EQ(cp.h->dwMaxAge, 120u);
    }
}

// In both modes a NOTIFY that must be refused comes first, from the wrong sender or with the wrong
// SID, and a proper one follows. The refused one must neither raise events nor keep the next from
// being handled.
TEST(UpnpcpSim, NotifyOnlyFromTheGatewayForOurSubscription)
{
    NX_REQUIRE_LAB();
    for (const char *pszMode : {"foreign-first", "badsid-first"}) {
        SCOPED_TRACE(pszMode);
        UpnpLab lab;
        lab.StartSim({"--notify", pszMode, "--status", "Connected", "--external", "203.0.113.9"});
        lab.EnterClient();
        CP cp;
        ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
        ASSERT_EQ(UPNPControlPoint_CreateListenSocket(cp.h), S_OK);
        EXPECT_GT(cp.h->wListenPort, 10240);
        ASSERT_EQ(UPNPControlPoint_SubscribeEvent(cp.h, 0, &cp.h->tService), S_OK);
        cp.h->scSubscription = S_OK;
        EXPECT_STREQ(cp.h->tService.szSID, "uuid:sim-sub-1");
        // Waits for event code 7, the outside address, with up to six turns because the refused
        // message takes up some of them. No address query is made in this test, so the address can
        // come from the NOTIFY alone.
        for (int i = 0; i < 6 && cp.heard.Count(UPNPCP_KIND_EVENT, 7) == 0; ++i)
            UPNPControlPoint_HandleEventing(cp.h);
        EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_EVENT, 4), 1);
        EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_EVENT, 7), 1);
        EXPECT_STREQ(cp.h->szExternalIP, "203.0.113.9");
        // The simulator logs the answer on its own side, after the control point has sent it, so
        // it gets a moment to write the record.
        OSClock_SleepMs(300);
        auto v = lab.SimLog("notify");
        ASSERT_EQ(v.size(), 2u);
        EXPECT_FALSE(Contains(v[0], "200 OK")) << v[0];
        EXPECT_TRUE(Contains(v[1], "\"answer\": \"HTTP/1.1 200 OK\"")) << v[1];
        auto vSub = lab.SimLog("subscribe");
        ASSERT_EQ(vSub.size(), 1u);
        // The gateway sends its events to this URL, so it must carry the port the listening socket
        // really got. That is why the socket is created before the subscription.
        EXPECT_TRUE(Contains(vSub[0], "<http://192.0.2.10:" + std::to_string(cp.h->wListenPort) + "/notify>"))
            << vSub[0];
        EXPECT_TRUE(Contains(vSub[0], "Second-1800")) << vSub[0];
    }
}

// Runs the worker through its whole life: options, start, mapping, subscription, renewal,
// shutdown, stop and release. What it did is read from the simulator's log and upnpc's list as
// well as from the callback.
TEST(UpnpcpSim, ManagedWorkerMapsKeepsAndShutsDown)
{
    NX_REQUIRE_LAB();
    UpnpLab lab;
    lab.StartSim();
    lab.EnterClient();
    CP cp;
    ASSERT_EQ(UPNPControlPoint_CreateThread(cp.h, 100, 256 * 1024), S_OK);
    TUPNPControlPointOptions o = {};
    o.dwEnabled = 1;
    // The number of atEntry items in use. The two entries give two mapping events but three
    // mappings on the gateway, since the second covers TCP and UDP.
    o.wCount = 2;
    o.atEntry[0] = Entry(8080, 0);
    o.atEntry[1] = Entry(9000, 2);
    ASSERT_EQ(UPNPControlPoint_SetOptions(cp.h, &o), S_OK);
    cp.h->qwEventRenewMs = 500;  // renewal well before the granted time runs out, shortened
    // A one-shot search that found the gateway lets the worker skip discovery and description.
    ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
    ASSERT_EQ(UPNPControlPoint_Start(cp.h), S_OK);
    EXPECT_EQ(UPNPControlPoint_Release(&cp.h), UPNPCP_E_FAIL);  // started: refused, nothing freed
    ASSERT_NE(cp.h, nullptr);
    // Up to 200 times 50 ms, ten seconds, for both entries to be reported. The list is read from
    // the gateway after that, so it cannot miss a mapping still being made.
    for (int i = 0; i < 200 && cp.heard.Count(UPNPCP_KIND_MAPPING, 10) < 2; ++i)
        OSClock_SleepMs(50);
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_MAPPING, 10), 2);
    EXPECT_TRUE(cp.heard.WaitFor(UPNPCP_KIND_ADDRESS, 7, 8000));
    EXPECT_TRUE(cp.heard.WaitFor(UPNPCP_KIND_STATUS, 4, 8000));
    for (int i = 0; i < 200 && lab.SimLog("subscribe").empty(); ++i)
        OSClock_SleepMs(50);
    std::string strList = lab.Upnpc({"-l"});
    EXPECT_TRUE(Contains(strList, "TCP  8080->192.0.2.10:8080")) << strList;
    EXPECT_TRUE(Contains(strList, "UDP  9000->192.0.2.10:9000")) << strList;
    bool bRenewed = false;
    for (int i = 0; i < 100 && !bRenewed; ++i) {
        // A renewal names the SID it was given, while a first SUBSCRIBE has none to send. A record
        // with the SID is therefore proof of a renewal.
        for (const std::string &str : lab.SimLog("subscribe"))
            bRenewed = bRenewed || Contains(str, "\"sid\": \"uuid:sim-sub-1\"");
        OSClock_SleepMs(50);
    }
    EXPECT_TRUE(bRenewed);

    // The one search is the direct call made before Start. A second would mean that the worker ran
    // discovery in spite of the known gateway.
    EXPECT_EQ(lab.SimLog("msearch").size(), 1u);
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_DISCOVERY, 0), 0);
    // Shutdown comes before Stop: it has to delete the mappings and unsubscribe at the gateway,
    // and the checks below confirm both before the worker is stopped.
    EXPECT_EQ(UPNPControlPoint_Shutdown(cp.h), S_OK);
    strList = lab.Upnpc({"-l"});
    EXPECT_FALSE(Contains(strList, "192.0.2.10:")) << strList;
    EXPECT_EQ(cp.h->wTableCount, 0);
    EXPECT_EQ(lab.SimLog("unsubscribe").size(), 1u);
    EXPECT_EQ(UPNPControlPoint_Stop(cp.h), S_OK);
    EXPECT_EQ(UPNPControlPoint_Release(&cp.h), S_OK);
}

// Stop returns promptly from inside a turn, leaving no worker behind, and a stop never sticks.
TEST(UpnpcpSim, StartStopReleaseLoops)
{
    NX_REQUIRE_LAB();
    UpnpLab lab;
    lab.StartSim({"--ssdp", "silent"});
    lab.EnterClient();
    for (int i = 0; i < 8; ++i) {
        HUPNPControlPoint h = nullptr;
        TUPNPControlPointInitOption t = UpnpLab::Option(0);
        ASSERT_EQ(UPNPControlPoint_Initial(&h, &t), S_OK);
        ASSERT_EQ(UPNPControlPoint_CreateThread(h, 1, 128 * 1024), S_OK);
        for (int j = 0; j < 3; ++j) {
            ASSERT_EQ(UPNPControlPoint_Start(h), S_OK);
            // The pause runs through 50, 150, 250 and 350 ms, for example i = 2 and j = 1 give 50
            // + 100 * 3 = 350, so that Stop hits the worker at different points of its turn.
            OSClock_SleepMs((uint32_t)(50 + 100 * ((i + j) % 4)));
            EXPECT_NE(h->dwState.load(), 0u);  // a stop of the last run did not end this one
            const uint64_t qwStart = OSClock_GetMs();
            EXPECT_EQ(UPNPControlPoint_Stop(h), S_OK);
            EXPECT_LT(OSClock_GetMs() - qwStart, 3000u);  // a turn in discovery is cut short
            // Read straight after Stop, with no wait: the worker must be gone when Stop returns,
            // since a new Start or the Release follows directly.
            EXPECT_EQ(h->bThreadRunning.load(), 0);
        }
        EXPECT_EQ(UPNPControlPoint_Release(&h), S_OK);
        EXPECT_EQ(h, nullptr);
    }
}

}  // namespace

namespace {

// Every try answered by another host: the rounds run out fast, the worker rests in idle and only
// new options wake it.
TEST(UpnpcpSim, WorkerRestsAfterItsDiscoveryRoundsUntilNewOptions)
{
    NX_REQUIRE_LAB();
    UpnpLab lab;
    lab.StartSim({"--ssdp", "foreign"});
    lab.EnterClient();
    // The retry count of 2 sets the number of discovery rounds, which gives the 20 searches
    // expected below.
    CP cp(2);
    ASSERT_EQ(UPNPControlPoint_CreateThread(cp.h, 1, 128 * 1024), S_OK);
    ASSERT_EQ(UPNPControlPoint_Start(cp.h), S_OK);
    for (int i = 0; i < 400 && cp.h->dwState != 7; ++i)
        OSClock_SleepMs(50);
    EXPECT_EQ(cp.h->dwState.load(), 7u);
    EXPECT_EQ(lab.SimLog("msearch").size(), 20u);  // two rounds of ten tries
    EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_DISCOVERY, 1), 1);
    // A quiet stretch with an unchanged log shows that the worker is resting and not merely
    // between two tries.
    OSClock_SleepMs(1500);
    EXPECT_EQ(lab.SimLog("msearch").size(), 20u);
    TUPNPControlPointOptions o = {};
    o.dwEnabled = 1;
    ASSERT_EQ(UPNPControlPoint_SetOptions(cp.h, &o), S_OK);
    // The options carry no entries, as setting them is enough to wake the worker. The test asks
    // for more than 20 searches and not for 21, because more may be logged between two polls.
    for (int i = 0; i < 200 && lab.SimLog("msearch").size() <= 20u; ++i)
        OSClock_SleepMs(50);
    EXPECT_GT(lab.SimLog("msearch").size(), 20u);
    EXPECT_EQ(UPNPControlPoint_Stop(cp.h), S_OK);
}

}  // namespace

namespace {

// Connections waiting on a listening socket to be accepted.
int AcceptQueue(int iListen)
{
    struct tcp_info tInfo = {};
    socklen_t tLen = sizeof(tInfo);
    // Returns -1 on failure, so a caller that waits for 0 does not take an error for an empty
    // queue.
    if (getsockopt(iListen, IPPROTO_TCP, TCP_INFO, &tInfo, &tLen) != 0)
        return -1;
    return (int)tInfo.tcpi_unacked;  // for a listening socket: its accept queue
}

// A gateway that answers SUBSCRIBE, or sends its NOTIFY, one byte every half second: no exchange
// outlasts its deadline, and Stop ends one at once.
TEST(UpnpcpSim, TricklingGatewayHoldsNoExchange)
{
    NX_REQUIRE_LAB();
    {
        SCOPED_TRACE("subscribe answer trickles");
        UpnpLab lab;
        lab.StartSim({"--trickle", "subscribe"});
        lab.EnterClient();
        CP cp;
        ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
        ASSERT_EQ(UPNPControlPoint_CreateListenSocket(cp.h), S_OK);
        // A direct call, with the figure the header promises.
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(UPNPControlPoint_SubscribeEvent(cp.h, 0, &cp.h->tService), UPNPCP_E_FAIL);
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        // At a byte every half second a timeout that restarts with each read would not run out.
        // The bounds show one deadline of about six seconds for the whole exchange.
        EXPECT_GE(qwTook, 5900u);
        EXPECT_LT(qwTook, 6800u);

        // The worker inside the same exchange: Stop, then Release, at once.
        ASSERT_EQ(UPNPControlPoint_CreateThread(cp.h, 1, 256 * 1024), S_OK);
        // Raised to a minute, so that the return of Stop in under a second cannot be the deadline
        // running out. It is set before Start, while no worker is using it. The direct call left
        // the first subscribe record, so the worker's request is the second.
        cp.h->dwExchangeMs = 60000;
        ASSERT_EQ(UPNPControlPoint_Start(cp.h), S_OK);
        // Logged once the request is in: the worker waits for the answer by then.
        ASSERT_TRUE(nxtest::PollUntil([&] { return lab.SimLog("subscribe").size() >= 2; }, 8000));
        qwStart = OSClock_GetMs();
        EXPECT_EQ(UPNPControlPoint_Stop(cp.h), S_OK);
        EXPECT_LT(OSClock_GetMs() - qwStart, 1000u);
        EXPECT_EQ(cp.h->iControlSock, -1);
        EXPECT_EQ(UPNPControlPoint_Release(&cp.h), S_OK);
    }
    {
        SCOPED_TRACE("notify trickles");
        UpnpLab lab;
        lab.StartSim({"--trickle", "notify"});
        lab.EnterClient();
        CP cp;
        ASSERT_EQ(UPNPControlPoint_SearchIGD(cp.h, 5), S_OK);
        ASSERT_EQ(UPNPControlPoint_CreateListenSocket(cp.h), S_OK);
        ASSERT_EQ(UPNPControlPoint_SubscribeEvent(cp.h, 0, &cp.h->tService), S_OK);
        cp.h->scSubscription = S_OK;
        // Shortened so that the turn ends quickly. The bound of 2500 ms below leaves one second
        // over this deadline.
        cp.h->dwExchangeMs = 1500;
        ASSERT_TRUE(nxtest::PollUntil([&] { return !lab.SimLog("trickle").empty(); }, 3000));
        // The first turn that accepts the message ends at the shortened deadline.
        SCODE sc = S_OK;
        uint64_t qwTook = 0;
        // A turn with nothing to accept returns S_OK and the loop goes on. It stops at the first
        // failure, so qwTook holds the time of the turn that was reading the trickled message.
        for (int i = 0; i < 3 && sc == S_OK; ++i) {
            const uint64_t qwStart = OSClock_GetMs();
            sc = UPNPControlPoint_HandleEventing(cp.h);
            qwTook = OSClock_GetMs() - qwStart;
        }
        EXPECT_EQ(sc, UPNPCP_E_FAIL);
        EXPECT_LT(qwTook, 2500u);
        // A message cut off halfway must not raise an event from the part already read.
        EXPECT_EQ(cp.heard.Count(UPNPCP_KIND_EVENT, 4), 0);

        // The worker reading a second trickled NOTIFY: Stop ends it.
        ASSERT_EQ(UPNPControlPoint_CreateThread(cp.h, 1, 256 * 1024), S_OK);
        cp.h->dwExchangeMs = 60000;
        cp.h->qwEventRenewMs = 0;
        // Marks the earlier subscription as gone, so that the worker subscribes again and the
        // gateway begins a second trickled NOTIFY.
        cp.h->scSubscription = UPNPCP_S_NOT_SUBSCRIBED;
        ASSERT_EQ(UPNPControlPoint_Start(cp.h), S_OK);
        // The message is on its way and the worker has taken the connection off the queue.
        const int iListen = cp.h->iListenSock;
        // Both conditions are needed: the queue is also empty before the connection arrives, and
        // the log record alone does not show that the worker has accepted it. The first trickle
        // record belongs to the part above, hence two.
        ASSERT_TRUE(
            nxtest::PollUntil([&] { return lab.SimLog("trickle").size() >= 2 && AcceptQueue(iListen) == 0; }, 10000));
        const uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(UPNPControlPoint_Stop(cp.h), S_OK);
        EXPECT_LT(OSClock_GetMs() - qwStart, 1000u);
        EXPECT_EQ(UPNPControlPoint_Release(&cp.h), S_OK);
    }
}

}  // namespace
