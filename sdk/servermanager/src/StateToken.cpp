// Token time stamps: every idle test compares them with the monotonic tick.
#include "servermanager/StateToken.h"

void StateToken_UpdateTime(TStateToken *ptToken)
{
    SDK_ASSERT(ptToken);
    ptToken->dwTimeStamp = Scheduler_GetTickMs();
}

int StateToken_IsIdle(const TStateToken *ptToken, uint32_t dwNowTick)
{
    return (uint32_t)(dwNowTick - ptToken->dwTimeStamp) > ptToken->dwIdleTimeout;
}
