// Token time stamps: every idle test compares them with the monotonic tick.
#include "servermanager/StateToken.h"

void StateToken_UpdateTime(TStateToken *ptToken)
{
    SDK_ASSERT(ptToken);
    ptToken->dwTimeStamp = Scheduler_GetTickMs();
}

int StateToken_IsIdle(const TStateToken *ptToken, uint32_t dwNowTick)
{
    // A pass reads the tick once; a token refreshed after that (by a sibling
    // step, or by its owner on another thread) is ahead of it. Such a negative
    // age must not wrap into a huge one and time the request out.
    uint32_t dwAge = dwNowTick - ptToken->dwTimeStamp;
    return dwAge < 0x80000000u && dwAge > ptToken->dwIdleTimeout;
}
