// Parameters by ID on older devices: the section and key of the device's
// configuration file that hold a parameter, by the model's series, and the
// read and write of the value in the fetched copy.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "DeviceCGIPriv.h"

namespace {

// What the mapping functions need to know about a model, read from its name by Describe. The ch
// fields hold the fourth, fifth and sixth characters, or '\0' where the name is too short.
struct TModel {
    char chSeries;
    bool bOlder, bPT, bTwoPort, bSerial, bIP, bVS;
    char ch4, ch5, ch6;
};

// Works on the name alone and needs a non-null string. Prefixes are compared without regard to
// case, while the single characters are taken as they stand.
TModel Describe(const char *psz)
{
    TModel m = {};
    size_t n = std::strlen(psz);
    m.chSeries = DeviceCGI_SeriesOf(psz);
    // Older means a series character up to '3'. A name with no series ('\0') is not older, so it
    // gets the names used by the newer configuration file.
    m.bOlder = m.chSeries != '\0' && m.chSeries <= '3';
    m.bPT = strncasecmp(psz, "PT", 2) == 0;
    m.bIP = strncasecmp(psz, "IP", 2) == 0;
    m.bVS = strncasecmp(psz, "VS", 2) == 0;
    m.ch4 = n > 3 ? psz[3] : '\0';
    m.ch5 = n > 4 ? psz[4] : '\0';
    m.ch6 = n > 5 ? psz[5] : '\0';
    // Two ports require series '2' together with a fourth character '4'. A two-port model is
    // therefore also an older one.
    m.bTwoPort = m.chSeries == '2' && m.ch4 == '4';
    // The helper answers the opposite question, returning 0 when the port is there, hence the
    // comparison with 0.
    m.bSerial = DeviceCGI_LacksSerialPort(psz) == 0;
    return m;
}

// The description is rebuilt from c->szModel at each call, so a changed model name takes effect
// with the next lookup.
TModel ModelOf(TDeviceCGIContext *c)
{
    return Describe(c->szModel);
}

// Text that does not fit is cut at DCGI_PATH_SIZE, so each section and key buffer handed to the
// mapping functions must have at least that size.
void Put(char *pszOut, const char *pszText)
{
    std::snprintf(pszOut, DCGI_PATH_SIZE, "%s", pszText);
}

// Section, then key (null: no mapping, key left empty).
int Map(char *pszSection, char *pszKey, const char *pszSec, const char *pszK)
{
    Put(pszSection, pszSec);
    // A null key leaves the buffer untouched. It reads as empty afterwards because
    // DeviceCGI_MapParameterId cleared it before calling the family.
    if (pszK != nullptr)
        Put(pszKey, pszK);
    return 0;
}

// Turns an ID into a table position: with iFirst 41, ID 43 takes entry 2. An ID outside the table
// and a null gap inside it both come back as null, which Map treats as no mapping.
const char *Pick(int iId, int iFirst, const char *const *apsz, int n)
{
    return iId >= iFirst && iId < iFirst + n ? apsz[iId - iFirst] : nullptr;
}

// Valid for real arrays only; given a pointer it would compute a wrong length, and Pick would
// trust it.
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

}  // namespace

// Returns 1 when the model has no serial port and 0 when it has one. A null name counts as having
// none.
int DeviceCGI_LacksSerialPort(const char *pszModel)
{
    if (pszModel == nullptr)
        return 1;
    // This prefix is settled before the series rules, whatever they would say about it.
    if (strncasecmp(pszModel, "QS4203", 6) == 0)
        return 0;
    char chSeries = DeviceCGI_SeriesOf(pszModel);
    size_t n = std::strlen(pszModel);
    char ch6 = n > 5 ? pszModel[5] : '\0';
    bool bVS = strncasecmp(pszModel, "VS", 2) == 0, bIP = strncasecmp(pszModel, "IP", 2) == 0;
    bool bHas;
    // In series '3' the prefix decides which sixth characters count: '2' means a port on a VS name
    // but not on an IP name. Elsewhere a '1' is enough, and in series '2' a VS name has a port
    // regardless of that character.
    if (chSeries == '3')
        bHas = (bVS && (ch6 == '1' || ch6 == '2')) || (bIP && ch6 == '1');
    else
        bHas = ch6 == '1' || (chSeries == '2' && bVS);
    return bHas ? 0 : 1;
}

// IDs 0 to 21. Older models take the first eight from a table and the rest case by case; newer
// ones use one table for the whole range, apart from the two login entries.
int DeviceCGI_MapSystemId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (m.bOlder) {
        static const char *const a[] = {"reset system", "host name", "serial number",    "current date",
                                        "current time", "time zone", "software version", "language"};
        // IDs 0 to 7 are common to the older series: ID 5 gives "time zone". A null result sends
        // the ID on to the cases below, where the series matters.
        const char *k = Pick(id, 0, a, COUNT(a));
        if (k != nullptr)
            return Map(sec, key, "SYSTEM", k);
        switch (id) {
        case 8: return Map(sec, key, "SYSTEM", m.chSeries == '2' ? "pszenabled1" : "ptzenabled");
        case 9: return Map(sec, key, "SYSTEM", m.ch4 == '4' ? "pszenabled2" : nullptr);
        // The demo switch moves with the model: section DEMO in series '2', section SYSTEM in
        // series '3' without a serial port, and no mapping for the remaining older models.
        case 13:
            if (m.chSeries == '2')
                return Map(sec, key, "DEMO", "demo enabled");
            return Map(sec, key, "SYSTEM", m.chSeries == '3' && !m.bSerial ? "demo enabled" : nullptr);
        case 14: return Map(sec, key, "SYSTEM", "user name");
        case 15: return Map(sec, key, "SYSTEM", "user password");
        // The same entry is reached through ID 276 in DeviceCGI_MapCameraControlId, under the same
        // condition on the model, so the two must be changed together.
        case 16:
            if (m.bPT && m.chSeries != '2')
                return Map(sec, key, "CAMERA CONTROL", "I.R. control");
            return Map(sec, key, "SYSTEM", nullptr);
        // The time server is kept with the network settings on older models, so the lookup is
        // handed to network ID 75.
        case 17: return DeviceCGI_MapNetworkId(c, 75, sec, key);
        case 18: return Map(sec, key, m.chSeries == '2' ? "SYSTEM ADDON" : "SYSTEM", "NTP Update Interval");
        default: return Map(sec, key, "SYSTEM", nullptr);
        }
    }
    // The position in this table is the ID, so gaps are held open with null. Removing one would
    // shift each later ID to the wrong key.
    static const char *const a[] = {"reset",
                                    "hostname",
                                    "serialnumber",
                                    "date",
                                    "time",
                                    "timezone",
                                    "firmwareversion",
                                    "language",
                                    "ptzenabled",
                                    nullptr,
                                    "supportscriptversion",
                                    "scriptversion",
                                    "ledoff",
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    "enableir",
                                    "ntp",
                                    "updateinterval",
                                    "webpageversion",
                                    "viewmode",
                                    "modelname"};
    // Name and password live in another section on newer models, so they are handled before the
    // table, whose entries 14 and 15 are null.
    if (id == 14 || id == 15)
        return Map(sec, key, "security", id == 14 ? "username" : "userpass");
    return Map(sec, key, "system", Pick(id, 0, a, COUNT(a)));
}

// IDs 41 to 85. Both branches treat IDs whose section or key depends on the series first, and look
// up the others by position from 41.
int DeviceCGI_MapNetworkId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (m.bOlder) {
        // Covers IDs 41 to 69, so "http server port" is 69. The null at position 15 stands for ID
        // 56, whose name depends on the series and is chosen in the switch.
        static const char *const a[] = {"install enabled",
                                        "host ip",
                                        "subnet mask",
                                        "gateway ip",
                                        "primary name server",
                                        "secondary name server",
                                        "smtp mail server",
                                        "mail recipient address",
                                        "smtp account name",
                                        "smtp password",
                                        "backup smtp mail server",
                                        "backup mail recipient address",
                                        "backup smtp account name",
                                        "backup smtp pass",
                                        "mail return address",
                                        nullptr,
                                        "ftp server",
                                        "ftp port",
                                        "ftp username",
                                        "ftp password",
                                        "ftp init path",
                                        "ftp passive",
                                        "backup ftp server",
                                        "backup ftp port",
                                        "bacup ftp username",
                                        "backup ftp password",
                                        "backup ftp init path",
                                        "backup ftp passive",
                                        "http server port"};
        const bool b3 = m.chSeries == '3';
        switch (id) {
        case 56: return Map(sec, key, "NETWORK", b3 ? "ftp port" : "local ftp port");
        case 70: return Map(sec, key, "NETWORK", m.chSeries == '2' ? "bandwidth limit" : nullptr);
        case 71: return Map(sec, key, "NETWORK", b3 ? "control channel port" : nullptr);
        case 72: return Map(sec, key, "NETWORK", "ntp enabled");
        case 73: return Map(sec, key, "NETWORK", "ppp enabled");
        case 74: return Map(sec, key, "NETWORK", "ethernet address");
        case 75: return Map(sec, key, "NETWORK", "network timing server");
        case 76:
            // On series '3' PT models this setting belongs to the audio section, where audio ID
            // 423 finds it as well. Other series '3' models keep it under NETWORK, and the
            // remaining older ones lack it.
            if (b3 && m.bPT)
                return Map(sec, key, "AUDIO", "low bandwidth environment");
            return Map(sec, key, "NETWORK", b3 ? "low bandwidth environment" : nullptr);
        case 77: return Map(sec, key, "NETWORK", b3 ? "audio channel port" : nullptr);
        case 78: return Map(sec, key, "NETWORK", b3 ? "video channel port" : nullptr);
        default: return Map(sec, key, "NETWORK", Pick(id, 41, a, COUNT(a)));
        }
    }
    // Covers IDs 41 to 83. IDs 84 and 85 belong to the family's range but lie past the table, so
    // they end as no mapping. The nulls at 72, 75, 76, 79 and 82 are answered by the switch.
    static const char *const a[] = {"resetip",   "ipaddress", "subnet",      "router",       "dns1",      "dns2",
                                    "smtp1",     "mailto1",   "mailuser1",   "mailpass1",    "smtp2",     "mailto2",
                                    "mailuser2", "mailpass2", "returnemail", "localftpport", "ftp1",      "ftpport1",
                                    "ftpuser1",  "ftppass1",  "ftpfolder1",  "ftppasvmode1", "ftp2",      "ftpport2",
                                    "ftpuser2",  "ftppass2",  "ftpfolder2",  "ftppasvmode2", "httpport",  "bandwidth",
                                    nullptr,     nullptr,     nullptr,       nullptr,        nullptr,     nullptr,
                                    "audioport", "videoport", nullptr,       "pppoeuser",    "pppoepass", nullptr,
                                    "accessname"};
    const bool b7 = m.chSeries == '7';
    switch (id) {
    // The NTP settings sit in the system section on newer models: this entry is also system ID 18,
    // and ID 75 below is also system ID 17.
    case 72: return Map(sec, key, "system", "updateinterval");
    case 75: return Map(sec, key, "system", "ntp");
    case 76: return Map(sec, key, "audio", "lowbandwidth");
    case 79: return Map(sec, key, "network", b7 ? "type" : "networktype");
    case 82: return Map(sec, key, "network", b7 ? "rtspport" : "rstpport");
    default: return Map(sec, key, "network", Pick(id, 41, a, COUNT(a)));
    }
}

// IDs 101 to 131. Older models keep them in the single section VIDEO, with keys that depend on the
// series; newer ones spread them over video, image and motion.
int DeviceCGI_MapVideoId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (m.bOlder) {
        const bool b2 = m.chSeries == '2', b3 = m.chSeries == '3';
        const char *k = nullptr;
        // A key left null means this model lacks the setting. Caption, colour, quality,
        // modulation, the four picture settings and the key interval hold for each older series;
        // the others need series '2', series '3' or two ports.
        switch (id) {
        case 101: k = "caption text"; break;
        case 102: k = "colored video"; break;
        case 103: k = "video quality"; break;
        case 104: k = b3 ? "rate control" : nullptr; break;
        case 106: k = b2 ? "default size" : nullptr; break;
        case 107: k = b2 ? "overlay timestamp" : nullptr; break;
        case 108: k = m.bTwoPort ? "default video" : nullptr; break;
        case 109: k = m.bTwoPort ? "video is open" : nullptr; break;
        case 110: k = m.bTwoPort ? "video mapped to COM port" : nullptr; break;
        case 111: k = m.bTwoPort ? "video mapped to ID" : nullptr; break;
        case 112: k = "camera modulation"; break;
        case 113: k = "brightness"; break;
        case 114: k = "contrast"; break;
        case 115: k = "hue"; break;
        case 116: k = "saturation"; break;
        case 117: k = b3 ? "motion detect enabled" : nullptr; break;
        case 118: k = b3 ? "bit rate" : nullptr; break;
        case 119: k = b3 ? "frame rate" : nullptr; break;
        case 120: k = b3 ? "flip" : nullptr; break;
        case 121: k = b3 ? "mirror" : nullptr; break;
        case 122: k = b3 ? "video size" : nullptr; break;
        case 124: k = "keyinterval"; break;
        default: break;
        }
        return Map(sec, key, "VIDEO", k);
    }
    switch (id) {
    case 113:
    case 114:
    case 115:
    // The picture settings have a section of their own on newer models, and the shift carries 113
    // to 116 onto 551 to 554. ID 115 becomes 553, which is "hue".
    case 116: return DeviceCGI_MapImageId(c, id - 113 + 551, sec, key);
    case 117: return Map(sec, key, "motion", "enabled");
    // The fifth character of the model name decides whether this setting and ID 127 exist. The
    // table below has null at both places.
    case 105: return Map(sec, key, "video", m.ch5 == '3' ? "whitebalance" : nullptr);
    case 127: return Map(sec, key, "video", m.ch5 == '3' ? "mode" : nullptr);
    default: {
        // Position 0 is ID 101 and the last entry is 131. The nulls keep later entries in place,
        // for instance "bitrate" at position 17 for ID 118.
        static const char *const a[] = {"text",         "color",
                                        "quant",        "quality",
                                        nullptr,        nullptr,
                                        nullptr,        nullptr,
                                        nullptr,        nullptr,
                                        nullptr,        "modulation",
                                        nullptr,        nullptr,
                                        nullptr,        nullptr,
                                        nullptr,        "bitrate",
                                        "maxframe",     "flip",
                                        "mirror",       "size",
                                        "codectype",    "keyinterval",
                                        "udpslowstart", "actualmodulation",
                                        nullptr,        "defaultsource",
                                        nullptr,        "imprinttimestamp",
                                        "imageoverlay"};
        return Map(sec, key, "video", Pick(id, 101, a, COUNT(a)));
    }
    }
}

// IDs 151 to 167, by position in one table per generation. Some older PT models need a look into
// the fetched configuration, so for them the answer depends on that file as well as on the model.
int DeviceCGI_MapWirelessId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (m.bOlder) {
        static const char *const a[] = {"SSID",
                                        "wireless mode",
                                        "channel",
                                        "Tx rate",
                                        "preamble",
                                        "data encryption",
                                        "authentication mode",
                                        "key length",
                                        "key format",
                                        "key select",
                                        "key 1",
                                        "key 2",
                                        "key 3",
                                        "key 4",
                                        "domain",
                                        "pre shared key",
                                        "algorithm"};
        const char *k = Pick(id, 151, a, COUNT(a));
        if (m.chSeries == '3' && m.bPT && (id == 159 || (id >= 161 && id <= 164))) {
            // These devices name the keys their own way; what the fetched file holds decides.
            char szProbe[CONFIGFILE_VALUE_SIZE];
            // If the file has this key, the format is kept as a yes/no value, and
            // DeviceCGI_GetParameterById and DeviceCGI_SetParameterById translate it. A failed
            // read keeps "key format" from the table.
            if (id == 159 && DeviceCGI_ReadConfigValue(c, szProbe, "WIRELESS", "key hex-format", 0) == S_OK)
                k = "key hex-format";
            static const char *const aKey0[] = {"key 0", "key 1", "key 2", "key 3"};
            // Finding "key 0" shows that the four keys are numbered from zero: ID 161 then means
            // "key 0" and 164 means "key 3". Otherwise they stay "key 1" to "key 4".
            if (id >= 161 && DeviceCGI_ReadConfigValue(c, szProbe, "WIRELESS", "key 0", 0) == S_OK)
                k = aKey0[id - 161];
        }
        return Map(sec, key, "WIRELESS", k);
    }
    static const char *const a[] = {"ssid",     "wlmode",    "channel",   "txrate",       "preamble", "encrypt",
                                    "authmode", "keylength", "keyformat", "keyselect",    "key1",     "key2",
                                    "key3",     "key4",      "domain",    "presharedkey", "algorithm"};
    return Map(sec, key, "wireless", Pick(id, 151, a, COUNT(a)));
}

int DeviceCGI_MapDdnsId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (m.bOlder) {
        static const char *const a[] = {"enable", "provider", "hostname", "username/email", "password/key"};
        // On older models 196 and 197 both lead to the same "enable" entry, so writing one changes
        // what the other reads.
        if (id >= 196 && id <= 198)
            return Map(sec, key, "UPNP", id == 198 ? "provider" : "enable");
        return Map(sec, key, "DDNS", Pick(id, 191, a, COUNT(a)));
    }
    static const char *const a[] = {"enable", "provider", "hostname", "usernameemail", "passwordkey"};
    // Series '7' keeps IDs 197 and 198 in the ddns section, while ID 196 stays in upnp for each
    // newer series.
    const char *pszUpnpOr7 = m.chSeries == '7' ? "ddns" : "upnp";
    if (id == 196)
        return Map(sec, key, "upnp", "enable");
    if (id == 197)
        return Map(sec, key, pszUpnpOr7, "customenable");
    if (id == 198)
        return Map(sec, key, pszUpnpOr7, "servername");
    return Map(sec, key, "ddns", Pick(id, 191, a, COUNT(a)));
}

// Applies to series '6' alone. For other models both buffers stay empty; the caller ignores the -1
// and reports no mapping because of the empty section.
int DeviceCGI_MapVendorDdnsId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    if (DeviceCGI_SeriesOf(c->szModel) != '6')
        return -1;
    static const char *const a[] = {"email",
                                    "key",
                                    "hostname",
                                    "servername",
                                    "domainname",
                                    "customserver",
                                    "registerstatus",
                                    "requestkeystatus",
                                    "temphostnameonly",
                                    "tempservername",
                                    "tempdomainname",
                                    "tempcusomserver"};
    return Map(sec, key, "ddnsqrln", Pick(id, 220, a, COUNT(a)));
}

// IDs 241 and 242 have the same keys in both generations; only the case of the section name
// differs.
int DeviceCGI_MapFeatureId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    static const char *const a[] = {"event", "wpa2"};
    return Map(sec, key, ModelOf(c).bOlder ? "FEATURE" : "feature", Pick(id, 241, a, COUNT(a)));
}

int DeviceCGI_MapCameraControlId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    // Pan and tilt settings need a PT model outside series '2'. For the rest the section is still
    // filled in but the key stays empty, which the caller reports as no mapping.
    bool bApplies = m.bPT && m.chSeries != '2';
    if (m.bOlder) {
        static const char *const a[] = {"pan speed",     "tilt speed", "pan/patrol speed",
                                        "dwelling time", "presets",    "I.R. control"};
        return Map(sec, key, "CAMERA CONTROL", bApplies ? Pick(id, 271, a, COUNT(a)) : nullptr);
    }
    // The infrared switch is stored in the system section here, as system ID 16 also has it, which
    // is why position 5 of the table below is null.
    if (bApplies && id == 276)
        return Map(sec, key, "system", "enableir");
    static const char *const a[] = {"panspeed", "tiltspeed", "autospeed", "dwelling",
                                    nullptr,    nullptr,     "axisx",     "axisy"};
    return Map(sec, key, "cameracontrol", bApplies ? Pick(id, 271, a, COUNT(a)) : nullptr);
}

// IDs 311 to 323 exist on older models only. The first seven come from the table; the later ones
// are chosen one by one, since several names depend on the port count or the series.
int DeviceCGI_MapLayoutId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (!m.bOlder)
        return Map(sec, key, "LAYOUT", nullptr);
    const char *k = nullptr;
    static const char *const a[] = {"font color",  "background color",  "logo type", "background type",
                                    "logo source", "background source", "logo link"};
    if (id >= 311 && id <= 317)
        k = a[id - 311];
    else if (id == 318)
        k = m.bTwoPort ? "com1 speedlink name" : "com speedlink name";
    else if (id == 319)
        k = m.chSeries == '2' ? "layout type" : nullptr;
    else if (id == 320)
        k = m.bTwoPort ? "com2 speedlink name" : nullptr;
    else if (id == 321)
        k = m.bTwoPort ? "button name" : nullptr;
    else if (id == 322)
        k = "pan speed";
    else if (id == 323)
        k = "tilt speed";
    return Map(sec, key, "LAYOUT", k);
}

// IDs 351 to 365. Newer models know just the script switch, 362; series '2' knows the full range,
// and the other older series stop at 358.
int DeviceCGI_MapAlertId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (!m.bOlder) {
        // The same entry as ID 522 in DeviceCGI_MapAppId.
        if (id == 362)
            return Map(sec, key, "app", "enablescript");
        return Map(sec, key, "ALERT", nullptr);
    }
    const bool b2 = m.chSeries == '2';
    static const char *const a[] = {"application mode",
                                    "upload method",
                                    "file with time suffix",
                                    nullptr,
                                    "seconds delay before next event",
                                    "seconds to snapshot periodically",
                                    "time to start snapshot",
                                    "time to stop snapshot"};
    static const char *const a2[] = {"visual alert",
                                     "percentage of object size over screen",
                                     "percentage of sensitivity",
                                     "script file enabled",
                                     "motion detection channel enabled",
                                     "snapshot channel enabled",
                                     "series snapshot channel enabled"};
    // The key's unit depends on the series, and the value is passed on unconverted: going by the
    // key names, 10 is one second on series '2' and ten seconds on the other older models.
    if (id == 354)
        return Map(sec, key, "ALERT", b2 ? "tenth seconds to snapshot after event" : "seconds to snapshot after event");
    // IDs from 359 on have a table of their own, starting at 359: ID 362 takes position 3, "script
    // file enabled". Outside series '2' they have no mapping.
    if (id >= 359)
        return Map(sec, key, "ALERT", b2 ? Pick(id, 359, a2, COUNT(a2)) : nullptr);
    return Map(sec, key, "ALERT", Pick(id, 351, a, COUNT(a)));
}

// Demo settings exist on older models, except series '3' models that have a serial port.
int DeviceCGI_MapDemoId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (!m.bOlder || (m.chSeries == '3' && m.bSerial))
        return Map(sec, key, "DEMO", nullptr);
    switch (id) {
    case 391: return Map(sec, key, "DEMO", "PTZ enabled");
    case 392: return Map(sec, key, "DEMO", "DO control enabled");
    // Series '3' stores this switch under SYSTEM, the same place system ID 13 uses for it.
    case 393: return Map(sec, key, m.chSeries == '3' ? "SYSTEM" : "DEMO", "demo enabled");
    case 394: return Map(sec, key, "DEMO", m.bTwoPort ? "video is open" : nullptr);
    default: return Map(sec, key, "DEMO", nullptr);
    }
}

// IDs 421 to 428. Older models know the first three at most, each tied to a PT name or to series
// '3'. The newer table starts with two nulls because 421 and 422 have no counterpart there.
int DeviceCGI_MapAudioId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    if (m.bOlder) {
        const char *k = nullptr;
        if (id == 421 && m.bPT)
            k = "external mic";
        else if (id == 422 && m.chSeries == '3')
            k = "mute";
        else if (id == 423 && m.bPT)
            k = "low bandwidth environment";
        return Map(sec, key, "AUDIO", k);
    }
    static const char *const a[] = {nullptr,           nullptr,   "lowbandwidth", "enableaec",
                                    "sendclientaudio", "bitrate", "transfermode", "source"};
    return Map(sec, key, "audio", Pick(id, 421, a, COUNT(a)));
}

// On older models the account is the single one in SYSTEM, so 453 and 454 lead to the same entries
// as system IDs 14 and 15. User count and attributes, 451 and 452, have no mapping there.
int DeviceCGI_MapSecurityId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    if (ModelOf(c).bOlder) {
        if (id == 453 || id == 454)
            return Map(sec, key, "SYSTEM", id == 453 ? "user name" : "user password");
        return Map(sec, key, "SYSTEM", nullptr);
    }
    static const char *const a[] = {"usercount", "userattr", "username", "userpass"};
    return Map(sec, key, "security", Pick(id, 451, a, COUNT(a)));
}

// IDs 481 to 501. The section is settled first, from the number of ports, then the key. A model
// without a serial port gets a section but no key.
int DeviceCGI_MapSerialId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    const char *s = "SERIAL";
    // With two ports, 481 to 489 and 499 belong to the first and 490 to 497 to the second. ID 498
    // keeps the plain SERIAL section, as does each ID on a one-port model.
    if (m.bTwoPort && ((id >= 481 && id <= 489) || id == 499))
        s = "SERIAL1";
    else if (m.bTwoPort && id >= 490 && id <= 497)
        s = "SERIAL2";
    if (!m.bSerial)
        return Map(sec, key, s, nullptr);
    if (m.bOlder) {
        const bool b3IP = m.chSeries == '3' && m.bIP;
        static const char *const a[] = {"auto detect camera", "data bits", "stop bits", "parity bits",
                                        "baud rate",          "ccd model", "uart mode"};
        // The second port's table starts at 490 and lacks the camera detection entry, so its
        // positions differ from the first port's: "data bits" is position 1 there and 0 here.
        static const char *const a2[] = {"data bits", "stop bits", "parity bits",        "baud rate",
                                         "ccd model", "uart mode", "speedlink commands", "custom ccd commands"};
        const char *k = nullptr;
        if (id >= 481 && id <= 487)
            k = a[id - 481];
        else if (id == 488)
            k = b3IP ? "other control commands" : "speedlink commands";
        else if (id == 489)
            k = b3IP ? "PT control commands" : "custom ccd commands";
        else if (id >= 490 && id <= 497)
            k = m.bTwoPort ? a2[id - 490] : nullptr;
        else if (id == 498) {
            s = "SERIAL";
            k = "enable camera control";
        } else if (id == 499)
            k = "low bandwidth environment";
        return Map(sec, key, s, k);
    }
    static const char *const a[] = {nullptr,    "databit", "stopbit",  "paritybit",
                                    "baudrate", nullptr,   "uartmode", "speedlinkcmd"};
    // The table ends at 488, so 499 to 501 arrive here as null and receive their keys below. IDs
    // 489 to 498 have no mapping on newer models.
    const char *k = Pick(id, 481, a, COUNT(a));
    if (id == 499)
        k = "ptzdriver";
    else if (id == 500)
        k = "speedlinkname";
    else if (id == 501)
        k = "customcmd";
    return Map(sec, key, s, k);
}

int DeviceCGI_MapAppId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    // The app section exists on series '1' and on newer models. Series '2' keeps its script switch
    // under ALERT instead, and series '3' has neither entry.
    const bool bHas = m.chSeries == '1' || !m.bOlder;
    if (id == 521)
        return Map(sec, key, "app", bHas ? "scriptname" : nullptr);
    if (id == 522 && m.chSeries == '2')
        return Map(sec, key, "ALERT", "script file enabled");
    return Map(sec, key, "app", id == 522 && bHas ? "enablescript" : nullptr);
}

// IDs 551 to 554 have the same four key names in both generations. DeviceCGI_MapVideoId also
// relies on this order when it passes on 113 to 116 for newer models.
int DeviceCGI_MapImageId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    static const char *const a[] = {"brightness", "contrast", "hue", "saturation"};
    return Map(sec, key, ModelOf(c).bOlder ? "VIDEO" : "image", Pick(id, 551, a, COUNT(a)));
}

int DeviceCGI_MapMotionId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    // Series '3' has a single motion switch, so each ID from 581 to 590 leads to it, and a write
    // through one of them changes what the others read.
    if (m.chSeries == '3')
        return Map(sec, key, "VIDEO", id >= 581 && id <= 590 ? "motion detect enabled" : nullptr);
    if (m.chSeries == '2')
        return Map(sec, key, "motion", nullptr);
    // Used by series '1' and the newer models. It ends at 589, so ID 590 has no mapping there.
    static const char *const a[] = {"enabled",   "winenabled", "winleft",        "wintop",  "winwidth",
                                    "winheight", "winobjsize", "winsensitivity", "winrenew"};
    return Map(sec, key, "motion", Pick(id, 581, a, COUNT(a)));
}

// Series '3' keeps the interval under SYSTEM and the other older models under SYSTEM ADDON. Newer
// models use the entry that system ID 18 and network ID 72 also reach.
int DeviceCGI_MapNtpIntervalId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    TModel m = ModelOf(c);
    const char *k = id == 611 ? "NTP Update Interval" : nullptr;
    if (!m.bOlder)
        return Map(sec, key, "system", id == 611 ? "updateinterval" : nullptr);
    return Map(sec, key, m.chSeries == '3' ? "SYSTEM" : "SYSTEM ADDON", k);
}

// IDs 641 to 660, on newer models only. For older ones the section is filled in and the key left
// empty.
int DeviceCGI_MapCamctrlId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    static const char *const a[] = {"presetname",  "presetpan",  "presettilt", "patrolname", "autospeed",
                                    "zoomspeed",   "focusspeed", "panspeed",   "tiltspeed",  "axisx",
                                    "axisy",       "dwelling",   "osdzoom",    "homex",      "homey",
                                    "defaulthome", "drivers",    "serial",     "cameraid",   "isptz"};
    return Map(sec, key, "camctrl", ModelOf(c).bOlder ? nullptr : Pick(id, 641, a, COUNT(a)));
}

int DeviceCGI_MapMulticastId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    static const char *const a[] = {"ipaddress", "videoport", "audioport", "ttl", "enablem"};
    char ch = DeviceCGI_SeriesOf(c->szModel);
    // The series is compared as a character: '6' and above qualify, and a name without a series
    // ('\0') does not.
    return Map(sec, key, "multicast", ch >= '6' ? Pick(id, 690, a, COUNT(a)) : nullptr);
}

// The context is not consulted, so ID 720 maps alike on each model; the same holds for the mobile
// IDs below.
int DeviceCGI_MapUpnpForId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    (void)c;
    return Map(sec, key, "upnpfor", id == 720 ? "enable" : nullptr);
}

int DeviceCGI_MapMobileId(TDeviceCGIContext *c, int id, char *sec, char *key)
{
    (void)c;
    static const char *const a[] = {"accessname", "resolution", "maxframe", "keyinterval", "bitrate", "amrbitrate"};
    return Map(sec, key, "mobile", Pick(id, 750, a, COUNT(a)));
}

namespace {

// One block of parameter IDs, both ends included, and the function that maps it.
struct TFamily {
    int iFirst, iLast;
    PFDeviceCGIMapFamily pf;
};

// The search stops at the first matching row, so ranges must not overlap. A new ID has to lie
// inside its row here as well as in the family's own table; IDs between rows, such as 22 to 40,
// have no mapping.
const TFamily g_atFamilies[] = {
    {0, 21, DeviceCGI_MapSystemId},      {41, 85, DeviceCGI_MapNetworkId},
    {101, 131, DeviceCGI_MapVideoId},    {151, 167, DeviceCGI_MapWirelessId},
    {191, 198, DeviceCGI_MapDdnsId},     {220, 231, DeviceCGI_MapVendorDdnsId},
    {241, 242, DeviceCGI_MapFeatureId},  {271, 278, DeviceCGI_MapCameraControlId},
    {311, 323, DeviceCGI_MapLayoutId},   {351, 365, DeviceCGI_MapAlertId},
    {391, 394, DeviceCGI_MapDemoId},     {421, 428, DeviceCGI_MapAudioId},
    {451, 454, DeviceCGI_MapSecurityId}, {481, 501, DeviceCGI_MapSerialId},
    {521, 522, DeviceCGI_MapAppId},      {551, 554, DeviceCGI_MapImageId},
    {581, 590, DeviceCGI_MapMotionId},   {611, 611, DeviceCGI_MapNtpIntervalId},
    {641, 660, DeviceCGI_MapCamctrlId},  {690, 694, DeviceCGI_MapMulticastId},
    {720, 720, DeviceCGI_MapUpnpForId},  {750, 755, DeviceCGI_MapMobileId},
};

}  // namespace

// Finds the family of the ID, lets it fill in section and key, then adds the instance number to
// the section. Both buffers must hold DCGI_PATH_SIZE characters, and the key is used as the
// families leave it.
SCODE DeviceCGI_MapParameterId(TDeviceCGIContext *c, uint32_t dwParam, char *pszSection, char *pszKey)
{
    if (pszSection == nullptr || pszKey == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = DeviceCGI_CheckContext(c, nullptr, 0, nullptr, 1, nullptr, 0);
    if (sc != S_OK)
        return sc;
    // Clearing comes before the lookup because families signal a missing mapping by leaving a
    // buffer untouched. Without it the caller's old content would pass for a result.
    pszSection[0] = '\0';
    pszKey[0] = '\0';
    // The upper 16 bits are the instance and the lower 16 the ID: 0x00020066 is instance 2 of ID
    // 102, which becomes key "color" in section "video2" on a newer model.
    const uint32_t dwInstance = dwParam >> 16;
    const int iId = (int)(dwParam & 0xFFFFu);
    for (const TFamily &f : g_atFamilies)
        if (iId >= f.iFirst && iId <= f.iLast) {
            // The return value is not used; the empty section or key tested below decides whether
            // a mapping exists.
            f.pf(c, iId, pszSection, pszKey);
            break;
        }
    if (pszSection[0] == '\0' || pszKey[0] == '\0')
        return DEVICECGI_E_NO_MAPPING;
    if (dwInstance != 0) {
        if (Describe(c->szModel).bTwoPort) {
            // Two-port models already have a port number in the name, so it is cut off before the
            // instance goes on: "SERIAL1" with instance 2 becomes "SERIAL" and then "SERIAL2".
            char *p1 = std::strchr(pszSection, '1');
            if (p1 != nullptr)
                *p1 = '\0';
        }
        size_t n = std::strlen(pszSection);
        // Appends within the room left in the buffer. Instance 0 skips this, so the section keeps
        // the name the family gave it.
        std::snprintf(pszSection + n, DCGI_PATH_SIZE - n, "%u", dwInstance);
    }
    return S_OK;
}

// Maps the ID, reads the value, then translates the wireless key format. The value buffer must
// have room for "ASCII" even when the stored text is the shorter "No".
SCODE DeviceCGI_GetParameterById(TDeviceCGIContext *c, char *pszValue, uint32_t dwParam, int32_t iIndex)
{
    if (pszValue == nullptr)
        return ERR_INVALID_ARG;
    char szSection[DCGI_PATH_SIZE], szKey[DCGI_PATH_SIZE];
    SCODE sc = DeviceCGI_MapParameterId(c, dwParam, szSection, szKey);
    if (sc != S_OK)
        return sc;
    sc = DeviceCGI_GetConfigValue(c, pszValue, szSection, szKey, iIndex);
    // The full parameter is compared, so the translation applies to ID 159 without an instance
    // number. YES becomes HEX and NO becomes ASCII; other text is returned as stored.
    if (sc == S_OK && dwParam == 159) {
        if (strcasecmp(pszValue, "YES") == 0)
            std::strcpy(pszValue, "HEX");
        else if (strcasecmp(pszValue, "NO") == 0)
            std::strcpy(pszValue, "ASCII");
    }
    return sc;
}

// The mirror of the read: the mapping runs first, because the key it finds decides whether the
// value needs translating.
SCODE DeviceCGI_SetParameterById(TDeviceCGIContext *c, const char *pszValue, uint32_t dwParam, int32_t iIndex)
{
    if (pszValue == nullptr)
        return ERR_INVALID_ARG;
    char szSection[DCGI_PATH_SIZE], szKey[DCGI_PATH_SIZE];
    SCODE sc = DeviceCGI_MapParameterId(c, dwParam, szSection, szKey);
    if (sc != S_OK)
        return sc;
    // Only the yes/no key takes the translated form; under "key format" the caller's text is
    // written unchanged. "hex" in upper or lower case becomes "Yes", and anything else, "ASCII"
    // included, becomes "No".
    if (dwParam == 159 && strcasecmp(szKey, "key hex-format") == 0)
        pszValue = strcasecmp(pszValue, "HEX") == 0 ? "Yes" : "No";
    return DeviceCGI_SetConfigValue(c, pszValue, szSection, szKey, iIndex);
}
