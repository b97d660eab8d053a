// Records shared by the current-generation driver and the public device API:
// a device's connect settings, the completion record of an asynchronous call,
// the request handle of a reply read in parts, and the driver's result codes.
// Ownership: the caller owns every record given to the driver; the driver
// copies TDeviceProperty and keeps a TServerManagerNotify only until its
// callback has run. Threads: records only. Time-outs: TDeviceProperty's
// time-out bounds one device request (ms, monotonic clock).
#ifndef SERVERCONTROLLER_SERVERCONTROLLERTYPES_H
#define SERVERCONTROLLER_SERVERCONTROLLERTYPES_H

#include <cstdint>

#include "sdkcommon/SCode.h"

// Driver codes (library 0x8008; append only, never renumber).
#define SC_E_NO_DEVICE_SLOT ((SCODE)0x80080000u)      // every device slot of the core is taken
#define SC_E_TOO_MANY_REQUESTS ((SCODE)0x80080001u)   // ten requests already in flight
#define SC_E_MODEL_NAME_CUT ((SCODE)0x80080002u)      // model name cut to the buffer
#define SC_E_DISCONNECT_BUSY ((SCODE)0x80080003u)     // a disconnect or cancel is in progress
#define SC_E_UNEXPECTED_CONTENT ((SCODE)0x80080005u)  // the device did not answer as expected
#define SC_E_BAD_NAME ((SCODE)0x80080010u)            // bad parameter name or command
#define SC_E_NOT_CONNECTED ((SCODE)0x80080011u)       // the device was never opened
#define SC_E_PARAM_NOT_FOUND ((SCODE)0x80080012u)
#define SC_E_CUT ((SCODE)0x80080013u)  // value or list cut to the buffer
#define SC_E_NAME_TOO_LONG ((SCODE)0x80080014u)
#define SC_E_COMMAND_TOO_LONG ((SCODE)0x80080020u)
#define SC_E_DIDO_INDEX ((SCODE)0x80080030u)       // a digital I/O index beyond the array
#define SC_E_MOTION_FIELD ((SCODE)0x80080040u)     // a motion window field missing
#define SC_E_PRIVACY_FIELD ((SCODE)0x80080041u)    // a privacy-mask window field missing
#define SC_E_UART_SHORT ((SCODE)0x80080050u)       // fewer serial bytes than asked
#define SC_E_HTTPS_TOO_LARGE ((SCODE)0x80080060u)  // HTTPS reply larger than the buffer
#define SC_E_REPLY_LENGTH ((SCODE)0x80080061u)     // HTTPS reply length absent or beyond the limit
#define SC_E_REPLY_FRAMING ((SCODE)0x80080062u)    // HTTPS reply body framing broken or unknown
#define SC_E_NO_HTTPS_SLOT ((SCODE)0xFFFFFFFFu)    // all ten HTTPS connection or worker slots taken
#define SC_S_STARTED ((SCODE)0x00080000u)          // a non-blocking disconnect started
#define SC_S_MORE_DATA ((SCODE)0x00080020u)        // more reply data to read

// A short text for each code above; null for any other code. Any thread.
const char *ServerController_GetCodeText(SCODE scCode);

#define SC_HOST_SIZE 129u
#define SC_USER_SIZE 65u
#define SC_PASSWORD_SIZE 65u
#define SC_CAPABILITY_QUERY_SIZE 1056u

// Certificate events of the HTTPS path, as the driver passes them on.
#define SC_CERT_EV_ASK_ACCEPT 1  // data: the common name (const char *); 0 accepts and pins it
#define SC_CERT_EV_PROBLEM 2     // data: the TLS layer's problem code
#define SC_CERT_EV_VERIFY 3      // data: the verification result

// Certificate-event callback: context, event, data. Runs on the thread that
// connects (a caller's thread or an HTTPS worker).
typedef int32_t (*PFServerControllerCertEvent)(void *pvContext, int32_t iEvent, uintptr_t uData);

// The connect settings of one device.
typedef struct TDeviceProperty {
    char szHost[SC_HOST_SIZE];  // IPv4 address text (HTTPS: dotted form only) or host name
    char szUser[SC_USER_SIZE];
    char szPassword[SC_PASSWORD_SIZE];
    int32_t iHttpPort;
    int32_t iFtpPort;                         // not used by this driver
    int32_t iTimeout;                         // ms per device request
    int32_t bUseSSL;                          // non-zero: HTTPS
    int32_t iSSLMode;                         // TLS library mode: 0, 1 certificates unexamined; 2 pinned
    PFServerControllerCertEvent pfCertEvent;  // may be null
    void *pvCertContext;
    int32_t bOlderDriverFirst;  // read by the public layer only
} TDeviceProperty;

typedef struct TServerManagerNotifyInfo {
    void *hDevice;    // the driver's device object (TServerControllerDevInfo)
    void *pvContext;  // the notify record's context
    SCODE scResult;
    uintptr_t uData1;  // per operation
    uintptr_t uData2;
} TServerManagerNotifyInfo;

typedef void (*PFServerManagerNotify)(TServerManagerNotifyInfo *ptInfo);

// Completion record of an asynchronous call; the caller keeps it valid until
// its callback has run.
typedef struct TServerManagerNotify {
    PFServerManagerNotify pfNotify;
    void *pvContext;
} TServerManagerNotify;

// The handle of a reply read in parts (fields in ServerControllerDevInfo.h).
typedef struct TServerControllerRequest TServerControllerRequest;

#endif
