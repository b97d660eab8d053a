// What the smart step group's stand-in types and its checks expect: one
// device and the values given to it.
#ifndef TESTS_APP_WALKTHROUGH_SMART_H
#define TESTS_APP_WALKTHROUGH_SMART_H

namespace nxwalk {
namespace smart {

const unsigned kCam = 12;  // index into OfficeLab::Cams(): a wireless WD8137
const char *const kCamIp = "192.0.2.33";
const char *const kHostName = "office-cam";
const char *const kRootPassword = "Root-pw7";
const char *const kDdnsHost = "officecam";  // under the maker's domain
const char *const kDdnsEmail = "owner@office.example";
const char *const kDdnsKey = "k3y-office";
const char *const kApSsid = "office-ap";     // WPA2 with AES
const char *const kApKey = "officeKey2024";  // letters and digits only

}  // namespace smart
}  // namespace nxwalk

#endif
