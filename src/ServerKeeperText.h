// Texts the device keeper builds for and reads from the device's own CGIs:
// the quoted form of a wireless test value, the setparam form of a value,
// the two-character status code of a reply and the wireless regions.
// Ownership: the caller's buffers. Threads: any. Time-outs: none.
#ifndef NX2_SERVERKEEPERTEXT_H
#define NX2_SERVERKEEPERTEXT_H

#include <cstddef>
#include <string>

// Wraps the text in double quotes with a backslash before each '"', '\\',
// '`' and '$'. true when the quoted form and its terminator fit uSize bytes
// (the buffer then holds it); false, the buffer unchanged, when it does not
// fit or the text holds a control character (the test request is made of
// lines, so a line feed in an SSID would start another field).
bool KeeperText_Quote(char *pszText, size_t uSize);

// A value in the form the device's setparam takes: letters, digits, '-',
// '.' and '_' as they are, every other byte as '%' and two lower-case
// hexadecimal digits.
std::string KeeperText_SetparamValue(const char *pszValue);

// The status code of a reply: its characters at positions 1 and 2 ("" when
// the reply is shorter).
std::string KeeperText_StatusCode(const char *pszReply);

// The channel pair of a wlan_ch.cgi reply: the decimal numbers after
// "wlan_beginchannel=" and "wlan_endchannel=" (each left alone when its key
// is absent; a number is read up to 3 digits, so a long run cannot overflow).
void KeeperText_ParseChannels(const char *pszReply, int *piFirst, int *piLast);

// The words of a wireless test result read from position 1 as "%s %s\n%s %s"
// (each at most 63 characters): the third (the authentication found) and the
// fourth (the key index) into the 64-byte outputs. The number of words read.
int KeeperText_ParseWirelessResult(const char *pszReply, char *pszAuth, char *pszIndex);

// A wireless region letter ("U", "C", "E", "S", "F", "A", "I", either case;
// a text of more than one character or an unknown letter counts as "A"):
// the region code 0 to 5 and its first and last channel.
void KeeperText_RegionRange(const char *pszLetter, int *piRegion, int *piFirst, int *piLast);

#endif
