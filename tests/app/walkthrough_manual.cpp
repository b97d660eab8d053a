// The walkthrough's step group "manual": Manual Setup on one device: PPPoE and its test, Ports, DDNS with a custom server, Apply.
#include "walkthrough_driver.h"

namespace nxwalk {

std::vector<Step> ManualSetupSteps(CWalker &w)
{
    (void)w;
    return {};
}

}  // namespace nxwalk
