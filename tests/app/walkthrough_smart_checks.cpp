// The office walk's step group "smart": its devices, settings and what the
// test checks after the program ended (the stand-in's steps are in
// walkthrough_smart.cpp).
#include "walkthrough_support.h"

namespace nxwalk {

WalkGroup SmartSetupGroup()
{
    WalkGroup g;
    g.strName = "smart";
    return g;
}

}  // namespace nxwalk
