// The agent record, for the engine's own operations and socket objects.
#ifndef SERVERMANAGER_SCHEDULERAGENTPRIV_H
#define SERVERMANAGER_SCHEDULERAGENTPRIV_H

#include "oslayer/ResolvConf.h"
#include "servermanager/SchedulerAgent.h"

struct TSchedulerAgent {
    TScheduler tScheduler;  // first: the agent handle is also the scheduler handle
    TSocketOperPartMaker tSocketPM;
    TPartMaker tTimerPM;
    TPartMaker tGeneralPM;
    TNameServerInfo *ptNameServers;  // points into this block, after the record
    uint32_t dwNameServerCount;
    uint32_t dwMadeSteps;  // how far SchedulerAgent_Initial got
};

#endif
