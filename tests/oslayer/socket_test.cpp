// Socket operations on loopback: each code of the table from a real socket.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "oslayer/OSFault.h"
#include "oslayer/SocketOper.h"

namespace {

sockaddr_in Loopback(uint16_t wPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Gives the local port in host byte order, for accepted and connected sockets too; 0 if
// getsockname fails, since the structure starts zeroed.
uint16_t PortOf(int s)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(s, (sockaddr *)&sa, &len);
    return ntohs(sa.sin_port);
}

// A listening loopback socket on a free port.
int Listener(int bNonBlocking)
{
    // Only EXPECT is used here: ASSERT returns without a value, which does not compile in a
    // function returning int.
    int s = -1;
    uint32_t dwErr = 0;
    EXPECT_EQ(SocketOper_Create(&s, 0, bNonBlocking, 1, 0, 0, &dwErr), 0u);
    sockaddr_in sa = Loopback(0);
    EXPECT_EQ(bind(s, (sockaddr *)&sa, sizeof(sa)), 0);
    // With room in this queue, a client's connect completes before anyone calls accept, which lets
    // one thread play both ends.
    EXPECT_EQ(listen(s, 4), 0);
    return s;
}

// A connected pair: client (non-blocking) and the accepted server end.
void Pair(int *pClient, int *pServer)
{
    // A blocking listener, so the accept below waits for the connection instead of reporting that
    // it would block.
    int l = Listener(0);
    uint32_t dwErr = 0;
    ASSERT_EQ(SocketOper_Create(pClient, 0, 0, 0, 0, 0, &dwErr), 0u);
    sockaddr_in sa = Loopback(PortOf(l));
    ASSERT_EQ(SocketOper_Connect(*pClient, (sockaddr *)&sa, sizeof(sa), &dwErr), 0u);
    sockaddr_in peer{};
    ASSERT_EQ(SocketOper_Accept(l, pServer, &peer, &dwErr), 0u);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // Switched to non-blocking only now, so the connect above could simply wait until it was
    // established.
    SocketOper_SetOptions(*pClient, 1, 0, 0);
    // The accepted connection has its own socket and lives on without the listener.
    close(l);
}

// Waits at most 5 seconds. poll also reports errors and hang-ups that were not asked for, so true
// can mean a failed connection as well as a ready one; the call that follows has to tell which.
bool WaitFor(int s, short nEvents)
{
    pollfd p{s, nEvents, 0};
    return poll(&p, 1, 5000) == 1;
}

}  // namespace

TEST(SocketOper, CreateAppliesOptionsAndHonoursFaults)
{
    int s = -1;
    // Preset so that the 0 below proves a successful create clears the error.
    uint32_t dwErr = 99;
    ASSERT_EQ(SocketOper_Create(&s, 0, 1, 1, 1, 0, &dwErr), 0u);
    EXPECT_EQ(dwErr, 0u);
    // Close-on-exec is a descriptor flag, read with F_GETFD, while O_NONBLOCK is a status flag
    // read with F_GETFL.
    EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    int iOn = 0;
    socklen_t len = sizeof(iOn);
    getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &iOn, &len);
    EXPECT_EQ(iOn, 1);
    linger tLinger{};
    len = sizeof(tLinger);
    getsockopt(s, SOL_SOCKET, SO_LINGER, &tLinger, &len);
    EXPECT_EQ(tLinger.l_onoff, 1);
    // Linger on with a time of 0 makes close drop the connection with a reset instead of the
    // normal shutdown.
    EXPECT_EQ(tLinger.l_linger, 0);
    close(s);

    int iType = 0;
    ASSERT_EQ(SocketOper_Create(&s, 1, 0, 0, 0, 1, &dwErr), 0u);
    len = sizeof(iType);
    getsockopt(s, SOL_SOCKET, SO_TYPE, &iType, &len);
    EXPECT_EQ(iType, SOCK_DGRAM);
    // The counterpart of the first socket: without the non-blocking argument the flag must stay
    // off.
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    close(s);

    OSFault_Arm(OSFAULT_SOCKET, 1);
    EXPECT_EQ(SocketOper_Create(&s, 0, 0, 0, 0, 0, &dwErr), 0x80070074u);
    // s still held the number of the socket closed above. It must become -1, or a caller could
    // later close a descriptor that has been given to something else.
    EXPECT_EQ(s, -1);
    EXPECT_NE(dwErr, 0u);
    OSFault_DisarmAll();
}

TEST(SocketOper, RecvNothingThenPeerClosed)
{
    int c = -1, srv = -1;
    ASSERT_NO_FATAL_FAILURE(Pair(&c, &srv));
    uint8_t aby[16];
    uint32_t dwRead = 7, dwErr = 7;
    // No data yet on a non-blocking socket is success with 0 bytes and error 0, not a failure.
    EXPECT_EQ(SocketOper_Recv(c, aby, sizeof(aby), &dwRead, &dwErr), 0u);
    EXPECT_EQ(dwRead, 0u);
    EXPECT_EQ(dwErr, 0u);

    uint32_t dwWritten = 0;
    ASSERT_EQ(SocketOper_Send(srv, (const uint8_t *)"abc", 3, &dwWritten, &dwErr), 0u);
    EXPECT_EQ(dwWritten, 3u);
    ASSERT_TRUE(WaitFor(c, POLLIN));
    EXPECT_EQ(SocketOper_Recv(c, aby, sizeof(aby), &dwRead, &dwErr), 0u);
    EXPECT_EQ(dwRead, 3u);
    EXPECT_EQ(std::memcmp(aby, "abc", 3), 0);

    close(srv);
    // The end of the stream also counts as readable, so POLLIN fires without any data.
    ASSERT_TRUE(WaitFor(c, POLLIN));
    // The byte count is 0 as in the first call; only the return code tells a closed peer from an
    // idle one.
    EXPECT_EQ(SocketOper_Recv(c, aby, sizeof(aby), &dwRead, &dwErr), 0x80070071u);
    EXPECT_EQ(dwRead, 0u);
    close(c);
}

TEST(SocketOper, SendToResetPeerFailsWithoutSignal)
{
    int c = -1, srv = -1;
    ASSERT_NO_FATAL_FAILURE(Pair(&c, &srv));
    // Turns linger on for the server end.
    SocketOper_SetOptions(srv, 0, 0, 1);
    close(srv);  // linger 0: the peer resets
    // The reset must have arrived before the first send, which could otherwise still succeed.
    ASSERT_TRUE(WaitFor(c, POLLIN));
    // SIGPIPE keeps its default action here: without MSG_NOSIGNAL the test dies.
    // The first send reports the reset; the ones after it hit EPIPE, which signals.
    uint32_t dwWritten = 0, dwErr = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SocketOper_Send(c, (const uint8_t *)"x", 1, &dwWritten, &dwErr), 0x80070072u);
        EXPECT_TRUE(dwErr == ECONNRESET || dwErr == EPIPE) << dwErr;
        EXPECT_EQ(dwWritten, 0u);
    }
    // The loop accepts either error, so this check makes sure that the EPIPE case was really
    // reached.
    EXPECT_EQ(dwErr, (uint32_t)EPIPE);
    close(c);
}

TEST(SocketOper, ConnectToClosedPortIsRefusedLater)
{
    // Kept open during the connect, so no other program can take the port and start listening on
    // it.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    ASSERT_EQ(bind(probe, (sockaddr *)&sa, sizeof(sa)), 0);
    uint16_t wPort = PortOf(probe);  // bound, never listening: refuses
    int s = -1;
    uint32_t dwErr = 0;
    ASSERT_EQ(SocketOper_Create(&s, 0, 1, 0, 0, 0, &dwErr), 0u);
    sa = Loopback(wPort);
    // On a non-blocking socket a connect that is still under way counts as success; the outcome is
    // fetched later with SocketOper_GetConnectResult.
    EXPECT_EQ(SocketOper_Connect(s, (sockaddr *)&sa, sizeof(sa), &dwErr), 0u);
    // A refused connect also wakes the poll, so this means the attempt has ended, not that it
    // succeeded.
    ASSERT_TRUE(WaitFor(s, POLLOUT));
    dwErr = 5;
    EXPECT_EQ(SocketOper_GetConnectResult(s, &dwErr), 0x8007007bu);
    // The refusal is told by the return code alone; the error output goes from 5 to 0.
    EXPECT_EQ(dwErr, 0u);
    close(s);
    close(probe);

    // A connect that fails at once: a stream socket given an address family it is not.
    ASSERT_EQ(SocketOper_Create(&s, 0, 1, 0, 0, 1, &dwErr), 0u);
    sa = Loopback(wPort);
    // The address is the one used above, so it is the socket, created with a different last
    // argument, that makes connect itself fail.
    EXPECT_EQ(SocketOper_Connect(s, (sockaddr *)&sa, sizeof(sa), &dwErr), 0x80070076u);
    EXPECT_NE(dwErr, 0u);
    close(s);
}

TEST(SocketOper, ConnectResultOfAnAcceptedConnectionIsZero)
{
    int l = Listener(0);
    int s = -1;
    uint32_t dwErr = 0;
    ASSERT_EQ(SocketOper_Create(&s, 0, 1, 0, 0, 0, &dwErr), 0u);
    sockaddr_in sa = Loopback(PortOf(l));
    ASSERT_EQ(SocketOper_ConnectTo(s, (sockaddr *)&sa, sizeof(sa), &dwErr), 0u);
    // No accept is called in this test: the kernel finishes the handshake and queues the
    // connection on the listener.
    ASSERT_TRUE(WaitFor(s, POLLOUT));
    EXPECT_EQ(SocketOper_GetConnectResult(s, &dwErr), 0u);
    close(s);
    close(l);
}

TEST(SocketOper, AcceptWouldBlockStoresMinusOne)
{
    int l = Listener(1);
    int sNew = 42;
    uint32_t dwErr = 1234;
    sockaddr_in peer{};
    // Nobody has connected, so the non-blocking listener has nothing to give. This code has its
    // top bit clear, and the error output keeps its 1234, unlike the real failure below.
    EXPECT_EQ(SocketOper_Accept(l, &sNew, &peer, &dwErr), 0x70071u);
    EXPECT_EQ(sNew, -1);
    EXPECT_EQ(dwErr, 1234u);
    EXPECT_EQ(SocketOper_Accept(-1, &sNew, &peer, &dwErr), 0x80070078u);
    EXPECT_EQ(dwErr, (uint32_t)EBADF);
    close(l);
}

TEST(SocketOper, ReuseAddressRebindsAPortInTimeWait)
{
    // Listener turns reuse-address on and the accepted socket inherits it. Linux needs it on the
    // old socket as well as the new one for the second bind below to succeed.
    int l = Listener(0);
    uint16_t wPort = PortOf(l);
    int c = -1, srv = -1;
    uint32_t dwErr = 0;
    ASSERT_EQ(SocketOper_Create(&c, 0, 0, 0, 0, 0, &dwErr), 0u);
    sockaddr_in sa = Loopback(wPort);
    ASSERT_EQ(SocketOper_Connect(c, (sockaddr *)&sa, sizeof(sa), &dwErr), 0u);
    sockaddr_in peer{};
    ASSERT_EQ(SocketOper_Accept(l, &srv, &peer, &dwErr), 0u);
    close(l);
    close(srv);  // server side closes first: its port waits in TIME_WAIT
    uint8_t aby[4];
    uint32_t dwRead = 0;
    // The blocking receive waits for the server's end of stream, so the client surely closes
    // second. The side that closes first is the one left in TIME_WAIT, and here that must be the
    // service port.
    EXPECT_EQ(SocketOper_Recv(c, aby, sizeof(aby), &dwRead, &dwErr), 0x80070071u);
    close(c);

    int sPlain = -1, sReuse = -1;
    ASSERT_EQ(SocketOper_Create(&sPlain, 0, 0, 0, 0, 0, &dwErr), 0u);
    // Shows that the port is really still held; without this, the successful bind below would
    // prove nothing.
    EXPECT_NE(bind(sPlain, (sockaddr *)&sa, sizeof(sa)), 0);
    ASSERT_EQ(SocketOper_Create(&sReuse, 0, 0, 1, 0, 0, &dwErr), 0u);
    EXPECT_EQ(bind(sReuse, (sockaddr *)&sa, sizeof(sa)), 0) << std::strerror(errno);
    close(sPlain);
    close(sReuse);
}

TEST(SocketOper, RecvFromConnectRepliesFromTheServicePort)
{
    int svc = -1, cli = -1;
    uint32_t dwErr = 0;
    ASSERT_EQ(SocketOper_Create(&svc, 1, 1, 1, 0, 0, &dwErr), 0u);
    sockaddr_in sa = Loopback(0);
    ASSERT_EQ(bind(svc, (sockaddr *)&sa, sizeof(sa)), 0);
    uint16_t wSvcPort = PortOf(svc);
    ASSERT_EQ(SocketOper_Create(&cli, 1, 0, 0, 0, 0, &dwErr), 0u);
    // bind does not write the chosen port back into sa, so it still asks for port 0 and the client
    // gets a port of its own.
    ASSERT_EQ(bind(cli, (sockaddr *)&sa, sizeof(sa)), 0);

    int sNew = 5;
    sockaddr_in from{};
    uint8_t aby[32];
    // Holds the room in the buffer going in and the length of the datagram coming out.
    uint32_t dwLen = sizeof(aby);
    // With no datagram waiting no reply socket is made, and sNew goes from 5 to -1.
    EXPECT_EQ(SocketOper_RecvFromConnect(svc, &sNew, &from, aby, &dwLen, &dwErr), 0x70071u);
    EXPECT_EQ(sNew, -1);

    sockaddr_in to = Loopback(wSvcPort);
    ASSERT_EQ(SocketOper_SendTo(cli, (sockaddr *)&to, sizeof(to), (const uint8_t *)"ping", 4, &dwErr), 0u);
    ASSERT_TRUE(WaitFor(svc, POLLIN));
    ASSERT_EQ(SocketOper_RecvFromConnect(svc, &sNew, &from, aby, &dwLen, &dwErr), 0u);
    ASSERT_GE(sNew, 0);
    EXPECT_EQ(dwLen, 4u);
    EXPECT_EQ(std::memcmp(aby, "ping", 4), 0);
    EXPECT_EQ(ntohs(from.sin_port), PortOf(cli));
    // The new socket shares the service port, so the peer sees replies coming from the address it
    // wrote to.
    EXPECT_EQ(PortOf(sNew), wSvcPort);

    uint32_t dwWritten = 0;
    // Sent without a destination, which works because the new socket is already connected to the
    // sender.
    ASSERT_EQ(SocketOper_Send(sNew, (const uint8_t *)"pong", 4, &dwWritten, &dwErr), 0u);
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    char buf[8] = {};
    ASSERT_TRUE(WaitFor(cli, POLLIN));
    ASSERT_EQ(recvfrom(cli, buf, sizeof(buf), 0, (sockaddr *)&src, &len), 4);
    EXPECT_STREQ(buf, "pong");
    EXPECT_EQ(ntohs(src.sin_port), wSvcPort);

    // The peer's next datagram goes to its own socket, not the shared one.
    ASSERT_EQ(SocketOper_SendTo(cli, (sockaddr *)&to, sizeof(to), (const uint8_t *)"more", 4, &dwErr), 0u);
    // Two sockets now share the port; the kernel prefers the one connected to this sender over the
    // unconnected one.
    ASSERT_TRUE(WaitFor(sNew, POLLIN));
    uint32_t dwRead = 0;
    EXPECT_EQ(SocketOper_Recv(sNew, aby, sizeof(aby), &dwRead, &dwErr), 0u);
    EXPECT_EQ(dwRead, 4u);
    close(sNew);
    close(svc);
    close(cli);
}

TEST(SocketOper, RecvFromConnectFailuresLeaveNoSocket)
{
    // A shared socket without reuse-address: the reply socket cannot share its port.
    int svc = -1, cli = -1;
    uint32_t dwErr = 0;
    ASSERT_EQ(SocketOper_Create(&svc, 1, 1, 0, 0, 0, &dwErr), 0u);
    sockaddr_in sa = Loopback(0);
    ASSERT_EQ(bind(svc, (sockaddr *)&sa, sizeof(sa)), 0);
    ASSERT_EQ(SocketOper_Create(&cli, 1, 0, 0, 0, 0, &dwErr), 0u);
    sockaddr_in to = Loopback(PortOf(svc));
    int sNew = 5;
    sockaddr_in from{};
    uint8_t aby[32];

    // The first row lets the socket be created, so sharing the port is what fails; the second
    // stops the creation itself. The codes tell the two apart.
    struct {
        bool bFaultSocket;
        SCODE sc;
    } cases[] = {{false, 0x8007007au}, {true, 0x80070074u}};
    for (auto &tc : cases) {
        // Each round needs a new datagram, because the call takes it from the queue even when it
        // fails afterwards.
        ASSERT_EQ(SocketOper_SendTo(cli, (sockaddr *)&to, sizeof(to), (const uint8_t *)"abc", 3, &dwErr), 0u);
        ASSERT_TRUE(WaitFor(svc, POLLIN));
        if (tc.bFaultSocket)
            OSFault_Arm(OSFAULT_SOCKET, 1);
        // Set again in each round, since the call overwrites it with the received length, 3.
        uint32_t dwLen = sizeof(aby);
        EXPECT_EQ(SocketOper_RecvFromConnect(svc, &sNew, &from, aby, &dwLen, &dwErr), tc.sc);
        OSFault_DisarmAll();
        EXPECT_EQ(sNew, -1);
        EXPECT_NE(dwErr, 0u);
        EXPECT_EQ(dwLen, 3u);  // the datagram itself was taken
    }
    close(svc);
    close(cli);
}

TEST(SocketOper, IsValidIPText)
{
    // Besides well-formed addresses, the rows hold texts made only of allowed characters but in a
    // wrong shape, such as too few or too many parts, empty parts, and dots mixed with colons.
    struct {
        const char *psz;
        int bValid;
    } cases[] = {
        {"192.168.0.1", 1},
        {"fe80::1", 1},
        {"FE80::ABCD:1", 1},
        {"2001:db8:0:0:0:0:0:1", 1},
        {"1.2.3", 0},
        {"192.168.0.a", 0},
        {"fe80::1.2", 0},
        {"1234:5678:9abc:def0:1234:5678:9abc:def01", 0},  // 40 characters
        {".......", 0},
        {"1.2.3.4.5", 0},
        {"256.1.1.1", 0},
        {"1..2.3.4", 0},
        {":::::::", 0},
        {"fe80:::1", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (auto &tc : cases)
        EXPECT_EQ(SocketOper_IsValidIPText(tc.psz), tc.bValid) << (tc.psz ? tc.psz : "(null)");
}

// The connect with a time-out: connected, refused, and still pending when the
// time ran out (a listener whose accept queue is full drops further SYNs).
TEST(SocketOper, ConnectTimedEndsConnectedRefusedOrPending)
{
    uint32_t dwErr = 0;
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    ASSERT_EQ(bind(l, (sockaddr *)&sa, sizeof(sa)), 0);
    // On Linux a backlog of 0 still leaves room for one connection, so the first connect succeeds
    // and the queue is soon full.
    ASSERT_EQ(listen(l, 0), 0);
    sa = Loopback(PortOf(l));
    // Keeps every socket open until the checks are done, with the last one tried at the back.
    std::vector<int> vSocks;
    SCODE sc = S_OK;
    // The first connects fill the queue; one of the next ones is left waiting.
    for (int i = 0; i < 8 && sc == S_OK; ++i) {
        int s = -1;
        ASSERT_EQ(SocketOper_Create(&s, 0, 1, 0, 0, 0, &dwErr), 0u);
        vSocks.push_back(s);
        // The first connect must succeed and gets plenty of time; the later ones get 300 ms, as
        // one of them is expected to run out.
        sc = SocketOper_ConnectTimed(s, (sockaddr *)&sa, sizeof(sa), i == 0 ? 5000 : 300, &dwErr);
        if (i == 0) {
            EXPECT_EQ(sc, S_OK);
        }
    }
    EXPECT_EQ(sc, SOCKOPER_S_WOULDBLOCK);
    // The loop stopped at the first connect that did not finish, so the last socket is the pending
    // one. Running out of time did not abandon the attempt: a wait of 0 still finds it under way.
    EXPECT_EQ(SocketOper_WaitConnect(vSocks.back(), 0, &dwErr), SOCKOPER_S_WOULDBLOCK);
    for (int s : vSocks)
        close(s);
    close(l);

    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sa = Loopback(0);
    ASSERT_EQ(bind(probe, (sockaddr *)&sa, sizeof(sa)), 0);
    sa = Loopback(PortOf(probe));  // bound, never listening: refuses
    int s = -1;
    ASSERT_EQ(SocketOper_Create(&s, 0, 1, 0, 0, 0, &dwErr), 0u);
    // A refusal ends the wait with its own code, distinct from the time running out.
    EXPECT_EQ(SocketOper_ConnectTimed(s, (sockaddr *)&sa, sizeof(sa), 5000, &dwErr), SOCKOPER_E_REFUSED);
    close(s);
    close(probe);
}
