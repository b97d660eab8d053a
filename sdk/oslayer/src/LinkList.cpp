// Intrusive circular list: every operation is a few pointer moves around the
// sentinel, so an empty list needs no special case once it has been checked.
#include "oslayer/LinkList.h"

#include <cstddef>

// Threads nodes that callers own into a ring through the holder's tHead, whose ptNext is the first
// node and ptPrev the last; nothing is allocated or freed. LinkList_Initial must run before any
// other call. Single nodes enter through LinkBetween, which expects two adjacent nodes and leaves
// iCount to its caller, and leave through Unlink, which lowers iCount itself. No call checks that
// a node belongs to the given holder, and there is no lock, so both are up to the caller.
static void LinkBetween(TListNode *ptPrev, TListNode *ptNext, TListNode *ptNode)
{
    ptNode->ptPrev = ptPrev;
    ptNode->ptNext = ptNext;
    ptPrev->ptNext = ptNode;
    ptNext->ptPrev = ptNode;
}

// The node must be linked in this very holder, because its count is the one that drops.
static void Unlink(TListHolder *ptListHolder, TListNode *ptNode)
{
    // The neighbours are joined while the node's own links are still intact; clearing those first
    // would lose both neighbours.
    ptNode->ptPrev->ptNext = ptNode->ptNext;
    ptNode->ptNext->ptPrev = ptNode->ptPrev;
    ptNode->ptNext = nullptr;
    ptNode->ptPrev = nullptr;
    ptListHolder->iCount--;
}

// Looks at the ring and not at iCount. A holder that is merely zeroed does not count as empty,
// since its ptNext is null and not the sentinel.
static bool IsEmpty(const TListHolder *ptListHolder)
{
    return ptListHolder->tHead.ptNext == &ptListHolder->tHead;
}

// An empty ring is a sentinel that points to itself both ways. Nodes still linked are not visited,
// so calling this on a filled list just lets go of them.
SCODE LinkList_Initial(TListHolder *ptListHolder)
{
    SDK_ASSERT(ptListHolder != nullptr);
    ptListHolder->tHead.ptNext = &ptListHolder->tHead;
    ptListHolder->tHead.ptPrev = &ptListHolder->tHead;
    ptListHolder->iCount = 0;
    return S_OK;
}

// The target must not be in a list already, because its links are overwritten. In an empty list
// both neighbours are the sentinel, so the node becomes head and tail at once.
SCODE LinkList_AddHead(TListHolder *ptListHolder, TListNode *ptTarget)
{
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptTarget != nullptr);
    LinkBetween(&ptListHolder->tHead, ptListHolder->tHead.ptNext, ptTarget);
    ptListHolder->iCount++;
    return S_OK;
}

SCODE LinkList_AddTail(TListHolder *ptListHolder, TListNode *ptTarget)
{
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptTarget != nullptr);
    // The sentinel's ptPrev is the current tail, so no walk is needed: adding C to A, B gives A,
    // B, C.
    LinkBetween(ptListHolder->tHead.ptPrev, &ptListHolder->tHead, ptTarget);
    ptListHolder->iCount++;
    return S_OK;
}

SCODE LinkList_InsertBefore(TListHolder *ptListHolder, TListNode *ptRef, TListNode *ptTarget)
{
    SCODE scResult = S_OK;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptRef != nullptr);
    SDK_ASSERT(ptTarget != nullptr);
    // An empty list cannot contain ptRef, so the call is refused and ptTarget stays untouched.
    if (IsEmpty(ptListHolder)) {
        scResult = ERR_INVALID_ARG;
    } else {
        SDK_ASSERT(ptRef != &ptListHolder->tHead);
        // If ptRef is the head, its ptPrev is the sentinel and the target becomes the new head.
        LinkBetween(ptRef->ptPrev, ptRef, ptTarget);
        ptListHolder->iCount++;
    }
    return scResult;
}

SCODE LinkList_InsertAfter(TListHolder *ptListHolder, TListNode *ptRef, TListNode *ptTarget)
{
    SCODE scResult = S_OK;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptRef != nullptr);
    SDK_ASSERT(ptTarget != nullptr);
    if (IsEmpty(ptListHolder)) {
        scResult = ERR_INVALID_ARG;
    } else {
        SDK_ASSERT(ptRef != &ptListHolder->tHead);
        // If ptRef is the tail, its ptNext is the sentinel and the target becomes the new tail.
        LinkBetween(ptRef, ptRef->ptNext, ptTarget);
        ptListHolder->iCount++;
    }
    return scResult;
}

// The node stays in the list. On an empty list *pptTarget is left as it was, so callers must go by
// the return code.
SCODE LinkList_PeekHead(TListHolder *ptListHolder, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    if (!IsEmpty(ptListHolder)) {
        *pptTarget = ptListHolder->tHead.ptNext;
        scResult = S_OK;
    }
    return scResult;
}

SCODE LinkList_PeekTail(TListHolder *ptListHolder, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    if (!IsEmpty(ptListHolder)) {
        *pptTarget = ptListHolder->tHead.ptPrev;
        scResult = S_OK;
    }
    return scResult;
}

// Steps a forward walk: in A, B the call gives B for A and LINKLIST_ERR_NO_NODE for B. ptRef must
// still be linked, since removal nulls its links; a loop that removes nodes has to fetch the next
// one first.
SCODE LinkList_PeekNext(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptRef != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    if (!IsEmpty(ptListHolder) && ptRef->ptNext != &ptListHolder->tHead) {
        *pptTarget = ptRef->ptNext;
        scResult = S_OK;
    }
    return scResult;
}

SCODE LinkList_PeekPrev(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptRef != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    // Reaching the sentinel means ptRef is the head, so a backward walk ends here.
    if (!IsEmpty(ptListHolder) && ptRef->ptPrev != &ptListHolder->tHead) {
        *pptTarget = ptRef->ptPrev;
        scResult = S_OK;
    }
    return scResult;
}

// Takes a node out from any position in constant time, without searching for it.
// LINKLIST_ERR_NO_NODE reports only an empty list.
SCODE LinkList_Remove(TListHolder *ptListHolder, TListNode *ptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptTarget != nullptr);
    SDK_ASSERT(ptTarget != &ptListHolder->tHead);
    if (!IsEmpty(ptListHolder)) {
        Unlink(ptListHolder, ptTarget);
        scResult = S_OK;
    }
    return scResult;
}

// Sets *pptTarget to null before the check, so an empty list yields null here; the other removing
// calls leave it unchanged in that case.
SCODE LinkList_RemoveHead(TListHolder *ptListHolder, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    *pptTarget = nullptr;
    if (!IsEmpty(ptListHolder)) {
        // Kept in a local because Unlink moves tHead.ptNext on to the following node.
        TListNode *ptNode = ptListHolder->tHead.ptNext;
        Unlink(ptListHolder, ptNode);
        *pptTarget = ptNode;
        scResult = S_OK;
    }
    return scResult;
}

// The removed node comes back with null links and can be added to a list again at once.
SCODE LinkList_RemoveTail(TListHolder *ptListHolder, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    if (!IsEmpty(ptListHolder)) {
        TListNode *ptNode = ptListHolder->tHead.ptPrev;
        Unlink(ptListHolder, ptNode);
        *pptTarget = ptNode;
        scResult = S_OK;
    }
    return scResult;
}

SCODE LinkList_RemoveNext(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptRef != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    // Without the second test, a ptRef at the tail would have the sentinel itself unlinked and the
    // ring broken.
    if (!IsEmpty(ptListHolder) && ptRef->ptNext != &ptListHolder->tHead) {
        TListNode *ptNode = ptRef->ptNext;
        Unlink(ptListHolder, ptNode);
        *pptTarget = ptNode;
        scResult = S_OK;
    }
    return scResult;
}

// ptRef stays in place: with C as ptRef in A, B, C, B is handed out and A, C remain.
SCODE LinkList_RemovePrev(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget)
{
    SCODE scResult = LINKLIST_ERR_NO_NODE;
    SDK_ASSERT(ptListHolder != nullptr);
    SDK_ASSERT(ptRef != nullptr);
    SDK_ASSERT(pptTarget != nullptr);
    if (!IsEmpty(ptListHolder) && ptRef->ptPrev != &ptListHolder->tHead) {
        TListNode *ptNode = ptRef->ptPrev;
        Unlink(ptListHolder, ptNode);
        *pptTarget = ptNode;
        scResult = S_OK;
    }
    return scResult;
}

// Appends the whole source in its order, in constant time whatever its length: target A and source
// B, C give A, B, C with count 3 and an empty source.
void LinkList_MoveAll(TListHolder *ptListHolderTarget, TListHolder *ptListHolderSrc)
{
    SDK_ASSERT(ptListHolderTarget != nullptr);
    SDK_ASSERT(ptListHolderSrc != nullptr);
    // Moving a list onto itself would splice the sentinel into its own ring.
    if (ptListHolderTarget != ptListHolderSrc && !IsEmpty(ptListHolderSrc)) {
        TListNode *ptFirst = ptListHolderSrc->tHead.ptNext;
        TListNode *ptLast = ptListHolderSrc->tHead.ptPrev;
        // In an empty target this is the sentinel, so the next write sets the list's head without
        // a special case.
        TListNode *ptOldTail = ptListHolderTarget->tHead.ptPrev;
        ptOldTail->ptNext = ptFirst;
        ptFirst->ptPrev = ptOldTail;
        ptLast->ptNext = &ptListHolderTarget->tHead;
        ptListHolderTarget->tHead.ptPrev = ptLast;
        ptListHolderTarget->iCount += ptListHolderSrc->iCount;
        // Must come last, as it zeroes the count added above. Without it the source's sentinel
        // would still point at nodes that now belong to the target.
        LinkList_Initial(ptListHolderSrc);
    }
}
