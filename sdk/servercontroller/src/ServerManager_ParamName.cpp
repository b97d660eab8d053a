// The parameter-name classifier: a current device's CGI name to an older
// device's parameter ID and instance.
#include <cstring>

#include "ServerManagerPriv.h"

namespace {

// Longest name accepted, without the terminating zero; the copy buffer is one byte larger to hold
// it.
#define SM_NAME_MAX 256u
// The lookups read no further than the fifth word, so ten slots leave room; in a name with more
// words, the text after the tenth is cut off and ignored.
#define SM_WORDS 10

// The words are pointers into szCopy, or to an empty literal for slots the name does not fill. A
// copied Words would still point into the original's buffer, so it is handed around by reference.
struct Words {
    char szCopy[SM_NAME_MAX + 1];
    const char *w[SM_WORDS];
};

// Cuts a lower-case copy in place at each underscore, so the caller's text stays as it was.
// "Videoin_c0_s1_bitrate" becomes "videoin", "c0", "s1", "bitrate". Two underscores in a row give
// an empty word between them. The copy has no bound of its own: the name must already be known to
// fit SM_NAME_MAX.
void Split(const char *pszName, Words &t)
{
    std::strcpy(t.szCopy, pszName);
    ServerManager_StrToLower(t.szCopy);
    // Slots beyond the end of the name must read as empty text, because the classifiers compare
    // later words without asking how many there are.
    for (int i = 0; i < SM_WORDS; ++i)
        t.w[i] = "";
    char *p = t.szCopy;
    for (int i = 0; i < SM_WORDS; ++i) {
        t.w[i] = p;
        char *pUnder = std::strchr(p, '_');
        if (pUnder == nullptr)
            break;
        *pUnder = '\0';
        p = pUnder + 1;
        if (i == SM_WORDS - 1)
            break;
    }
}

// The index in a word such as "c2" or "i12": the first character is skipped whatever it is, then
// digits are read up to the first other character. "i12" gives 12, while "c" and an empty word
// give 0, so a missing index cannot be told from index 0.
int32_t Number(const char *pszWord)
{
    // Without this test the scan would start behind the terminating zero.
    if (pszWord[0] == '\0')
        return 0;
    int32_t n = 0;
    for (const char *p = pszWord + 1; *p >= '0' && *p <= '9'; ++p) {
        // Stops growing at nine digits, so the largest result is 999999999 and the sum cannot
        // overflow; further digits are passed over.
        if (n < 100000000)
            n = n * 10 + (*p - '0');
    }
    return n;
}

// Whole-word comparison. The words have been lowered, so a key with a capital letter would never
// match.
bool Is(const char *pszWord, const char *pszKey)
{
    return std::strcmp(pszWord, pszKey) == 0;
}

// One row of a lookup table: a lower-case word and the parameter ID it stands for.
struct Entry {
    const char *pszKey;
    int32_t iId;
};

// The ID of the first entry whose key equals the word, or -1.
template <size_t N> int32_t Find(const char *pszWord, const Entry (&a)[N])
{
    for (const Entry &e : a) {
        if (Is(pszWord, e.pszKey))
            return e.iId;
    }
    return -1;
}

// g is the device generation; generations 3 and 4 use other IDs than the rest for "ntp" and
// "updateinterval". Words after the matched one are not looked at.
int32_t System(const Words &t, int32_t g)
{
    static const Entry k[] = {{"hostname", 1},     {"reset", 0},         {"date", 3},
                              {"time", 4},         {"timezoneindex", 5}, {"ledoff", 12},
                              {"demoenabled", 13}, {"enableir", 16},     {"viewmode", 20}};
    int32_t id = Find(t.w[1], k);
    // 0 is a real ID here, that of "reset", so a miss has to be told by the sign and not by zero.
    if (id >= 0)
        return id;
    if (Is(t.w[1], "ntp"))
        return (g == 3 || g == 4) ? 75 : 17;
    if (Is(t.w[1], "updateinterval"))
        return (g == 3 || g == 4) ? 72 : 18;
    if (Is(t.w[1], "info")) {
        static const Entry kInfo[] = {{"modelname", 21},      {"serialnumber", 2},
                                      {"firmwareversion", 6}, {"supportscriptversion", 10},
                                      {"scriptversion", 11},  {"webpageversion", 19}};
        id = Find(t.w[2], kInfo);
        if (id >= 0)
            return id;
        // The one name under "info" that takes two words, so it cannot sit in the table:
        // "system_info_language_default" gives 7.
        if (Is(t.w[2], "language") && Is(t.w[3], "default"))
            return 7;
    }
    return -1;
}

// "security_user_i3_name" sets the instance to 3 and gives 453, or 14 on generations 3 and 4. The
// instance is written before the last word is checked, so it can change even when the name turns
// out unknown.
int32_t Security(const Words &t, int32_t g, int32_t *piInstance)
{
    if (Is(t.w[1], "usercount"))
        return 451;
    if (Is(t.w[1], "user")) {
        *piInstance = Number(t.w[2]);
        bool bOld = g == 3 || g == 4;
        if (Is(t.w[3], "name"))
            return bOld ? 14 : 453;
        if (Is(t.w[3], "pass"))
            return bOld ? 15 : 454;
    }
    return -1;
}

// The index in the second word picks between two blocks of IDs instead of being returned as an
// instance. Index 0 uses the table's IDs and any other index the block that follows.
int32_t Server(const Words &t)
{
    bool bFirst = Number(t.w[1]) == 0;
    if (Is(t.w[2], "email")) {
        // The sender address has the same ID for both servers, so it is kept out of the table that
        // gets shifted.
        if (Is(t.w[3], "senderemail"))
            return 55;
        static const Entry k[] = {{"address", 47}, {"recipientemail", 48}, {"username", 49}, {"passwd", 50}};
        int32_t id = Find(t.w[3], k);
        // Four table entries, so the second block starts four higher: "server_i0_email_address" is
        // 47 and "server_i1_email_address" is 51. A miss is returned before the shift, since -1 +
        // 4 would pass for ID 3.
        return id < 0 ? -1 : (bFirst ? id : id + 4);
    }
    if (Is(t.w[2], "ftp")) {
        static const Entry k[] = {{"address", 57}, {"port", 58},     {"username", 59},
                                  {"passwd", 60},  {"location", 61}, {"passive", 62}};
        int32_t id = Find(t.w[3], k);
        // The same scheme with six entries: address is 57 for the first server and 63 for the
        // second.
        return id < 0 ? -1 : (bFirst ? id : id + 6);
    }
    return -1;
}

// Names of one word after "network" are looked up first; the grouped ones, such as "http_port",
// follow and need their further words to match.
int32_t Network(const Words &t)
{
    static const Entry k[] = {{"resetip", 41},    {"ipaddress", 42},  {"subnet", 43},          {"router", 44},
                              {"dns1", 45},       {"dns2", 46},       {"bandwidthlimit", 70},  {"controlport", 71},
                              {"ntpenabled", 72}, {"pppenabled", 73}, {"ethernetaddress", 74}, {"audioport", 77},
                              {"videoport", 78},  {"type", 79},       {"publicip", 84}};
    int32_t id = Find(t.w[1], k);
    if (id >= 0)
        return id;
    if (Is(t.w[1], "ftp") && Is(t.w[2], "port"))
        return 56;
    if (Is(t.w[1], "http") && Is(t.w[2], "port"))
        return 69;
    if (Is(t.w[1], "pppoe")) {
        static const Entry kP[] = {{"user", 80}, {"pass", 81}, {"status", 85}};
        return Find(t.w[2], kP);
    }
    // The ports under "rtp" share their IDs with the plain "network_videoport" and
    // "network_audioport".
    if (Is(t.w[1], "rtp")) {
        static const Entry kR[] = {{"videoport", 78}, {"audioport", 77}};
        return Find(t.w[2], kR);
    }
    if (Is(t.w[1], "rtsp")) {
        if (Is(t.w[2], "port"))
            return 82;
        // Accepted with or without a word in between: "network_rtsp_accessname" and
        // "network_rtsp_s0_accessname" both give 83.
        if (Is(t.w[2], "accessname") || Is(t.w[3], "accessname"))
            return 83;
        // Multicast settings are known for stream "s0" alone; "network_rtsp_s0_multicast_ttl"
        // gives 693, and the same name with "s1" is unknown.
        if (Is(t.w[2], "s0") && Is(t.w[3], "multicast")) {
            static const Entry kM[] = {
                {"videoport", 691}, {"audioport", 692}, {"ipaddress", 690}, {"ttl", 693}, {"alwaysmulticast", 694}};
            return Find(t.w[4], kM);
        }
    }
    return -1;
}

int32_t Wireless(const Words &t)
{
    static const Entry k[] = {{"ssid", 151},      {"wlmode", 152},   {"channel", 153},      {"txrate", 154},
                              {"encrypt", 156},   {"authmode", 157}, {"keylength", 158},    {"keyformat", 159},
                              {"keyselect", 160}, {"key1", 161},     {"key2", 162},         {"key3", 163},
                              {"key4", 164},      {"domain", 165},   {"presharedkey", 166}, {"algorithm", 167}};
    return Find(t.w[1], k);
}

// The "qrln" group comes first and returns even on a miss. Otherwise "ddns_qrln_hostname" would
// reach the general table, whose second comparison would turn it into 193 instead of 222.
int32_t Ddns(const Words &t)
{
    if (Is(t.w[1], "qrln")) {
        static const Entry k[] = {{"email", 220},
                                  {"key", 221},
                                  {"hostname", 222},
                                  {"servername", 223},
                                  {"domainname", 224},
                                  {"customserver", 225},
                                  {"registerstatus", 226},
                                  {"requestkeystatus", 227},
                                  {"temphostnameonly", 228},
                                  {"tempservername", 229},
                                  {"tempdomainname", 230},
                                  {"tempcustomserver", 231}};
        return Find(t.w[2], k);
    }
    static const Entry kEither[] = {
        {"hostname", 193}, {"usernameemail", 194}, {"passwordkey", 195}, {"customenable", 197}, {"servername", 198}};
    // The key may follow "ddns" directly or after one more word, so "ddns_hostname" and
    // "ddns_c0_hostname" both give 193. Table order decides if both words are keys.
    for (const Entry &e : kEither) {
        if (Is(t.w[1], e.pszKey) || Is(t.w[2], e.pszKey))
            return e.iId;
    }
    if (Is(t.w[1], "enable"))
        return 191;
    if (Is(t.w[1], "provider"))
        return 192;
    return -1;
}

// Names without a channel are tried first and leave the instance alone. For the others the second
// word is the channel, which becomes the instance even if no later word matches.
int32_t Videoin(const Words &t, int32_t g, int32_t *piInstance)
{
    static const Entry kFree[] = {{"whitebalance", 105},  {"defaultsize", 106},  {"defaultvideo", 108},
                                  {"isopen", 109},        {"maptocom", 110},     {"maptoid", 111},
                                  {"modulation", 112},    {"udpslowstart", 125}, {"videomode", 127},
                                  {"defaultsource", 128}, {"videoenable", 129},  {"imageoverlay", 131}};
    int32_t id = Find(t.w[1], kFree);
    if (id >= 0)
        return id;
    *piInstance = Number(t.w[1]);
    static const Entry kCh[] = {
        {"text", 101}, {"color", 102}, {"imprinttimestamp", 107}, {"flip", 120}, {"mirror", 121}};
    id = Find(t.w[2], kCh);
    if (id >= 0)
        return id;
    static const Entry kStream[] = {{"quant", 103},    {"ratecontrolmode", 104}, {"bitrate", 118},
                                    {"maxframe", 119}, {"resolution", 122},      {"codectype", 123}};
    // Stream settings may have a stream word before them: "videoin_c1_bitrate" and
    // "videoin_c1_s0_bitrate" both give 118 with instance 1. The stream number itself is not
    // passed on.
    for (const Entry &e : kStream) {
        // Generation 4 keeps the resolution under 106, the ID that "defaultsize" has.
        if (Is(t.w[2], e.pszKey) || Is(t.w[3], e.pszKey))
            return (e.iId == 122 && g == 4) ? 106 : e.iId;
    }
    // This key can also stand one word deeper, as in "videoin_c0_s0_mpeg4_intraperiod".
    if (Is(t.w[2], "intraperiod") || Is(t.w[3], "intraperiod") || Is(t.w[4], "intraperiod"))
        return 124;
    return -1;
}

int32_t Image(const Words &t, int32_t g, int32_t *piInstance)
{
    *piInstance = Number(t.w[1]);
    static const Entry k[] = {{"brightness", 113}, {"contrast", 114}, {"hue", 115}, {"saturation", 116}};
    int32_t id = Find(t.w[2], k);
    // Generation 2 has these four settings in a block 438 higher, so contrast is 552 there instead
    // of 114. The sign is tested first, because a shifted miss would look like ID 437.
    return (id >= 0 && g == 2) ? id + 438 : id;
}

int32_t Audio(const Words &t, int32_t g)
{
    // Known on generations 2 and 3 only, each with its own ID; elsewhere the name is reported as
    // unknown.
    if (Is(t.w[1], "lowbandwidth"))
        return g == 3 ? 76 : (g == 2 ? 423 : -1);
    if (Is(t.w[1], "enableaec"))
        return 424;
    if (Is(t.w[1], "sendclientaudio"))
        return 425;
    return -1;
}

// The channel goes out as the instance. Bit rate and codec type may have a word between them and
// the channel.
int32_t Audioin(const Words &t, int32_t *piInstance)
{
    *piInstance = Number(t.w[1]);
    if (Is(t.w[2], "mute"))
        return 422;
    if (Is(t.w[2], "bitrate") || Is(t.w[3], "bitrate"))
        return 426;
    if (Is(t.w[2], "codectype") || Is(t.w[3], "codectype"))
        return 427;
    if (Is(t.w[2], "source"))
        return 428;
    return -1;
}

int32_t Layout(const Words &t)
{
    static const Entry k[] = {{"fontcolor", 311},         {"backgroundcolor", 312},   {"logotype", 313},
                              {"backgroundtype", 314},    {"logosource", 315},        {"backgroundsource", 316},
                              {"logolink", 317},          {"com1speedlinkname", 318}, {"layouttype", 319},
                              {"com2speedlinkname", 320}, {"buttonname", 321},        {"linkcolor", 322},
                              {"videolinkname", 323}};
    return Find(t.w[1], k);
}

// A window setting carries two indexes: the window goes out as the instance and the channel into
// the upper half of the ID. "motion_c1_win_i2_name" on generation 4 gives instance 2 and 583 +
// 0x10000 = 66119.
int32_t Motion(const Words &t, int32_t g, int32_t *piInstance)
{
    int32_t c = Number(t.w[1]);
    int32_t id = -1;
    if (Is(t.w[2], "enable")) {
        id = g == 3 ? 117 : 581;
    } else if (Is(t.w[2], "win")) {
        *piInstance = Number(t.w[3]);
        static const Entry k[] = {{"enable", 582},  {"name", 583},        {"left", 584},
                                  {"top", 585},     {"width", 586},       {"height", 587},
                                  {"objsize", 588}, {"sensitivity", 589}, {"renew", 590}};
        id = Find(t.w[4], k);
    }
    // Channel 0 and channels above 4 keep the plain ID, and generation 3 has no channel part at
    // all. A miss must stay negative, so it is not shifted.
    if (id >= 0 && g != 3 && c >= 1 && c <= 4)
        id += c * 0x10000;
    return id;
}

int32_t Feature(const Words &t)
{
    static const Entry k[] = {{"event", 241}, {"wpa2", 242}};
    return Find(t.w[1], k);
}

int32_t Alert(const Words &t)
{
    static const Entry k[] = {{"appmode", 351},
                              {"uploadmethod", 352},
                              {"timetosnapthotafterevent", 354},
                              {"secdelaybetweenevent", 355},
                              {"secperiodicsnapshot", 356},
                              {"timetostartsnapshot", 357},
                              {"timetostopsnapshot", 358},
                              {"visualalert", 359},
                              {"percentofobjsize", 360},
                              {"percentsensitivity", 361},
                              {"scritpenabled", 362},
                              {"mdchannelenabled", 363},
                              {"snapshotchannelenabled", 364},
                              {"seriessnapshotchannelenabled", 365}};
    return Find(t.w[1], k);
}

// Presets and patrols return their own index as the instance; other settings leave it alone. The
// channel is folded into the ID: "camctrl_c2_preset_i3_name" on generation 2 gives instance 3 and
// 641 + 0x20000 = 131713.
int32_t Camctrl(const Words &t, int32_t g, int32_t *piInstance)
{
    if (t.w[2][0] == '\0')
        return -1;
    int32_t c = Number(t.w[1]);
    bool b3 = g == 3;
    int32_t id = -1;
    if (Is(t.w[2], "preset")) {
        *piInstance = Number(t.w[3]);
        if (Is(t.w[4], "name"))
            id = b3 ? 275 : 641;
        else if (Is(t.w[4], "pan"))
            id = 642;
        else if (Is(t.w[4], "tilt"))
            id = 643;
    } else if (Is(t.w[2], "patrol")) {
        *piInstance = Number(t.w[3]);
        if (Is(t.w[4], "name"))
            id = 644;
    } else {
        // Both IDs are in one row, that of generation 3 last; equal numbers mean that the setting
        // has the same ID everywhere.
        struct Pair {
            const char *pszKey;
            int32_t iId, iGen3;
        };
        static const Pair k[] = {{"autospeed", 645, 273}, {"zoomspeed", 646, 646}, {"focusspeed", 647, 647},
                                 {"panspeed", 648, 271},  {"tiltspeed", 649, 272}, {"axisx", 650, 277},
                                 {"axisy", 651, 278},     {"dwelling", 652, 274},  {"osdzoom", 653, 653},
                                 {"homex", 654, 654},     {"homey", 655, 655},     {"defaulthome", 656, 656},
                                 {"drivers", 657, 657},   {"uart", 658, 658},      {"cameraid", 659, 659},
                                 {"isptz", 660, 660},     {"enableir", 276, 276}};
        for (const Pair &e : k) {
            if (Is(t.w[2], e.pszKey)) {
                id = b3 ? e.iGen3 : e.iId;
                break;
            }
        }
    }
    // Unlike in Motion, the shift starts at channel 2 and applies to generation 3 as well;
    // channels 0 and 1 share the plain ID.
    if (id >= 0 && c >= 2 && c <= 4)
        id += c * 0x10000;
    return id;
}

int32_t Demo(const Words &t)
{
    static const Entry k[] = {{"ptzenable", 391}, {"doctrlenabled", 392}, {"demoenabled", 393}, {"videoopen", 394}};
    return Find(t.w[1], k);
}

int32_t Capability(const Words &t, int32_t g)
{
    if (Is(t.w[1], "ptzenabled"))
        return g == 4 ? 9 : 8;
    if (Is(t.w[1], "audio") && Is(t.w[2], "extmic"))
        return 421;
    return -1;
}

}  // namespace

// The first word picks the group and the group's function does the rest. piId is written on
// success only. piInstance is written just for names that carry an index, and possibly on failure
// too, so the caller should set it beforehand. An empty name matches no group and ends as
// SM_E_UNKNOWN_NAME.
SCODE ServerManager_ParseParamName(const char *pszName, int32_t iGeneration, int32_t *piId, int32_t *piInstance)
{
    SDK_ASSERT(pszName != nullptr && piId != nullptr && piInstance != nullptr);
    // Must come before Split, which copies without a limit; exactly 256 characters still fit with
    // their terminating zero.
    if (std::strlen(pszName) > SM_NAME_MAX)
        return ERR_INVALID_ARG;
    Words t;
    Split(pszName, t);
    const char *w0 = t.w[0];
    int32_t g = iGeneration;
    // Stays negative when no group matches, which the test at the end turns into the error.
    int32_t id = -1;
    if (Is(w0, "system"))
        id = System(t, g);
    else if (Is(w0, "security"))
        id = Security(t, g, piInstance);
    else if (Is(w0, "server"))
        id = Server(t);
    else if (Is(w0, "network"))
        id = Network(t);
    else if (Is(w0, "wireless"))
        id = Wireless(t);
    else if (Is(w0, "ddns"))
        id = Ddns(t);
    else if (Is(w0, "upnp")) {
        // "customenable" and "servername" give the same IDs here as in the "ddns" group.
        static const Entry k[] = {{"enable", 196}, {"customenable", 197}, {"servername", 198}};
        id = Find(t.w[1], k);
    } else if (Is(w0, "upnpportforwarding"))
        id = Is(t.w[1], "enable") ? (g == 1 ? 720 : 199) : -1;
    else if (Is(w0, "mobile")) {
        static const Entry k[] = {{"accessname", 750},  {"resolution", 751}, {"maxframe", 752},
                                  {"keyinterval", 753}, {"bitrate", 754},    {"amrbitrate", 755}};
        id = Find(t.w[1], k);
    } else if (Is(w0, "videoin"))
        id = Videoin(t, g, piInstance);
    else if (Is(w0, "image"))
        id = Image(t, g, piInstance);
    else if (Is(w0, "audio"))
        id = Audio(t, g);
    else if (Is(w0, "audioin"))
        id = Audioin(t, piInstance);
    else if (Is(w0, "layout"))
        id = Layout(t);
    else if (Is(w0, "motion"))
        id = Motion(t, g, piInstance);
    else if (Is(w0, "feature"))
        id = Feature(t);
    else if (Is(w0, "alert"))
        id = Alert(t);
    else if (Is(w0, "camctrl"))
        id = Camctrl(t, g, piInstance);
    else if (Is(w0, "demo"))
        id = Demo(t);
    else if (Is(w0, "capability"))
        id = Capability(t, g);
    else if (Is(w0, "status"))
        id = Is(t.w[1], "videoactualmodulation") ? 126 : -1;
    // Negative alone means unknown: "system_reset" arrives here with the valid ID 0.
    if (id < 0)
        return SM_E_UNKNOWN_NAME;
    *piId = id;
    return S_OK;
}
