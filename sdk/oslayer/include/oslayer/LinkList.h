// Intrusive circular doubly linked list with a sentinel head. A listed record
// starts with a TListNode; the list never allocates.
// Ownership: the caller owns holder and nodes. Threads: none locks; callers
// serialise. Time-outs: none, nothing blocks.
// Null pointers, and a reference or target that is the holder's own tHead,
// are caller errors that end the process (SDK_ASSERT).
#ifndef OSLAYER_LINKLIST_H
#define OSLAYER_LINKLIST_H

#include <cstdint>

#include "sdkcommon/SCode.h"

// The list is empty, or the asked-for neighbour does not exist.
#define LINKLIST_ERR_NO_NODE ((SCODE)0x80070000u)

typedef struct TListNode {
    struct TListNode *ptNext;
    struct TListNode *ptPrev;
} TListNode;

typedef struct TListHolder {
    TListNode tHead;  // sentinel: next is the first node, prev the last
    int32_t iCount;
} TListHolder;

// Empties the holder (forgets any nodes it had). Returns S_OK.
SCODE LinkList_Initial(TListHolder *ptListHolder);

// Link ptTarget in as the first / last node. Return S_OK.
SCODE LinkList_AddHead(TListHolder *ptListHolder, TListNode *ptTarget);
SCODE LinkList_AddTail(TListHolder *ptListHolder, TListNode *ptTarget);

// Link ptTarget in just before / after ptRef, a node of this list.
// ERR_INVALID_ARG (nothing changed) when the list is empty; else S_OK.
SCODE LinkList_InsertBefore(TListHolder *ptListHolder, TListNode *ptRef, TListNode *ptTarget);
SCODE LinkList_InsertAfter(TListHolder *ptListHolder, TListNode *ptRef, TListNode *ptTarget);

// Out *pptTarget: the first / last node. LINKLIST_ERR_NO_NODE when empty
// (*pptTarget untouched).
SCODE LinkList_PeekHead(TListHolder *ptListHolder, TListNode **pptTarget);
SCODE LinkList_PeekTail(TListHolder *ptListHolder, TListNode **pptTarget);

// Out *pptTarget: the node after / before ptRef. LINKLIST_ERR_NO_NODE when
// the list is empty or ptRef is the last / first node (*pptTarget untouched).
SCODE LinkList_PeekNext(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget);
SCODE LinkList_PeekPrev(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget);

// Unlinks ptTarget (not checked to belong to this list) and clears its links.
// LINKLIST_ERR_NO_NODE when the list is empty; else S_OK.
SCODE LinkList_Remove(TListHolder *ptListHolder, TListNode *ptTarget);

// Unlinks the first node, clears its links and stores it in *pptTarget.
// *pptTarget is set to null first, so it is null on LINKLIST_ERR_NO_NODE.
SCODE LinkList_RemoveHead(TListHolder *ptListHolder, TListNode **pptTarget);

// Unlinks the last node, clears its links and stores it in *pptTarget.
// LINKLIST_ERR_NO_NODE when empty (*pptTarget untouched).
SCODE LinkList_RemoveTail(TListHolder *ptListHolder, TListNode **pptTarget);

// Unlink the node after / before ptRef and store it in *pptTarget.
// LINKLIST_ERR_NO_NODE when the list is empty or ptRef is the last / first
// node (*pptTarget untouched).
SCODE LinkList_RemoveNext(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget);
SCODE LinkList_RemovePrev(TListHolder *ptListHolder, TListNode *ptRef, TListNode **pptTarget);

// Appends every node of the source, in order, to the target's tail; the
// source ends empty. Both counts follow.
void LinkList_MoveAll(TListHolder *ptListHolderTarget, TListHolder *ptListHolderSrc);

#endif
