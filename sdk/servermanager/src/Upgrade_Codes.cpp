// Texts of the upgrade codes, for traces and messages.
#include "servermanager/Upgrade.h"

// Maps an upgrade error code to a fixed English phrase through a single switch; it keeps no state,
// so any thread may call it. The phrases are string literals: the pointer stays valid for the life
// of the program, and the caller must neither free it nor write through it.
const char *Upgrade_GetCodeText(SCODE scCode)
{
    // Case labels must have distinct values, so a new code that repeats the value of one listed
    // here will not compile.
    switch (scCode) {
    case UPGRADE_E_EVENT: return "the step event cannot be created";
    case UPGRADE_E_FIRMWARE: return "the firmware file cannot be identified";
    case UPGRADE_E_UNPACK: return "the package cannot be unpacked";
    case UPGRADE_E_COPY_WHOLE: return "the whole image cannot be copied";
    case UPGRADE_E_FTP_LOGIN: return "the FTP connection or log-in failed";
    case UPGRADE_E_REMOVE: return "removing the device's old files failed";
    case UPGRADE_E_RESTORE_INI: return "the restoring config.ini upload failed";
    case UPGRADE_E_FILE_OPEN: return "a local file cannot be opened or created";
    case UPGRADE_E_FILE_WRITE: return "writing the copy failed";
    case UPGRADE_E_FILE_SHORT: return "the copy ended before the end of the source";
    case UPGRADE_E_CLIMB: return "going up a remote folder failed";
    case UPGRADE_E_MKD: return "making a remote folder failed";
    case UPGRADE_E_CWD: return "entering a new remote folder failed";
    case UPGRADE_E_ICMP_SOCKET: return "the raw ICMP socket cannot be created";
    case UPGRADE_E_ICMP_IO: return "an ICMP send or receive failed";
    case UPGRADE_E_ICMP_SOCKOPT: return "the ICMP socket's time-outs cannot be set";
    case UPGRADE_E_ICMP_LIMIT: return "the ICMP wait reached its limit";
    case UPGRADE_E_NOT_BACK: return "the device did not answer again in time";
    case UPGRADE_E_IMAGE_CUT: return "the flash image assembly ended early";
    case UPGRADE_E_TEMP_DIR: return "no temporary folder could be made";
    case UPGRADE_E_TREE_WALK: return "a folder of the temporary tree cannot be read";
    case UPGRADE_E_PING_LIMIT: return "the ping wait reached its limit";
    case UPGRADE_E_PING_START: return "the ping program cannot be started";
    case UPGRADE_E_STEP: return "a step failed";
    // A code outside the list gives a null pointer, not an empty text. A caller must test the
    // result before printing it with "%s", and can use the null to fall back to the bare number.
    default: return nullptr;
    }
}
