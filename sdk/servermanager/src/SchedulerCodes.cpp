// Texts of the engine's codes, for diagnostics and tests.
#include "servermanager/SchedulerCodes.h"

// Turns a result code into a fixed English text through one switch, with no state and no
// allocation. The texts are string literals, so they stay valid for the whole run and must not be
// changed or freed. A code that is not listed, S_OK included unless it equals one here, gives
// null, which callers must check before printing.
const char *SchedulerCodes_GetText(SCODE scCode)
{
    switch (scCode) {
    case SCHED_S_ALREADY_ADDED: return "part maker already registered";
    case SCHED_S_PENDING: return "still pending";
    case SCHED_S_WOULDBLOCK: return "would block";
    case SCHED_E_MUTEX: return "scheduler lock could not be made";
    case SCHED_E_NOT_ADDED: return "part maker not registered";
    case SCHED_E_THREAD: return "scheduler thread could not be started";
    case SCHED_E_WAKEUP: return "scheduler wake-up descriptor could not be made";
    case SCHED_E_ON_SCHEDULER: return "blocking call refused on the scheduler thread";
    case SCHED_E_SHUTDOWN: return "part maker shut down";
    case SCHED_E_IDLE_TIMEOUT: return "idle time-out";
    case SCHED_E_REMOVED: return "request removed";
    case SCHED_E_END_OF_DATA: return "end of data";
    case SCHED_E_ADDRINFO: return "no usable address";
    case SCHED_E_NO_ADDRESS: return "name has no address";
    case SCHED_E_NO_NAME_SERVER: return "no name server";
    default: return nullptr;
    }
}
