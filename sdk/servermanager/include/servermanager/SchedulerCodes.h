// Result codes of the request engine and its connection operations.
// Append only; never renumber or reuse a number.
// Ownership: none. Threads: any. Time-outs: none.
#ifndef SERVERMANAGER_SCHEDULERCODES_H
#define SERVERMANAGER_SCHEDULERCODES_H

#include "sdkcommon/SCode.h"

// States (no failure bit).
#define SCHED_S_ALREADY_ADDED ((SCODE)0x00070010u)  // the part maker is already registered
#define SCHED_S_PENDING ((SCODE)0x00070040u)        // a procedure is still pending
#define SCHED_S_WOULDBLOCK ((SCODE)0x00070071u)     // an accept would block

// Failures.
#define SCHED_E_MUTEX ((SCODE)0x80070010u)         // a scheduler mutex could not be made
#define SCHED_E_NOT_ADDED ((SCODE)0x80070011u)     // the part maker is not registered
#define SCHED_E_THREAD ((SCODE)0x80070012u)        // the scheduler thread could not be started
#define SCHED_E_WAKEUP ((SCODE)0x80070013u)        // the scheduler's wake-up descriptor failed
#define SCHED_E_ON_SCHEDULER ((SCODE)0x80070014u)  // a blocking call on the scheduler thread (it would wait for itself)
#define SCHED_E_SHUTDOWN ((SCODE)0x80070041u)      // the part maker was shut down
#define SCHED_E_IDLE_TIMEOUT ((SCODE)0x80070042u)  // the request was idle too long
#define SCHED_E_REMOVED ((SCODE)0x80070043u)       // the request was removed
#define SCHED_E_END_OF_DATA ((SCODE)0x80070071u)   // the peer closed, or the content limit
#define SCHED_E_ADDRINFO ((SCODE)0x80070072u)      // no usable address for a host or server
#define SCHED_E_NO_ADDRESS ((SCODE)0x800700a1u)    // the name has no IPv4 nor IPv6 address
#define SCHED_E_NO_NAME_SERVER ((SCODE)0x800700a5u)  // the agent has no name server

// A short text for every code above; null for any other code.
const char *SchedulerCodes_GetText(SCODE scCode);

#endif
