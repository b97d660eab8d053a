// The lab itself: hosts on a segment talk, addresses outside the lab ranges
// are refused, and nothing it made outlives it.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LabTest.h"

namespace {

// Returns the bound descriptor, or -1 after closing it when the bind fails. The socket keeps the
// host it was made in: the test creates it between Enter and Leave and goes on using it after
// Leave.
int UdpSocketBound(const char *pszAddr, uint16_t wPort)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    inet_pton(AF_INET, pszAddr, &sa.sin_addr);
    if (bind(s, (sockaddr *)&sa, sizeof(sa)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

TEST(Lab, AddressRanges)
{
    struct {
        const char *psz;
        bool bLab;
    } cases[] = {
        {"192.0.2.1", true},      {"198.51.100.7/24", true}, {"203.0.113.255", true},
        {"169.254.3.4/16", true}, {"192.168.0.1", false},    {"10.0.0.1", false},
        {"127.0.0.1", false},     {"192.0.3.1", false},      {"bogus", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(nxlab::Lab::IsLabAddress(c.psz), c.bLab) << c.psz;
}

TEST(Lab, HostsOnASegmentExchangeDatagrams)
{
    NX_REQUIRE_LAB();
    nxlab::Lab lab;
    nxlab::Host &lan = lab.AddSegment("lan");
    nxlab::Host &a = lab.AddHost("a");
    nxlab::Host &b = lab.AddHost("b");
    EXPECT_EQ(lab.Connect(a, lan, "192.0.2.1/24"), "eth0");
    lab.Connect(b, lan, "192.0.2.2/24");
    lab.AddAddress(b, "eth0", "169.254.10.20/16");
    // The refusal is an exception, so a stray address cannot pass unnoticed as an ignored return
    // value.
    EXPECT_THROW(lab.AddAddress(b, "eth0", "10.1.2.3/8"), std::runtime_error);

    lab.Enter(b);
    int sb = UdpSocketBound("169.254.10.20", 4000);
    lab.Leave();
    ASSERT_GE(sb, 0);
    lab.Enter(a);
    lab.AddAddress(a, "eth0", "169.254.10.21/16");
    // Port 0 lets the kernel pick the sender's port; only the receiver needs a known one.
    int sa = UdpSocketBound("169.254.10.21", 0);
    lab.Leave();
    ASSERT_GE(sa, 0);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    inet_pton(AF_INET, "169.254.10.20", &to.sin_addr);
    ASSERT_EQ(sendto(sa, "hi", 2, 0, (sockaddr *)&to, sizeof(to)), 2);
    char buf[8] = {};
    timeval tv{2, 0};
    // Without the two-second limit, a lost datagram would hang the test instead of failing it.
    setsockopt(sb, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    EXPECT_EQ(recv(sb, buf, sizeof(buf), 0), 2);
    EXPECT_STREQ(buf, "hi");
    close(sa);
    close(sb);
}

TEST(Lab, NothingOutlivesTheLab)
{
    NX_REQUIRE_LAB();
    // Declared outside the block because the Host goes away with the lab.
    pid_t holder, spawned;
    {
        nxlab::Lab lab;
        nxlab::Host &h = lab.AddHost("h");
        holder = h.pidHolder;
        spawned = lab.Spawn(h, {"sleep", "30"}, "/dev/null");
        // Signal 0 delivers nothing and only checks that the process exists.
        EXPECT_EQ(kill(holder, 0), 0);
        EXPECT_EQ(kill(spawned, 0), 0);
    }
    // An unreaped zombie still answers signal 0, so this passes only once both processes are
    // killed and waited for.
    EXPECT_NE(kill(holder, 0), 0);
    EXPECT_NE(kill(spawned, 0), 0);
}
