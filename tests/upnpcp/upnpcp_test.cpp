// The control point's readers, composers and tables, with no network: every check works on a
// context made by UPNPControlPoint_Initial and on texts handed straight to the readers.
#include "UPNPControlPointPriv.h"
#include "oslayer/OSClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Compares the control point's request texts, answer readers, port table and socket reads with
// fixed expected results. Option gives a valid set of start fields, Ctx turns it into a handle and
// releases it at scope end, and Ctx::Reply places an answer in acReply, where the readers look.
// Soap and Fault build the envelopes for those answers. Inside a test, later checks often rest on
// state left by earlier ones, such as table slots, the stored address or the callback counts, so
// the order of the calls matters. The receive tests use local socket pairs, with a second thread
// as the peer.
TUPNPControlPointInitOption Option()
{
    TUPNPControlPointInitOption t = {};
    t.dwVersion = UPNPCP_VERSION;
    // The router's address is a number in network byte order, while the local address next to it
    // is text. Both come from a range reserved for documentation.
    t.ulDefaultRouterIPAddress = inet_addr("192.0.2.1");
    strcpy(t.acLocalIPAddress, "192.0.2.10");
    t.wRetryCount = 3;
    t.wRetryInterval = 60;
    // Twelve hex digits without separators. The owner checks further down expect a mapping
    // description that begins with this text to be known as ours, so changing it here breaks them.
    strcpy(t.acMACAddress, "0002D1A0B0C0");
    return t;
}

struct Ctx {
    HUPNPControlPoint h = nullptr;
    // EXPECT is used because ASSERT expands to a return statement that a constructor does not
    // accept. A failed start is therefore reported, but the test body goes on with whatever h
    // holds.
    explicit Ctx(const TUPNPControlPointInitOption &t = Option()) { EXPECT_EQ(UPNPControlPoint_Initial(&h, &t), S_OK); }
    ~Ctx()
    {
        // A start refused for a bad argument leaves h null, and Release answers a null argument
        // with an error, so there is nothing to hand back in that case.
        if (h != nullptr)
            UPNPControlPoint_Release(&h);
    }
    void Reply(const std::string &s)
    {
        // The size must be strictly below the buffer size, so that at least one zero byte follows
        // the text. On failure ASSERT leaves only this helper: the test continues with the
        // previous answer still in place.
        ASSERT_LT(s.size(), (size_t)UPNPCP_REPLY_SIZE);
        // Clearing the whole buffer ends the new text with a zero and also removes the tail of a
        // longer earlier answer, which a reader could otherwise still find.
        memset(h->acReply, 0, sizeof(h->acReply));
        memcpy(h->acReply, s.data(), s.size());
        h->dwReplyLen = (uint32_t)s.size();
    }
};

TEST(UpnpcpHandle, InitialChecksEveryField)
{
    // A marker value that is not dereferenced. It shows whether Initial wrote to the handle: a
    // wrong version leaves it as it was, while a bad field sets it to null.
    HUPNPControlPoint h = (HUPNPControlPoint)0x1;
    TUPNPControlPointInitOption t = Option();
    t.dwVersion = 0x9000101;
    EXPECT_EQ(UPNPControlPoint_Initial(&h, &t), UPNPCP_E_VERSION);
    EXPECT_EQ(h, (HUPNPControlPoint)0x1);  // untouched
    struct Row {
        void (*pfSpoil)(TUPNPControlPointInitOption *);
    };
    // One broken field per row: no router address, an address of three parts, an address filled to
    // the end with no terminating zero, a MAC with a G in it, and a MAC of eleven digits.
    const Row aRows[] = {
        {[](TUPNPControlPointInitOption *p) { p->ulDefaultRouterIPAddress = 0; }},
        {[](TUPNPControlPointInitOption *p) { strcpy(p->acLocalIPAddress, "192.168.1"); }},
        {[](TUPNPControlPointInitOption *p) { memset(p->acLocalIPAddress, '1', sizeof(p->acLocalIPAddress)); }},
        {[](TUPNPControlPointInitOption *p) { strcpy(p->acMACAddress, "0002D1A0B0CG"); }},
        {[](TUPNPControlPointInitOption *p) { strcpy(p->acMACAddress, "0002D1A0B0C"); }},
    };
    for (const Row &r : aRows) {
        // Starting again from a valid set means that only the row's own change can cause the
        // refusal.
        t = Option();
        r.pfSpoil(&t);
        h = (HUPNPControlPoint)0x1;
        EXPECT_EQ(UPNPControlPoint_Initial(&h, &t), UPNPCP_E_INVALID_ARG);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(UPNPControlPoint_Initial(nullptr, &t), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_Release(nullptr), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_SetCallback(nullptr, nullptr, nullptr), UPNPCP_E_INVALID_ARG);

    t = Option();
    // Presets may stand in any slot with zeros between them. Initial packs them to the front, so
    // slots 3 and 7 come out as awPreset[0] and awPreset[1].
    t.awPresetPorts[3] = 554;
    t.awPresetPorts[7] = 8554;
    Ctx c(t);
    EXPECT_EQ(c.h->awPreset[0], 554);
    EXPECT_EQ(c.h->awPreset[1], 8554);
    // The state of a fresh handle: not subscribed, a timeout of 1800 to ask for, and -1 for a
    // listening socket that is not open yet.
    EXPECT_EQ(c.h->scSubscription, UPNPCP_S_NOT_SUBSCRIBED);
    EXPECT_EQ(c.h->tService.dwSubscribeTimeout, 1800u);
    EXPECT_EQ(c.h->iListenSock, -1);
    EXPECT_EQ(UPNPControlPoint_SetCallback(c.h, nullptr, nullptr), UPNPCP_E_INVALID_ARG);
    // No worker yet.
    EXPECT_EQ(UPNPControlPoint_Start(c.h), UPNPCP_E_NO_THREAD);
    EXPECT_EQ(UPNPControlPoint_Stop(c.h), UPNPCP_E_NO_THREAD);
    EXPECT_EQ(UPNPControlPoint_Shutdown(c.h), UPNPCP_E_NO_THREAD);
    // From here on a worker exists, so Stop and Shutdown change their answer from
    // UPNPCP_E_NO_THREAD to UPNPCP_E_FAIL. Neither ends the worker, so the release at scope end
    // also covers a handle that still has one.
    ASSERT_EQ(UPNPControlPoint_CreateThread(c.h, 1, 65536), S_OK);
    EXPECT_EQ(UPNPControlPoint_Stop(c.h), UPNPCP_E_FAIL);      // state 0
    EXPECT_EQ(UPNPControlPoint_Shutdown(c.h), UPNPCP_E_FAIL);  // state 0
    EXPECT_EQ(UPNPControlPoint_SearchIGD(c.h, 0), UPNPCP_E_INVALID_ARG);
}

TEST(UpnpcpHandle, SetOptionsTakesAWholeSetOrNothing)
{
    Ctx c;
    TUPNPControlPointOptions o = {};
    o.dwEnabled = 1;
    o.wCount = 2;
    // The 7 is deliberate: a nonzero last value is stored as 1, which the dwMove check below
    // confirms.
    o.atEntry[0] = {80, 0, 0, 7};
    o.atEntry[1] = {554, 2, 1, 0};
    ASSERT_EQ(UPNPControlPoint_SetOptions(c.h, &o), S_OK);
    EXPECT_EQ(c.h->wWantedCount, 2);
    EXPECT_EQ(c.h->atWanted[0].dwMove, 1u);
    EXPECT_EQ(c.h->bPending.load(), 1);
    // An accepted set raises bPending. It is lowered by hand so that the check after the refused
    // sets can tell that none of them raised it again.
    c.h->bPending = 0;

    TUPNPControlPointOptions bad = o;
    bad.wCount = 11;
    EXPECT_EQ(UPNPControlPoint_SetOptions(c.h, &bad), UPNPCP_E_INVALID_ARG);
    bad.wCount = 3;
    // If entries were stored while they were being checked, this good first entry would replace
    // port 80 before the bad third one was reached. The check on atWanted[0] below would then see
    // 8080.
    bad.atEntry[0] = {8080, 1, 0, 0};
    bad.atEntry[2] = {0, 0, 0, 0};  // the bad entry comes after a good one
    EXPECT_EQ(UPNPControlPoint_SetOptions(c.h, &bad), UPNPCP_E_INVALID_ARG);
    // Here the port is fine and the second value is at fault: 3 is refused, while 0, 1 and 2
    // appear in entries that are otherwise good.
    bad.atEntry[2] = {81, 3, 0, 0};
    EXPECT_EQ(UPNPControlPoint_SetOptions(c.h, &bad), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(c.h->bPending.load(), 0);
    EXPECT_EQ(c.h->wWantedCount, 2);
    EXPECT_EQ(c.h->atWanted[0].wPort, 80);  // the earlier set stands whole
    // The lock was handed back on every path.
    EXPECT_EQ(OSSemaphore_Wait(c.h->hOptionLock, 0), 0);
    // The wait above has taken the lock itself, so it must be given back before SetOptions is
    // called again and needs it.
    OSSemaphore_Post(c.h->hOptionLock);
    // Switching off goes through the same call. The two entries are still in the set, yet
    // bForwarding ends at 0.
    o.dwEnabled = 0;
    EXPECT_EQ(UPNPControlPoint_SetOptions(c.h, &o), S_OK);
    EXPECT_EQ(c.h->bForwarding.load(), 0);
}

TEST(UpnpcpDiscovery, SearchTypesAndHeaderValues)
{
    char sz[64];
    struct Row {
        int iType, iDevice, iService;
        const char *pszUUID;
        const char *pszWant;  // null: refused
    };
    // The first number picks the form of the text: everything, root device, UUID, device type or
    // service type. The second and third pick the name within the last two forms. An empty UUID
    // and numbers past the known ones are refused with -1.
    const Row aRows[] = {
        {0, 0, 0, nullptr, "ssdp:all"},
        {1, 0, 0, nullptr, "upnp:rootdevice"},
        {2, 0, 0, "abc", "uuid:device-abc"},
        {2, 0, 0, "", nullptr},
        {3, 0, 0, nullptr, "urn:schemas-upnp-org:device:InternetGatewayDevice:1"},
        {3, 2, 0, nullptr, "urn:schemas-upnp-org:device:WANConnectionDevice:1"},
        {3, 3, 0, nullptr, nullptr},
        {4, 0, 2, nullptr, "urn:schemas-upnp-org:service:WANPPPConnection:1"},
        {4, 0, 3, nullptr, nullptr},
        {5, 0, 0, nullptr, nullptr},
    };
    for (const Row &r : aRows) {
        // The longest text here, the gateway device type, has 51 characters, so 64 bytes hold
        // every expected value with its terminating zero.
        int iRes = UPnPControlPoint_MakeSearchType(r.iType, r.iDevice, r.iService, r.pszUUID, sz, sizeof(sz));
        if (r.pszWant == nullptr) {
            EXPECT_EQ(iRes, -1) << r.iType;
        } else {
            EXPECT_EQ(iRes, 0);
            EXPECT_STREQ(sz, r.pszWant);
        }
    }
    char szOut[32];
    // The two numbers are the shortest and longest value length taken. The value 1800 has four
    // characters and fits between 1 and 7.
    EXPECT_EQ(UPnPXmlParser_HTTPRetriever("CACHE-CONTROL: max-age=1800\r\n", "max-age=", 1, 7, szOut), S_OK);
    EXPECT_STREQ(szOut, "1800");
    // A comma ends a value just as a line end does, so only uuid:1 is returned, without the blank
    // after the colon.
    EXPECT_EQ(UPnPXmlParser_HTTPRetriever("SID: uuid:1,x\r\n", "SID:", 1, 20, szOut), S_OK);
    EXPECT_STREQ(szOut, "uuid:1");
    // Only a blank follows the name, so the value has length 0, which is below the minimum of 1.
    EXPECT_EQ(UPnPXmlParser_HTTPRetriever("SID: \r\n", "SID:", 1, 20, szOut), UPNPCP_E_UNREADABLE);
    // The value has eight characters where seven are allowed. It is refused whole, because a cut
    // to 1234567 would pass for a real but wrong timeout.
    EXPECT_EQ(UPnPXmlParser_HTTPRetriever("TIMEOUT: Second-12345678", "Second-", 1, 7, szOut), UPNPCP_E_UNREADABLE);
    EXPECT_EQ(UPnPXmlParser_HTTPRetriever("nothing", "SID:", 1, 20, szOut), UPNPCP_E_UNREADABLE);

    Ctx c;
    // The path has a colon of its own. Only the digits after the host are the port, and the path
    // runs on to the line end with its colon kept.
    c.Reply("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: http://192.0.2.1:5431/dyn/uuid:x\r\n\r\n");
    ASSERT_EQ(UPnPXmlParser_Discovery(c.h), S_OK);
    EXPECT_EQ(c.h->dwMaxAge, 120u);
    EXPECT_EQ(c.h->wDescPort, 5431);
    EXPECT_STREQ(c.h->szDescPath, "/dyn/uuid:x");
    // The max-age is not a number and there is no LOCATION line, so this answer gives no
    // description address to go on with.
    c.Reply("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=abc\r\nServer: x\r\n\r\n");
    EXPECT_EQ(UPnPXmlParser_Discovery(c.h), UPNPCP_E_UNREADABLE);
}

// Header field names are case-insensitive: a gateway that writes "location:" or "sid:" is
// heard, and a field whose name only ends in the one looked for is not taken for it.
TEST(UpnpcpDiscovery, HeaderFieldsAnyCaseAtALineStart)
{
    // None of these answers has a CACHE-CONTROL line, so Discovery must succeed without one. In
    // the last row a match on the end of a name would take Content-Location first and return port
    // 1 and path /x.
    const char *const apszSearch[] = {
        "HTTP/1.1 200 OK\r\nlocation: http://192.0.2.1:5431/desc.xml\r\n\r\n",
        "HTTP/1.1 200 OK\r\nLocation:http://192.0.2.1:5431/desc.xml\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Location: http://192.0.2.9:1/x\r\nLOCATION: http://192.0.2.1:5431/desc.xml\r\n\r\n",
    };
    for (const char *psz : apszSearch) {
        // A new context per row keeps the port and path of one row from satisfying the checks of
        // the next.
        Ctx c;
        c.Reply(psz);
        ASSERT_EQ(UPnPXmlParser_Discovery(c.h), S_OK) << psz;
        EXPECT_EQ(c.h->wDescPort, 5431) << psz;
        EXPECT_STREQ(c.h->szDescPath, "/desc.xml") << psz;
    }
    for (const char *psz : {"HTTP/1.1 200 OK\r\nsid: uuid:abc\r\nTIMEOUT: Second-300\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nSid: uuid:abc\r\ntimeout: Second-300\r\n\r\n"}) {
        char szSID[UPNPCP_SID_SIZE] = "";
        uint32_t dw = 0;
        EXPECT_EQ(UPnPXmlParser_RetrieveSIDTimeout(psz, szSID, sizeof(szSID), &dw), S_OK) << psz;
        EXPECT_STREQ(szSID, "uuid:abc");
        EXPECT_EQ(dw, 300u);
    }
    char szSID[UPNPCP_SID_SIZE] = "";
    uint32_t dw = 0;
    // The field name X-SID ends in SID but is another field. The timeout is good, so the refusal
    // comes from the missing SID alone.
    EXPECT_EQ(UPnPXmlParser_RetrieveSIDTimeout("HTTP/1.1 200 OK\r\nX-SID: uuid:abc\r\nTIMEOUT: Second-300\r\n\r\n",
                                               szSID, sizeof(szSID), &dw),
              UPNPCP_E_UNREADABLE);

    Ctx c;
    strcpy(c.h->tService.szSID, "uuid:sub-1");
    EXPECT_EQ(UPnPControlPoint_CheckNotify(c.h, "NOTIFY /n HTTP/1.1\r\nsid: uuid:sub-1\r\n\r\n"), S_OK);
    EXPECT_EQ(UPnPControlPoint_CheckNotify(c.h, "NOTIFY /n HTTP/1.1\r\nSid: uuid:sub-1\r\n\r\n"), S_OK);
    // NTSID is a field that real event messages carry beside SID. Even with the right subscription
    // id as its value it must not be taken for the SID field.
    EXPECT_EQ(UPnPControlPoint_CheckNotify(c.h, "NOTIFY /n HTTP/1.1\r\nNTSID: uuid:sub-1\r\n\r\n"),
              UPNPCP_E_UNREADABLE);
}

TEST(UpnpcpDiscovery, UrlPortAndPath)
{
    // wPortIn is what the caller's variable holds before the call, since a URL without a host
    // leaves it alone. In a refused row, a wPort of 1 means that the port is not compared, and a
    // null path is not compared either.
    struct Row {
        const char *pszUrl;
        uint16_t wPortIn;
        SCODE sc;
        uint16_t wPort;
        const char *pszPath;
    };
    // A host without a port, or with an empty one, gives 80. A port must lie in 1 to 65535: cut to
    // 16 bits, 65536 would become 0 and 99999 would become 34463. A URL without a path is refused
    // although its port has already been written, so callers must look at the result before they
    // use the port.
    const Row aRows[] = {
        {"http://192.0.2.1:5431/dyn/desc.xml", 1, S_OK, 5431, "/dyn/desc.xml"},
        {"http://192.0.2.1/dyn/desc.xml", 1, S_OK, 80, "/dyn/desc.xml"},
        {"http://192.0.2.1/123/desc.xml", 1, S_OK, 80, "/123/desc.xml"},
        {"/ctl/IPConn", 5000, S_OK, 5000, "/ctl/IPConn"},
        {"http://192.0.2.1:5431", 1, UPNPCP_E_UNREADABLE, 5431, nullptr},
        {"http://192.0.2.1", 1, UPNPCP_E_UNREADABLE, 80, nullptr},
        {"http://192.0.2.1:/x", 1, S_OK, 80, "/x"},
        {"http://192.0.2.1:65535/x", 1, S_OK, 65535, "/x"},
        {"http://192.0.2.1:65536/x", 1, UPNPCP_E_UNREADABLE, 1, nullptr},  // not cut to 0
        {"http://192.0.2.1:99999/x", 1, UPNPCP_E_UNREADABLE, 1, nullptr},
        {"http://192.0.2.1:123456/x", 1, UPNPCP_E_UNREADABLE, 1, nullptr},
        {"http://192.0.2.1:0/x", 1, UPNPCP_E_UNREADABLE, 1, nullptr},
        {"/p\r\nX-Other: 1", 7, S_OK, 7, "/p"},
        {"", 7, UPNPCP_E_UNREADABLE, 7, nullptr},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszUrl);
        char szPath[UPNPCP_PATH_SIZE] = "";
        uint16_t w = r.wPortIn;
        EXPECT_EQ(UPnPXmlParser_RetrievePortPath(r.pszUrl, szPath, &w), r.sc);
        // Refused rows marked with 1 make no promise about the port, so it is compared only for
        // accepted rows and for refused rows that name another port.
        if (r.sc == S_OK || r.wPort != 1) {
            EXPECT_EQ(w, r.wPort);
        }
        if (r.pszPath != nullptr) {
            EXPECT_STREQ(szPath, r.pszPath);
        }
    }
    // One slash and 128 letters make 129 characters, one too many. After pop_back there are 128,
    // the longest path accepted, so the buffer needs room for 129 bytes with the terminating zero.
    std::string strLong = "/" + std::string(128, 'a');
    char szPath[UPNPCP_PATH_SIZE];
    uint16_t w = 0;
    EXPECT_EQ(UPnPXmlParser_RetrievePortPath(strLong.c_str(), szPath, &w), UPNPCP_E_UNREADABLE);
    strLong.pop_back();
    EXPECT_EQ(UPnPXmlParser_RetrievePortPath(strLong.c_str(), szPath, &w), S_OK);
}

TEST(UpnpcpActions, BodiesByteForByte)
{
    Ctx c;
    TUPNPActionArgs t = {};
    strcpy(t.szProtocol, "TCP");
    strcpy(t.szDescription, "0002D1A0B0C0:192.0.2.10:80:TCP");
    t.wPort = 80;
    t.dwLease = 1200;
    const std::string strHead = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
    // Service 1 is WANIPConnection and action 3 is AddPortMapping. The internal client in the body
    // is the local address from the start options, not one of the arguments.
    SCODE n = UPNPControlPoint_PrepareActionRequestBody(c.h, 1, 3, &t);
    EXPECT_EQ(std::string(c.h->acRequest),
              strHead + "<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                        "<NewRemoteHost></NewRemoteHost><NewExternalPort>80</NewExternalPort><NewProtocol>TCP"
                        "</NewProtocol><NewInternalPort>80</NewInternalPort><NewInternalClient>192.0.2.10"
                        "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>"
                        "0002D1A0B0C0:192.0.2.10:80:TCP</NewPortMappingDescription><NewLeaseDuration>1200"
                        "</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>\r\n");
    // The return value has two uses: the body length on success and an error code on refusal. A
    // caller can't compare it with S_OK to learn whether the body was made.
    EXPECT_EQ(n, (SCODE)strlen(c.h->acRequest));
    // Service 2 is WANPPPConnection. Action 0 has no arguments, so a null pointer is allowed for
    // them.
    UPNPControlPoint_PrepareActionRequestBody(c.h, 2, 0, nullptr);
    EXPECT_EQ(std::string(c.h->acRequest),
              strHead + "<u:GetStatusInfo xmlns:u=\"urn:schemas-upnp-org:service:WANPPPConnection:1\">"
                        "</u:GetStatusInfo></s:Body></s:Envelope>\r\n");
    // A deletion names the mapping by remote host, external port and protocol only. The lease,
    // client and description in t must not appear in it.
    UPNPControlPoint_PrepareActionRequestBody(c.h, 1, 4, &t);
    EXPECT_NE(std::string(c.h->acRequest)
                  .find("<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:"
                        "WANIPConnection:1\"><NewRemoteHost></NewRemoteHost><NewExternalPort>80"
                        "</NewExternalPort><NewProtocol>TCP</NewProtocol></u:DeletePortMapping>"),
              std::string::npos);
    // Two kinds of refusal: action 5 gives UPNPCP_E_FAIL, while action 7 and service 4 count as
    // bad arguments.
    EXPECT_EQ(UPNPControlPoint_PrepareActionRequestBody(c.h, 1, 5, &t), UPNPCP_E_FAIL);
    EXPECT_EQ(UPNPControlPoint_PrepareActionRequestBody(c.h, 1, 7, &t), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_PrepareActionRequestBody(c.h, 4, 0, &t), UPNPCP_E_INVALID_ARG);
    // The opening Envelope tag is already longer than 64 bytes, so even the body without arguments
    // in the last call finds no room.
    char sz[64];
    EXPECT_EQ(UPNPControlPoint_MakeActionRequestBody("A", "S", "1", sz, sizeof(sz), "sN", "x"), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_MakeActionRequestBody("", "S", "1", sz, sizeof(sz), "N"), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_MakeActionRequestBody("A", "S", "1", sz, sizeof(sz), "N"),
              UPNPCP_E_INVALID_ARG);  // no room
}

// Wraps values in a successful answer. The response element is called XResponse whatever the
// action, so the readers must find values by their own element names. The inner text goes in
// unescaped, which lets the address rows put markup, comments and CDATA there.
std::string Soap(const std::string &strInner)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:XResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" +
           strInner + "</u:XResponse></s:Body></s:Envelope>";
}

// Builds a UPnP fault around the given code. The code is placed as text, so a value that is not a
// number can be tried as well.
std::string Fault(const std::string &strCode)
{
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
           "</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
           "xmlns=\"urn:schemas-upnp-org:control-1-0\">"
           "<errorCode>" +
           strCode +
           "</errorCode><errorDescription>x</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

TEST(UpnpcpActions, FaultsStatusTextsAndOwners)
{
    Ctx c;
    // Six codes have a result of their own. Another number, such as 713, and text that is no
    // number both fall back to UPNPCP_E_FAIL.
    const std::pair<const char *, SCODE> aFaults[] = {
        {"401", UPNPCP_E_INVALID_ACTION}, {"402", UPNPCP_E_INVALID_ARGS}, {"501", UPNPCP_E_ACTION_FAILED},
        {"714", UPNPCP_E_NO_SUCH_ENTRY},  {"718", UPNPCP_E_CONFLICT},     {"725", UPNPCP_E_PERMANENT_ONLY},
        {"713", UPNPCP_E_FAIL},           {"x", UPNPCP_E_FAIL},
    };
    for (auto &f : aFaults) {
        c.Reply(Fault(f.first));
        EXPECT_EQ(UPnPControlPoint_ParseActionError(c.h), f.second) << f.first;
    }
    // An answer with no fault in it gives the same general failure, not success.
    c.Reply(Soap(""));
    EXPECT_EQ(UPnPControlPoint_ParseActionError(c.h), UPNPCP_E_FAIL);

    // The connection state is returned as the result code, so even Connected is not S_OK.
    // Connecting already counts as connected, and both forms of ending count as disconnected. Case
    // matters here, unlike in header names.
    const std::pair<const char *, SCODE> aStatus[] = {
        {"Connected", UPNPCP_E_CONNECTED},
        {"Connecting", UPNPCP_E_CONNECTED},
        {"PendingDisconnect", UPNPCP_E_DISCONNECTED},
        {"Disconnecting", UPNPCP_E_DISCONNECTED},
        {"Disconnected", UPNPCP_E_DISCONNECTED},
        {"Unconfigured", UPNPCP_E_UNCONFIGURED},
        {"connected", UPNPCP_E_UNREADABLE},
        {"", UPNPCP_E_UNREADABLE},
    };
    for (auto &s : aStatus) {
        c.Reply(Soap(std::string("<NewConnectionStatus>") + s.first + "</NewConnectionStatus>"));
        EXPECT_EQ(UPNPControlPoint_ParseActionResponse(c.h, 1, 0), s.second) << s.first;
    }
    // A good envelope without the status element is unreadable and is not taken for disconnected.
    c.Reply(Soap("<NewUptime>5</NewUptime>"));
    EXPECT_EQ(UPNPControlPoint_ParseActionResponse(c.h, 1, 0), UPNPCP_E_UNREADABLE);

    c.Reply(Soap("<NewExternalIPAddress>203.0.113.5</NewExternalIPAddress>"));
    EXPECT_EQ(UPNPControlPoint_ParseActionResponse(c.h, 1, 1), S_OK);
    EXPECT_STREQ(c.h->szExternalIP, "203.0.113.5");
    EXPECT_EQ(c.h->bExternalChanged, 1);
    // A private address can't be the router's outside one. It is refused, and the address stored
    // by the answer before it stays.
    c.Reply(Soap("<NewExternalIPAddress>192.168.1.2</NewExternalIPAddress>"));
    EXPECT_EQ(UPNPControlPoint_ParseActionResponse(c.h, 1, 1), UPNPCP_E_UNREADABLE);
    EXPECT_STREQ(c.h->szExternalIP, "203.0.113.5");
    // Only a whole dotted address is the router's public one: what the access page shows.
    const std::pair<const char *, const char *> aAddr[] = {
        {"evil<script>", nullptr},
        {"evil&lt;script&gt;", nullptr},
        {"203.0.113.25000", nullptr},    // once cut to 15 characters
        {"<!--x-->8.8.8.8", "8.8.8.8"},  // a comment is no text (a document, not a cut)
        {"8.8.8.8<x/>", nullptr},        // markup, not text
        {"203.0.113.256", nullptr},
        {"203.0.113", nullptr},
        {"0203.0.113.1", nullptr},
        {"203.0.113.1 x", nullptr},
        {"2001:db8::1", nullptr},
        {"203.0.113.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23", nullptr},
        {"\r\n  203.0.113.8\t\r\n", "203.0.113.8"},  // a pretty-printed answer
        {"<![CDATA[203.0.113.9]]>", "203.0.113.9"},
        {"", "0.0.0.0"},  // a gateway with no outside address yet
        {"0.0.0.0", "0.0.0.0"},
    };
    for (auto &a : aAddr) {
        SCOPED_TRACE(a.first);
        // Every row starts from the same stored address, so a refused row can be seen to leave it
        // alone and an accepted row to replace it.
        strcpy(c.h->szExternalIP, "203.0.113.5");
        c.Reply(Soap(std::string("<NewExternalIPAddress>") + a.first + "</NewExternalIPAddress>"));
        EXPECT_EQ(UPNPControlPoint_ParseActionResponse(c.h, 1, 1), a.second != nullptr ? S_OK : UPNPCP_E_UNREADABLE);
        EXPECT_STREQ(c.h->szExternalIP, a.second != nullptr ? a.second : "203.0.113.5");
    }

    struct Owner {
        const char *pszClient;
        const char *pszDesc;
        SCODE sc;
    };
    // Our own client address settles the matter whatever the description says. With another
    // client, a description that starts with our MAC, in either case, means ours elsewhere, and
    // any other text is a conflict. An empty client element is also a conflict, but a missing or
    // malformed one is unreadable.
    const Owner aOwners[] = {
        {"192.0.2.10", "anything", S_OK},
        {"192.0.2.99", "0002d1a0b0c0:192.0.2.99:80:TCP", UPNPCP_E_OURS_ELSEWHERE},
        {"192.0.2.99", "other", UPNPCP_E_CONFLICT},
        {"", "x", UPNPCP_E_CONFLICT},
        {"not-an-ip", "x", UPNPCP_E_UNREADABLE},
        {nullptr, "x", UPNPCP_E_UNREADABLE},
        {"192.0.2.99", nullptr, UPNPCP_E_UNREADABLE},
    };
    // A null leaves the element out altogether, while an empty string writes an empty element. The
    // two must stay apart because they give different results.
    for (const Owner &o : aOwners) {
        std::string s;
        if (o.pszClient != nullptr)
            s += std::string("<NewInternalClient>") + o.pszClient + "</NewInternalClient>";
        if (o.pszDesc != nullptr)
            s += std::string("<NewPortMappingDescription>") + o.pszDesc + "</NewPortMappingDescription>";
        c.Reply(Soap(s));
        EXPECT_EQ(UPnPXmlParser_GetSpecificPortMappingEntry(c.h), o.sc) << s;
    }
}

TEST(UpnpcpTable, FreePortsAndSlots)
{
    TUPNPControlPointInitOption t = Option();
    t.awPresetPorts[0] = 1026;
    t.awPresetPorts[1] = 1032;
    Ctx c(t);
    struct Row {
        uint16_t wPort, wFree;
    };
    // The search goes up in steps of 6 and so keeps odd ports odd and even ports even. Ports up to
    // 1024, and those whose step would pass 65535, start at 1025 or 1026 instead. For 80 that
    // means 1026 and 1032, both presets, and then 1038; 60000 gives 60006 at once.
    const Row aRows[] = {{80, 1038},    {81, 1025},    {1024, 1038}, {60000, 60006},
                         {65534, 1038}, {65535, 1025}, {1025, 1031}};
    for (const Row &r : aRows)
        EXPECT_EQ(UPnPControlPoint_FindFreeExternalPort(c.h, r.wPort), r.wFree) << r.wPort;
    c.h->awPreset[0] = c.h->awPreset[1] = 0;
    EXPECT_EQ(UPnPControlPoint_FindFreeExternalPort(c.h, 80), 1026);
    TUPNPPortMappingEntry e = {1026, 0, 0, 0};
    ASSERT_EQ(UPnPControlPoint_AddPortMappingEntry(c.h, &e), 0);
    EXPECT_EQ(UPnPControlPoint_FindFreeExternalPort(c.h, 80), 1032);  // table ports are passed over too

    // Nine entries, ports 2002 to 2010, join port 1026 from above and fill the table to its ten
    // slots, so the next addition gets -1.
    for (uint16_t p = 2; p <= 10; ++p) {
        TUPNPPortMappingEntry x = {(uint16_t)(2000 + p), 1, 0, 0};
        EXPECT_EQ(UPnPControlPoint_AddPortMappingEntry(c.h, &x), 0);
    }
    EXPECT_EQ(c.h->wTableCount, 10);
    TUPNPPortMappingEntry full = {3000, 0, 0, 0};
    EXPECT_EQ(UPnPControlPoint_AddPortMappingEntry(c.h, &full), -1);
    int i = -1;
    TUPNPPortMappingEntry q = {2005, 1, 0, 0};
    EXPECT_EQ(UPnPControlPoint_FindPortMappingEntry(c.h, &q, &i), 1);
    // Port 1026 has slot 0 and 2002 has slot 1, which puts 2005 in slot 4.
    EXPECT_EQ(i, 4);
    // Port and protocol together make the key, so the same port with the other protocol is not
    // found. The index pointer may be null when only the answer matters.
    q.dwProtocol = 0;
    EXPECT_EQ(UPnPControlPoint_FindPortMappingEntry(c.h, &q, nullptr), 0);
    q.dwProtocol = 1;
    EXPECT_EQ(UPnPControlPoint_RemovePortMappingEntry(c.h, &q), 0);
    EXPECT_EQ(c.h->wTableCount, 9);
    // Removing an entry that is no longer there is not an error, and it must not lower the count a
    // second time.
    EXPECT_EQ(UPnPControlPoint_RemovePortMappingEntry(c.h, &q), 0);
    EXPECT_EQ(c.h->wTableCount, 9);
    // Pending set: a duplicate is not added twice; with no slot left the callback hears 18.
    EXPECT_EQ(UPNPControlPoint_ProcessPortMappingEntry(c.h, 0), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_ProcessPortMappingEntry(c.h, 11), UPNPCP_E_INVALID_ARG);
    // The table has nine entries and one free slot. Port 2003 is already listed, 4000 takes the
    // free slot and 4001 finds none, so the count ends at 10 and code 18 is heard once.
    c.h->atPending[0] = {2003, 1, 0, 0};
    c.h->atPending[1] = {4000, 0, 0, 0};
    c.h->atPending[2] = {4001, 0, 0, 0};
    int iFull = 0;
    UPNPControlPoint_SetCallback(
        c.h,
        [](void *pv, int32_t iKind, TUPNPEventInfo *p) -> int32_t {
            if (iKind == UPNPCP_KIND_MAPPING && p->iCode == 18)
                ++*(int *)pv;
            return 0;
        },
        &iFull);
    EXPECT_EQ(UPNPControlPoint_ProcessPortMappingEntry(c.h, 3), S_OK);
    EXPECT_EQ(c.h->wTableCount, 10);
    EXPECT_EQ(iFull, 1);
    // The pending slots are emptied once they are handled, so a later pass does not take them
    // again. The call itself returned S_OK although one entry found no room.
    EXPECT_EQ(c.h->atPending[0].wPort, 0);
    EXPECT_EQ(UPnPControlPoint_ErrorCodeMapping(UPNPCP_E_NOT_LISTED), 19);
    // A result with no event code of its own maps to 0.
    EXPECT_EQ(UPnPControlPoint_ErrorCodeMapping(UPNPCP_E_INVALID_ARG), 0);
}

TEST(UpnpcpEventing, SubscriptionAnswersAndRequests)
{
    struct Row {
        const char *pszAnswer;
        SCODE sc;
        const char *pszSID;
        uint32_t dwTimeout;
    };
    // An answer needs both a SID and a timeout in digits. Eight digits are one more than the
    // reader takes, and the word infinite is not accepted as a timeout.
    const Row aRows[] = {
        {"HTTP/1.1 200 OK\r\nSID: uuid:abc\r\nTIMEOUT: Second-300\r\n\r\n", S_OK, "uuid:abc", 300},
        {"HTTP/1.1 200 OK\r\nSID: uuid:abc\r\n\r\n", UPNPCP_E_UNREADABLE, nullptr, 0},
        {"HTTP/1.1 200 OK\r\nSID: uuid:abc\r\nTIMEOUT: Second-12345678\r\n\r\n", UPNPCP_E_UNREADABLE, nullptr, 0},
        {"HTTP/1.1 200 OK\r\nSID: uuid:abc\r\nTIMEOUT: Second-infinite\r\n\r\n", UPNPCP_E_UNREADABLE, nullptr, 0},
        {"HTTP/1.1 200 OK\r\nTIMEOUT: Second-300\r\n\r\n", UPNPCP_E_UNREADABLE, nullptr, 0},
    };
    for (const Row &r : aRows) {
        char szSID[UPNPCP_SID_SIZE] = "";
        uint32_t dw = 0;
        EXPECT_EQ(UPnPXmlParser_RetrieveSIDTimeout(r.pszAnswer, szSID, sizeof(szSID), &dw), r.sc) << r.pszAnswer;
        if (r.pszSID != nullptr) {
            EXPECT_STREQ(szSID, r.pszSID);
            EXPECT_EQ(dw, r.dwTimeout);
        }
    }
    Ctx c;
    // A reference to the handle's own service record, so what the answers change can be read back
    // through s.
    TUPNPServiceInfo &s = c.h->tService;
    strcpy(s.szEventPath, "/evt/IPConn");
    strcpy(s.szEventHost, "192.0.2.1:5000");
    strcpy(s.szSID, "uuid:1");
    // There is no listening socket in this test. The port is set by hand because the CALLBACK
    // address is made from it and the local address.
    c.h->wListenPort = 10300;
    ASSERT_EQ(UPnPControlPoint_MakeEventRequest(c.h, 0, &s), 0);
    EXPECT_STREQ(c.h->acRequest,
                 "SUBSCRIBE /evt/IPConn HTTP/1.1\r\nHOST: 192.0.2.1:5000\r\nConnection: close\r\n"
                 "CALLBACK: <http://192.0.2.10:10300/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n");
    // A renewal names its subscription by SID and leaves out CALLBACK and NT, which belong only to
    // a first request. The UNSUBSCRIBE below drops the timeout too.
    ASSERT_EQ(UPnPControlPoint_MakeEventRequest(c.h, 1, &s), 0);
    EXPECT_STREQ(c.h->acRequest, "SUBSCRIBE /evt/IPConn HTTP/1.1\r\nHOST: 192.0.2.1:5000\r\nConnection: close\r\n"
                                 "SID: uuid:1\r\nTIMEOUT: Second-1800\r\n\r\n");
    ASSERT_EQ(UPnPControlPoint_MakeEventRequest(c.h, 2, &s), 0);
    EXPECT_STREQ(c.h->acRequest, "UNSUBSCRIBE /evt/IPConn HTTP/1.1\r\nHOST: 192.0.2.1:5000\r\nConnection: close\r\n"
                                 "SID: uuid:1\r\n\r\n");
    EXPECT_EQ(UPnPControlPoint_MakeEventRequest(c.h, 3, &s), -1);

    // A refusal with headers that look like a subscription is still a refusal.
    c.Reply("HTTP/1.1 412 Precondition Failed\r\nSID: uuid:2\r\nTIMEOUT: Second-300\r\n\r\n");
    EXPECT_EQ(UPnPControlPoint_ProcessEventResponse(c.h, 0, &s), UPNPCP_E_FAIL);
    EXPECT_STREQ(s.szSID, "uuid:1");
    EXPECT_EQ(UPnPControlPoint_ProcessEventResponse(c.h, 2, &s), UPNPCP_E_FAIL);
    c.Reply("HTTP/1.1 200 OK\r\nSID: uuid:2\r\nTIMEOUT: Second-300\r\n\r\n");
    // The renewal is accepted and the granted time of 300 replaces the 1800 set at the start.
    EXPECT_EQ(UPnPControlPoint_ProcessEventResponse(c.h, 1, &s), S_OK);
    EXPECT_EQ(s.dwSubscribeTimeout, 300u);
    EXPECT_EQ(UPnPControlPoint_ProcessEventResponse(c.h, 2, &s), S_OK);
}

TEST(UpnpcpEventing, NotifyValues)
{
    Ctx c;
    strcpy(c.h->tService.szSID, "uuid:sub-1");
    // One counter per event code from 0 to 7. The range check in the callback keeps a code outside
    // that range from writing past the array.
    int aiHeard[8] = {};
    UPNPControlPoint_SetCallback(
        c.h,
        [](void *pv, int32_t iKind, TUPNPEventInfo *p) -> int32_t {
            if (iKind == UPNPCP_KIND_EVENT && p->iCode >= 0 && p->iCode < 8)
                ++((int *)pv)[p->iCode];
            return 0;
        },
        aiHeard);
    // Content-Length is computed from the body, so an edited body still gives a correctly framed
    // message.
    auto Msg = [](const char *pszLine, const char *pszSID, const std::string &strBody) {
        return std::string(pszLine) + "\r\nHOST: 192.0.2.10:10300\r\nSID: " + pszSID +
               "\r\nCONTENT-LENGTH: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    };
    const std::string strBody =
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><ConnectionStatus>"
        "Connected</ConnectionStatus></e:property><e:property><ExternalIPAddress>203.0.113.4"
        "</ExternalIPAddress></e:property></e:propertyset>";
    // The three checks differ in one part each: all correct, a foreign SID, and an answer line in
    // place of NOTIFY. Only the first is accepted.
    EXPECT_EQ(UPnPControlPoint_CheckNotify(c.h, Msg("NOTIFY /notify HTTP/1.1", "uuid:sub-1", strBody).c_str()), S_OK);
    EXPECT_EQ(UPnPControlPoint_CheckNotify(c.h, Msg("NOTIFY /notify HTTP/1.1", "uuid:sub-2", strBody).c_str()),
              UPNPCP_E_UNREADABLE);
    EXPECT_EQ(UPnPControlPoint_CheckNotify(c.h, Msg("HTTP/1.1 200 OK", "uuid:sub-1", strBody).c_str()),
              UPNPCP_E_UNREADABLE);
    c.Reply(Msg("NOTIFY /notify HTTP/1.1", "uuid:sub-1", strBody));
    UPnPControlPoint_Event_ProcessConnStatus(c.h);
    UPnPControlPoint_Event_ProcessExternalIP(c.h);
    // The same message is read a second time. An event is raised on a change, not on each message,
    // so code 4 for connected and code 7 for the address stay at one.
    UPnPControlPoint_Event_ProcessConnStatus(c.h);
    UPnPControlPoint_Event_ProcessExternalIP(c.h);
    EXPECT_EQ(aiHeard[4], 1);  // once: the second message changes nothing
    EXPECT_EQ(aiHeard[7], 1);
    EXPECT_STREQ(c.h->szExternalIP, "203.0.113.4");
    c.Reply(Msg("NOTIFY /notify HTTP/1.1", "uuid:sub-1",
                "<e:propertyset><e:property><ConnectionStatus>Disconnected</ConnectionStatus></e:property><e:property>"
                "<ExternalIPAddress>10.0.0.1</ExternalIPAddress></e:property></e:propertyset>"));
    UPnPControlPoint_Event_ProcessConnStatus(c.h);
    UPnPControlPoint_Event_ProcessExternalIP(c.h);
    EXPECT_EQ(aiHeard[5], 1);
    EXPECT_EQ(aiHeard[7], 1);
    EXPECT_EQ(c.h->dwConnStatus, 2u);
}

// Receive framing over a socket pair: segments written by a helper thread.
SCODE ReceiveSegments(const std::vector<std::string> &vSegments, bool bClose, std::string *pstr, uint32_t dwCap = 6000)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread t([&] {
        for (const std::string &s : vSegments) {
            EXPECT_EQ(write(fds[1], s.data(), s.size()), (ssize_t)s.size());
            // The pause lets the reader take one segment before the next is written. Without it
            // the parts could arrive in one read, and the split points would not be tried.
            usleep(30000);
        }
        // Closing gives the reader an end of stream, the only way a message shorter than its
        // declared length can finish before the deadline.
        if (bClose)
            close(fds[1]);
    });
    std::vector<char> v(dwCap);
    int iSock = fds[0];
    // A null handle is allowed here and means there is no stop flag to watch. The last argument is
    // a point in time on the OSClock scale, not a duration.
    SCODE sc = UPNPControlPoint_Receive(nullptr, &iSock, v.data(), dwCap, OSClock_GetMs() + 6000);
    // The writer must be finished before its socket is closed below. Exactly one side closes
    // fds[1]: the thread if bClose is set, this function if not.
    t.join();
    // Receive marks the socket as gone by setting the caller's variable to -1, so the read end is
    // not closed again here.
    EXPECT_EQ(iSock, -1);
    if (!bClose)
        close(fds[1]);
    *pstr = v.data();
    return sc;
}

TEST(UpnpcpEventing, ReceiveFraming)
{
    std::string s;
    // The peer stays open, so the read has to end by itself at the blank line, with a body length
    // of 0.
    EXPECT_EQ(ReceiveSegments({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, &s), S_OK);
    EXPECT_EQ(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The first cut falls between a carriage return and its line feed, and the second inside the
    // body. The end of the header must be found in the joined text, not segment by segment.
    EXPECT_EQ(ReceiveSegments({"NOTIFY / HTTP/1.1\r\nCONTENT-LENGTH: 10\r", "\n\r\n01234", "56789"}, false, &s), S_OK);
    EXPECT_EQ(s, "NOTIFY / HTTP/1.1\r\nCONTENT-LENGTH: 10\r\n\r\n0123456789");
    // Without a Content-Length the message ends at the blank line, even though the peer has not
    // closed.
    EXPECT_EQ(ReceiveSegments({"HTTP/1.1 200 OK\r\nSID: x\r\n", "\r\n"}, false, &s), S_OK);
    EXPECT_EQ(s, "HTTP/1.1 200 OK\r\nSID: x\r\n\r\n");
    // The peer closes after 5 of the 100 promised bytes and the result is still S_OK. Success
    // therefore doesn't mean that the body is complete.
    EXPECT_EQ(ReceiveSegments({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"}, true, &s), S_OK);
    EXPECT_EQ(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    // A peer that closes without sending anything also gives S_OK, with an empty text.
    EXPECT_EQ(ReceiveSegments({}, true, &s), S_OK);
    EXPECT_EQ(s, "");
    // More than fits: a stop, not a read past the buffer.
    EXPECT_EQ(
        ReceiveSegments({"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'x')}, false, &s, 100),
        UPNPCP_E_RECEIVE);
    // Of the 100 bytes one is kept for the terminating zero, so 99 characters remain.
    EXPECT_EQ(s.size(), 99u);
    int iNone = -1;
    char sz[8];
    EXPECT_EQ(UPNPControlPoint_Receive(nullptr, &iNone, sz, sizeof(sz), OSClock_GetMs() + 100), UPNPCP_E_INVALID_ARG);
    EXPECT_EQ(UPNPControlPoint_Send(nullptr, &iNone, "x", 1, OSClock_GetMs() + 100), UPNPCP_E_INVALID_ARG);
    // Both texts are judged by the length passed in: the fifth character completes the blank line,
    // and with four it is still open.
    EXPECT_EQ(UPNPCP_MessageComplete("a\r\n\r\n", 5), 1);
    EXPECT_EQ(UPNPCP_MessageComplete("a\r\n\r", 4), 0);
}

// A peer that sends one byte every 50 ms for ever: a read ends at its deadline, or at a stop.
TEST(UpnpcpEventing, TrickleEndsAtTheDeadlineOrAtStop)
{
    struct Row {
        const char *pszFirst;  // sent whole before the trickle
        uint32_t dwDeadlineMs;
        uint32_t dwStopAfterMs;  // 0: no stop
        SCODE sc;
    } aRows[] = {
        {"HTTP/1.1 200 OK\r\nSID: uuid:x\r\n", 600, 0, UPNPCP_E_RECEIVE},  // inside its header
        {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", 600, 0, S_OK},   // header whole, body trickles
        {"", 600, 0, UPNPCP_E_RECEIVE},
        {"HTTP/1.1 200 OK\r\nSID: uuid:x\r\n", 60000, 300, UPNPCP_E_INTERRUPTED},  // Stop ends a long wait
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszFirst);
        Ctx c;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        ASSERT_EQ(write(fds[1], r.pszFirst, strlen(r.pszFirst)), (ssize_t)strlen(r.pszFirst));
        std::atomic<bool> bDone{false};
        std::thread t([&] {
            for (int i = 0; !bDone; ++i) {
                // The write fails once the reading end is closed, which also ends the writer
                // before bDone is set.
                if (write(fds[1], "x", 1) != 1)
                    break;
                OSClock_SleepMs(50);
                // The round number stands in for a clock: with 300 the flag is first set in round
                // 6, after seven sleeps or about 350 ms.
                if (r.dwStopAfterMs != 0 && (uint32_t)i * 50 >= r.dwStopAfterMs)
                    c.h->bStop = 1;
            }
        });
        std::vector<char> v(UPNPCP_REPLY_SIZE);
        int iSock = fds[0];
        const uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(UPNPControlPoint_Receive(c.h, &iSock, v.data(), (uint32_t)v.size(), qwStart + r.dwDeadlineMs), r.sc);
        const uint64_t qwTook = OSClock_GetMs() - qwStart;
        // The flag must be set before the join, or the writer could go on and the join would wait
        // for it.
        bDone = true;
        t.join();
        EXPECT_EQ(iSock, -1);
        close(fds[1]);
        const uint32_t dwEnd = r.dwStopAfterMs != 0 ? r.dwStopAfterMs : r.dwDeadlineMs;
        // The 20 ms allow for clock rounding. A deadline of 600 must therefore take from 580 to
        // below 1000 ms, and a stop at 300 from 280 to below 700.
        EXPECT_GE(qwTook + 20, dwEnd);
        EXPECT_LT(qwTook, dwEnd + 400u);
    }
}

TEST(UpnpcpEventing, ListenPortsStayInRange)
{
    // The choice may vary from call to call, so one good port proves little and fifty are drawn.
    // The upper limit needs no check because a uint16_t can't pass 65535.
    for (int i = 0; i < 50; ++i) {
        uint16_t w = 0;
        EXPECT_EQ(UPNPControlPoint_ChooseListenPort(&w), S_OK);
        EXPECT_GE(w, 10241);
        OSClock_SleepMs(1);
    }
    Ctx c;
    // This opens a real listening socket: iListenSock was -1 after the start and now holds a
    // descriptor, with its port kept in wListenPort.
    ASSERT_EQ(UPNPControlPoint_CreateListenSocket(c.h), S_OK);
    EXPECT_GE(c.h->wListenPort, 10241);
    EXPECT_GE(c.h->iListenSock, 0);
}

TEST(UpnpcpDescription, ReadersOverDocuments)
{
    Ctx c;
    // Three nested devices, with the service in the innermost. The inner types begin with urn:x,
    // so they have to be recognised by their type names and not by the full standard text.
    const std::string strDoc =
        "<?xml version=\"1.0\"?><root><device><deviceType>urn:schemas-upnp-org:device:"
        "InternetGatewayDevice:1</deviceType><deviceList><device><deviceType>urn:x:device:"
        "WANDevice:1</deviceType><deviceList><device><deviceType>urn:x:device:WANConnectionDevice:1"
        "</deviceType><serviceList><service><serviceType>urn:x:service:WANIPConnection:1"
        "</serviceType><SCPDURL>/s.xml</SCPDURL><controlURL>http://192.0.2.1:49000/c</controlURL>"
        "<eventSubURL>/e</eventSubURL></service></serviceList></device></deviceList></device>"
        "</deviceList></device></root>";
    c.h->wDescPort = 5000;
    std::string strBuf = strDoc;
    // The reader gets a writable buffer of the full description size, with zeros after the text,
    // while the length passed to it is that of the document alone.
    strBuf.resize(UPNPCP_DESC_SIZE);
    ASSERT_EQ(UPnPXmlParser_IGDDescription(c.h, &strBuf[0], (uint32_t)strDoc.size()), S_OK);
    EXPECT_EQ(c.h->tService.wControlPort, 49000);  // absolute URL brings its port
    EXPECT_EQ(c.h->tService.wEventPort, 5000);
    EXPECT_STREQ(c.h->tService.szEventHost, "192.0.2.1:5000");
    // Without the WAN connection device the search fails.
    std::string strNo = strDoc;
    // Both names have 19 characters, so the document keeps its length and only the device type
    // differs.
    strNo.replace(strNo.find("WANConnectionDevice"), 19, "WANSomethingDevice1");
    strBuf = strNo;
    strBuf.resize(UPNPCP_DESC_SIZE);
    EXPECT_EQ(UPnPXmlParser_IGDDescription(c.h, &strBuf[0], (uint32_t)strNo.size()), UPNPCP_E_UNREADABLE);
    strBuf.assign(UPNPCP_DESC_SIZE, '\0');
    // The tags are crossed, so this is no XML document and gets UPNPCP_E_XML. The case before it
    // was well formed and only lacked the device, hence UPNPCP_E_UNREADABLE.
    strBuf.replace(0, 10, "<a><b></a>");
    EXPECT_EQ(UPnPXmlParser_IGDDescription(c.h, &strBuf[0], 10), UPNPCP_E_XML);
    // Kind 2 is accepted even with a length of 0, while kind 4 is refused as a bad argument.
    EXPECT_EQ(UPnPXmlParser_DeviceDescription(c.h, 2, &strBuf[0], 0), S_OK);
    EXPECT_EQ(UPnPXmlParser_DeviceDescription(c.h, 4, &strBuf[0], 0), UPNPCP_E_INVALID_ARG);
}

}  // namespace
