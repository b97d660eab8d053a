// The office walk's step group "manual": its devices, settings and what the
// test checks after the program ended (the stand-in's steps are in
// walkthrough_manual.cpp).
#include "walkthrough_support.h"

namespace nxwalk {

WalkGroup ManualSetupGroup()
{
    WalkGroup g;
    g.strName = "manual";
    return g;
}

}  // namespace nxwalk
