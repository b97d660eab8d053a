// The walkthrough's step group "devices": Access Information of one device, Restore Default on one device, Firmware Upgrade of three devices of one model.
#include "walkthrough_driver.h"

namespace nxwalk {

std::vector<Step> DeviceSteps(CWalker &w)
{
    (void)w;
    return {};
}

}  // namespace nxwalk
