// Helpers shared by the part-maker kinds: the life of one target from the
// moment the scheduler thread takes it until it is called back and freed.
#ifndef SERVERMANAGER_PARTMAKERPRIV_H
#define SERVERMANAGER_PARTMAKERPRIV_H

#include "servermanager/Scheduler.h"

// dwCurrentRemoved: set while the current target runs when a removal matched it.
#define PARTMAKER_CURRENT_REMOVED 0x100u

// Under the target lock: the target becomes current.
void PartMaker_BeginCurrent(TPartMaker *ptPM, TPMTarget *ptTarget);
// Calls the target back (outside the lock) and frees it; clears current when
// it was the current target.
void PartMaker_Complete(TPartMaker *ptPM, TPMTarget *ptTarget, uint32_t dwData1, uint32_t dwData2, SCODE scResult);
// The current target stays pending: listed again (at the head or the tail of
// ptList), unless a removal matched it while it ran: then it ends here with
// SCHED_E_REMOVED (none when the removal was silent).
void PartMaker_PutBack(TPartMaker *ptPM, TPMTarget *ptTarget, TListHolder *ptList, int bAtHead);
// Completes every target of the list with SCHED_E_SHUTDOWN, one at a time.
void PartMaker_ShutDownList(TPartMaker *ptPM, TListHolder *ptList);
// Under the target lock: moves the matching targets of ptList to ptRemoved.
void PartMaker_TakeMatches(TListHolder *ptList, uint32_t dwFlags, const void *pvKey, PFPartMakerMatch pfMatch,
                           TListHolder *ptRemoved);
// Token key match (SCHED_REMOVE_BY_KEY2 picks the second key).
int PartMaker_MatchKey(const TPMTarget *ptTarget, uint32_t dwFlags, const void *pvKey);
// PartMaker_RemoveToken with a match function of the caller's.
SCODE PartMaker_RemoveMatching(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey, PFPartMakerRemoveHook pfRmToken,
                               PFPartMakerMatch pfMatch);
// Under the target lock: gives a target's memory back.
void PartMaker_FreeTarget(TPartMaker *ptPM, TPMTarget *ptTarget);
// Adds a descriptor to the thread's sleep set; when the set cannot grow the
// sleep is cut to 1 ms instead, so nothing is missed.
void SchedulerWait_Add(TSchedulerWait *ptWait, int sock, short sEvents);
// Lowers the sleep to at most iMs.
void SchedulerWait_Limit(TSchedulerWait *ptWait, int iMs);
static inline TPMTarget *PartMaker_FromNode(TListNode *ptNode)
{
    return (TPMTarget *)ptNode;
}

#endif
