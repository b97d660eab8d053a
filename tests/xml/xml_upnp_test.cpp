// The documents a Debian miniupnpd served in a lab run (tests/xml/upnp,
// captured by xml_upnp_lab_test with NX_XML_CAPTURE_TO), read as the UPnP
// control point reads them.
#include "TestSupport.h"
#include "XmlUpnpChecks.h"

namespace {

TEST(XmlUpnp, CapturedMiniupnpdDocuments)
{
    nxxml::CheckCaptures(nxtest::SourcePath("tests/xml/upnp/"));
}

}  // namespace
