// The office walk's step group "devices": its devices, settings and what the
// test checks after the program ended (the stand-in's steps are in
// walkthrough_devices.cpp).
#include "walkthrough_support.h"

namespace nxwalk {

WalkGroup DeviceGroup()
{
    WalkGroup g;
    g.strName = "devices";
    return g;
}

}  // namespace nxwalk
