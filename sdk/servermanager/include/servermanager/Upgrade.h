// Firmware upgrade of one device: the facade the application uses (one
// handle per device, in one worker thread per device, on one shared
// scheduler agent), the blocking upgrade operation SMO_Upgrade with its
// progress codes, and the support functions it is built from (temporary
// tree, flash image, folder walk, reboot wait by ping or ICMP).
// Ownership: Upgrade_Initial stores a handle (a new block or the caller's
// buffer) in the caller's variable; Upgrade_Release frees an allocated one.
// Every record passed in stays the caller's. Temporary folders are made and
// emptied by the call that uses them.
// Threads: a handle is used by one thread at a time, never the scheduler
// thread; the callback runs on that thread except progress codes 7 and 20,
// which come on the scheduler thread.
// Time-outs: FTP and HTTP steps are bounded by the handle's idle time-out
// (the token is stamped before every step); the reboot wait by the reboot
// wait option; the other pauses by TUpgradeTiming.
#ifndef SERVERMANAGER_UPGRADE_H
#define SERVERMANAGER_UPGRADE_H

#include <cstddef>
#include <cstdint>

#include "servermanager/DeviceInfo.h"
#include "servermanager/FirmwareFile.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/StateToken.h"

// Progress codes (result word of the progress record; data words 0 unless said).
#define UPG_UNPACK_FILE 1u       // a kind-2 package is being unpacked
#define UPG_CONNECT_FTP 2u       // connecting and logging in to the device's FTP server
#define UPG_REMOVE_FILES 3u      // removing the device's old files (kind 2)
#define UPG_UPLOAD_FILE 6u       // upload begins
#define UPG_UPLOADING 7u         // data 1 = bytes of the block just sent (scheduler thread)
#define UPG_RESTART_SERVER 8u    // upload done; restart requested where needed
#define UPG_REBOOT 9u            // the reboot wait by ping begins
#define UPG_REBOOTING 10u        // the device stopped answering
#define UPG_REBOOT_DONE 11u      // the device answers again
#define UPG_PREPARE_FILES 13u    // the temporary tree is being measured
#define UPG_TOTAL_SIZE 14u       // data 1 = total bytes to upload
#define UPG_CHECK_FIRMWARE 17u   // the file has been identified; work begins
#define UPG_BACKUP_NETWORK 18u   // telling the device to keep its network settings
#define UPG_RESTORE_NETWORK 19u  // restoring the network setting after the upgrade
// A text does not fit a 32-bit data word: codes 20 and 21 carry numbers only.
#define UPG_BEGIN_UPGRADE 20u  // data 1 = the server's reply code after a file's data (scheduler thread)
#define UPG_UPLOAD_FAILED 21u  // data 1 = the code; data 2 = 0

// Results (library 0x800a; append only, never renumber).
#define UPGRADE_E_EVENT ((SCODE)0x800a0000u)         // the step event cannot be created
#define UPGRADE_E_FIRMWARE ((SCODE)0x800a0001u)      // the firmware file cannot be identified
#define UPGRADE_E_UNPACK ((SCODE)0x800a0003u)        // a kind-2 package cannot be unpacked
#define UPGRADE_E_COPY_WHOLE ((SCODE)0x800a0004u)    // the whole image cannot be copied
#define UPGRADE_E_FTP_LOGIN ((SCODE)0x800a0006u)     // FTP connection or log-in failed
#define UPGRADE_E_REMOVE ((SCODE)0x800a0007u)        // removing the device's old files failed
#define UPGRADE_E_RESTORE_INI ((SCODE)0x800a0008u)   // the restoring "config.ini" upload failed
#define UPGRADE_E_FILE_OPEN ((SCODE)0x800a000au)     // a local file cannot be opened or created
#define UPGRADE_E_FILE_WRITE ((SCODE)0x800a000bu)    // writing the copy failed
#define UPGRADE_E_FILE_SHORT ((SCODE)0x800a000cu)    // the copy ended before the end of the source
#define UPGRADE_E_CLIMB ((SCODE)0x800a000du)         // CWD ".." of the upload failed
#define UPGRADE_E_MKD ((SCODE)0x800a000eu)           // MKD of the upload failed
#define UPGRADE_E_CWD ((SCODE)0x800a000fu)           // CWD into a new folder failed
#define UPGRADE_E_ICMP_SOCKET ((SCODE)0x800a0010u)   // the raw socket cannot be created
#define UPGRADE_E_ICMP_IO ((SCODE)0x800a0011u)       // an ICMP send or receive failed
#define UPGRADE_E_ICMP_SOCKOPT ((SCODE)0x800a0012u)  // the raw socket's time-outs cannot be set
#define UPGRADE_E_ICMP_LIMIT ((SCODE)0x800a0013u)    // the ICMP wait reached its limit
#define UPGRADE_E_NOT_BACK ((SCODE)0x800a0014u)      // the device did not answer again in time
#define UPGRADE_E_IMAGE_CUT ((SCODE)0x800a0015u)     // the flash image assembly ended early
#define UPGRADE_E_TEMP_DIR ((SCODE)0x800a0016u)      // no temporary folder could be made
#define UPGRADE_E_TREE_WALK ((SCODE)0x800a0017u)     // a folder or entry of the temporary tree cannot be read
#define UPGRADE_E_PING_LIMIT ((SCODE)0x80060302u)    // the ping wait reached its limit
#define UPGRADE_E_PING_START ((SCODE)0x80060313u)    // the ping program cannot be started
#define UPGRADE_E_STEP ((SCODE)0xFFFFFFFFu)          // a step failed (its own code is not kept)

// A short text for each code above; null for any other code.
const char *Upgrade_GetCodeText(SCODE scCode);

#define UPGRADE_PATH_SIZE 260u
#define UPGRADE_MAC_SIZE 16u
#define UPGRADE_MAX_REBOOT_WAIT_S 120u

// Pauses of one run; 0 in a field keeps its default. Tests shorten them.
typedef struct TUpgradeTiming {
    uint32_t dwPingRoundMs;    // 1000: pause between ping rounds
    uint32_t dwSettleMs;       // 5000: pause before a restore and before the end when none is needed
    uint32_t dwExtraSettleMs;  // 10000: more before a newer-family restore of a whole image or kind 3
    uint32_t dwSilenceWaitMs;  // 40000: ICMP wait for the device to stop answering (MAC given)
    uint32_t dwIcmpReplyMs;    // 1000: ICMP receive and send time-out of one round
    uint32_t dwSearchRounds;   // 31: discovery searches for the MAC
    uint32_t dwSearchWaitMs;   // 5000: wait after each search
    uint32_t dwSearchPassMs;   // discovery worker pass (0: the engine's default)
    uint32_t dwRestoreRounds;  // 3: restore attempts before giving up
} TUpgradeTiming;

// One upgrade request (the facade fills it).
typedef struct TUpgradeInfo {
    char szVersion[DEVINFO_VERSION_SIZE];  // the device's firmware version; selects its family
    int32_t iAddressKept;
    int32_t iFtpPort;  // 0: 21
    char szFirmwarePath[UPGRADE_PATH_SIZE];
    int32_t iSkipRestore;            // option 0
    int32_t iWholeImage;             // option 2: sent unchanged as "flashall.bin"
    int32_t iNoWait;                 // option 3
    int32_t iRebootWaitS;            // option 1: at most 120; 0 means 60
    char szMAC[UPGRADE_MAC_SIZE];    // 12 hexadecimal digits, or empty
    const TUpgradeTiming *ptTiming;  // null: defaults
} TUpgradeInfo;

// Upgrades one device; blocks for the whole run (upload plus reboot wait).
// pfNotify receives a TSMONotifyInfo (context pvContext, result = UPG_*
// code) for every stage. 0 on success; UPGRADE_E_*; codes of the FTP and
// HTTP operations. Asserts its pointer arguments. Not on the scheduler
// thread (there SCHED_E_ON_SCHEDULER at once, nothing done).
SCODE SMO_Upgrade(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                  const TDeviceInfo *ptDeviceInfo, const TUpgradeInfo *ptUpgradeInfo);

// ---- support functions (any thread; they block only as said) ----

// Out pszPath (UPGRADE_PATH_SIZE bytes): a new folder "extXXXXXX" in the
// temporary folder ($TMPDIR, else /tmp) of mode 0700 (unique, never shared
// with another run). 0;
// UPGRADE_E_TEMP_DIR (pszPath emptied) when none can be made.
SCODE Upgrade_MakeTempDir(char *pszPath);

// Copies the firmware file into pszFolder as "flashall.bin" (bWhole), else
// "flash.bin" for kind 0 and "flash.pkg" for the others, in 10240-byte
// blocks. 0; UPGRADE_E_FILE_OPEN, UPGRADE_E_FILE_WRITE, UPGRADE_E_FILE_SHORT.
SCODE Upgrade_CopyFlashFile(int iKind, const char *pszSource, const char *pszFolder, int bWhole);

typedef struct TUpgradeFlashImage {
    const char *pszSource;
    const char *pszOutFolder;
} TUpgradeFlashImage;

// Unpacks a kind 0, 1 or 2 package into the output folder ("flash.bin" and
// the named folders and files). Names with a '/' start, a ".." level or
// longer than the path limit are refused. 0 when the whole package was
// assembled; ERR_OUT_OF_MEMORY (0x80000002) source cannot be opened;
// ERR_INVALID_ARG (0x80000003) bad magic; 0x80000006 output folder
// unusable; ERR_VERSION_MISMATCH (0x80000005) a record ends before its
// length; ERR_NOT_SUPPORTED (0x80000004) a piece is not written in full;
// UPGRADE_E_IMAGE_CUT when an unexpected record, a refused name or a file
// that cannot be created ends the assembly early.
SCODE Upgrade_MakeFlashImage(const TUpgradeFlashImage *ptRequest);

// Visitor of Upgrade_ScanDirectory: 0 stops the walk, anything else goes on.
typedef int (*PFUpgradeVisitor)(void *pvUser, const char *pszRoot, const char *pszRelative, int bIsFile);

#define UPGRADE_SCAN_POST 0  // sub-folder contents, then the visitor on it
#define UPGRADE_SCAN_PRE 1   // visitor on the sub-folder, then its contents
#define UPGRADE_SCAN_TOP 2   // visitor only; no descent

// Walks pszRoot/pszRelative: files first, then sub-folders by the mode.
// Entries are visited in name order. 0 at the end; 1 when the folder cannot
// be opened; UPGRADE_E_TREE_WALK when a sub-folder cannot be opened or an
// entry cannot be examined (the walk stops: nothing is skipped silently);
// 0xffffffff when a visitor stopped the walk or a path would exceed 259
// characters.
SCODE Upgrade_ScanDirectory(const char *pszRoot, const char *pszRelative, PFUpgradeVisitor pfVisitor, void *pvUser,
                            int iMode);
// Visitors: delete the entry (a folder must be empty); add a file's size to
// *(uint64_t *)pvTotal. Both return 1.
int Upgrade_DeleteEntry(void *pvUser, const char *pszRoot, const char *pszRelative, int bIsFile);
int Upgrade_SizeEntry(void *pvTotal, const char *pszRoot, const char *pszRelative, int bIsFile);

// '6' for a version beginning "QS4203" (any case), else its third character
// ('\0' for a shorter text). '3' or lower marks the older family.
char Upgrade_VersionSeries(const char *pszVersion);

// Waits until pszHost (an IPv4 address or host name; a text beginning with
// '-' is refused) first stops and then again answers the system's ping
// program (one echo request, one-second deadline, started without a shell),
// reporting UPG_REBOOT, UPG_REBOOTING and UPG_REBOOT_DONE through pfNotify
// (may be null). Blocks up to dwLimitMs. 0; UPGRADE_E_PING_LIMIT;
// UPGRADE_E_PING_START; ERR_INVALID_ARG for a refused host.
SCODE Upgrade_PingCommand(uint32_t dwLimitMs, const char *pszHost, const TUpgradeTiming *ptTiming, PFSMONotify pfNotify,
                          void *pvContext);

// Raw ICMP echo to pszHost (IPv4 text) until it answers (bUntilSilent 0) or
// a round passes without its answer (1), at most dwLimitMs. Replies count
// only with this run's random identifier and current sequence number.
// dwReplyMs 0: 1000. Needs the right to open raw sockets. 0;
// UPGRADE_E_ICMP_SOCKET, UPGRADE_E_ICMP_SOCKOPT, UPGRADE_E_ICMP_IO,
// UPGRADE_E_ICMP_LIMIT, ERR_OUT_OF_MEMORY, ERR_INVALID_ARG (bad address).
SCODE Upgrade_PingICMP(uint32_t dwLimitMs, const char *pszHost, int bUntilSilent, uint32_t dwReplyMs);

#define UPGRADE_ECHO_SIZE 44u
// An echo request of dwLength (>= 12) bytes: type 8, identifier, sequence,
// the time in seconds, pattern 0x45 from byte 12, the checksum last.
void Upgrade_InitEchoPacket(uint8_t *pbyPacket, uint32_t dwLength, uint16_t wId, uint16_t wSeq);
// The Internet checksum (RFC 1071), an odd last byte added as is.
uint16_t Upgrade_IcmpChecksum(const uint8_t *pbyData, uint32_t dwLength);
// Milliseconds from (dwSec1, dwMs1) to (dwSec2, dwMs2).
uint32_t Upgrade_ElapsedMs(uint32_t dwSec1, uint32_t dwMs1, uint32_t dwSec2, uint32_t dwMs2);
// The current time in seconds (wall clock; only stamped into echo requests).
uint32_t Upgrade_Now(void);

// ---- the facade ----

#define UPGRADE_OPTION_VERSION 0x1000003u

typedef struct TUpgradeContext *HUpgrade;

// Progress and completion: (handle, context, code, data 1, data 2).
typedef int (*PFUpgradeNotify)(HUpgrade hUpgrade, void *pvContext, uint32_t dwCode, uint32_t dwData1, uint32_t dwData2);

typedef struct TUpgradeOption {
    uint32_t dwVersion;        // UPGRADE_OPTION_VERSION
    void *pvBuffer;            // caller memory for the context (Upgrade_GetContextSize bytes), or null
    uint32_t dwAlignShift;     // used only by Upgrade_GetContextSize
    uint32_t dwTimeoutMs;      // idle time-out of the handle's token, as given (the application passes 120000)
    PFUpgradeNotify pfNotify;  // required
    void *pvContext;
    TSchedulerAgent *hScheAgent;  // required
} TUpgradeOption;

typedef struct TUpgradeDevice {
    char szHost[24];
    char szUser[40];
    char szPassword[128];
    uint32_t dwHttpPort;
} TUpgradeDevice;

typedef struct TUpgradeFirmware {
    char szFirmwarePath[UPGRADE_PATH_SIZE];
    char szMAC[13];  // 12 hexadecimal digits, or empty
} TUpgradeFirmware;

// Out *phUpgrade. ERR_INVALID_ARG without handle cell, option, callback or
// agent (checked before the version); ERR_VERSION_MISMATCH; ERR_OUT_OF_MEMORY.
SCODE Upgrade_Initial(HUpgrade *phUpgrade, const TUpgradeOption *ptOption);
// Frees an allocated context and clears *phUpgrade; a context in the
// caller's buffer is left alone and the handle kept. 0 (also for null).
SCODE Upgrade_Release(HUpgrade *phUpgrade);
// Context size rounded up to 2^dwAlignShift (shift above 16 is taken as 16).
uint32_t Upgrade_GetContextSize(const TUpgradeOption *ptOption);
// Stores the device and reads its facts (SMO_GetDeviceInfo). Blocking.
// ERR_INVALID_ARG for null, or a text not terminated within its field or
// too long for the device record (a password over 64 characters).
SCODE Upgrade_GetDeviceInfo(HUpgrade hUpgrade, const TUpgradeDevice *ptDevice);
// Runs SMO_Upgrade with the device's facts, the options and the firmware.
// Blocking. ERR_INVALID_ARG for null or unterminated texts.
SCODE Upgrade_Start(HUpgrade hUpgrade, const TUpgradeFirmware *ptFirmware);
// FirmwareFile_ReadInfo into the caller's zeroed record; ERR_INVALID_ARG for null.
SCODE Upgrade_CheckFirmwareFile(const char *pszPath, TFirmwareFileInfo *ptInfo);
// Option 0 skip-restore, 1 reboot wait seconds (at most 120), 2 whole image,
// 3 no-wait. 0; ERR_INVALID_ARG for another option, a value over 120 for
// option 1, or a null handle.
SCODE Upgrade_SetOption(HUpgrade hUpgrade, uint32_t dwOption, uint32_t dwValue);
// The pauses of the next Upgrade_Start (null: defaults). 0; ERR_INVALID_ARG.
SCODE Upgrade_SetTiming(HUpgrade hUpgrade, const TUpgradeTiming *ptTiming);
// The completion callback handed to the operations: calls the handle's callback.
int Upgrade_OnNotify(TSMONotifyInfo *ptInfo);

#endif
