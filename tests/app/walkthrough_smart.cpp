// The walkthrough's step group "smart": Smart Setup on one device: System, the network step, DDNS with Kestro8 registration, the wireless survey and test, Apply; the access information of the restarted device.
#include "walkthrough_driver.h"

namespace nxwalk {

std::vector<Step> SmartSetupSteps(CWalker &w)
{
    (void)w;
    return {};
}

}  // namespace nxwalk
