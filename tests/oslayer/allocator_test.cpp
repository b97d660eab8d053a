// Batch allocator and size-class pool: node reuse and zeroing, block growth,
// alignment and bounds of whole nodes, size-class sharing, and failed
// allocations that leave everything as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "oslayer/BatchAllocator.h"
#include "oslayer/OSFault.h"
#include "oslayer/SizePool.h"

namespace {

// Disarms in the destructor because a failing ASSERT returns from the test early; a fault left
// armed would then hit an unrelated test.
class FaultGuard {
public:
    ~FaultGuard() { OSFault_DisarmAll(); }
};

// Steps back from the embedded tAllocator member to the entry around it. This holds only for
// allocators handed out by a SizePool; one made on its own has no entry in front of it.
TSizePoolEntry *EntryOf(TBatchAllocator *ptAllocator)
{
    return reinterpret_cast<TSizePoolEntry *>(reinterpret_cast<char *>(ptAllocator) -
                                              offsetof(TSizePoolEntry, tAllocator));
}

TEST(BatchAllocatorTest, FreedNodeComesBackFirstAndZeroed)
{
    TBatchAllocator *pt = nullptr;
    ASSERT_EQ(S_OK, BatchAllocator_Create(&pt, 4, 24));
    // Creating the allocator makes no block; the first pfAlloc does.
    EXPECT_EQ(nullptr, pt->ptBlockRing);
    void *pvA = nullptr;
    void *pvB = nullptr;
    ASSERT_EQ(S_OK, pt->pfAlloc(pt, 24, &pvA));
    ASSERT_EQ(S_OK, pt->pfAlloc(pt, 24, &pvB));
    // The returned pointer is the start of the whole node, links included, so a full node spans
    // the link bytes plus the 24 asked for. Dirtying all of it makes the later zero check
    // meaningful.
    std::memset(pvA, 0xAB, BATCHALLOC_LINK_BYTES + 24);
    std::memset(pvB, 0xCD, BATCHALLOC_LINK_BYTES + 24);

    // pfFreeNode nulls the pointer it is given, so copies are freed and pvA and pvB stay available
    // for the address checks below.
    void *pvFreeA = pvA;
    void *pvFreeB = pvB;
    ASSERT_EQ(S_OK, pt->pfFreeNode(pt, &pvFreeA));
    ASSERT_EQ(S_OK, pt->pfFreeNode(pt, &pvFreeB));
    EXPECT_EQ(nullptr, pvFreeA);
    EXPECT_EQ(nullptr, pvFreeB);

    // Last freed, first reused; zeroed over the links and the asked-for bytes.
    void *pv = nullptr;
    // Asks for 10 of the 24 bytes. Only the links and those 10 must come back zero; the remaining
    // 14 are left unchecked.
    ASSERT_EQ(S_OK, pt->pfAlloc(pt, 10, &pv));
    EXPECT_EQ(pvB, pv);
    const unsigned char *pby = static_cast<unsigned char *>(pv);
    for (size_t i = 0; i < BATCHALLOC_LINK_BYTES + 10; i++)
        ASSERT_EQ(0, pby[i]) << i;
    ASSERT_EQ(S_OK, pt->pfAlloc(pt, 24, &pv));
    EXPECT_EQ(pvA, pv);
    // Both reused nodes came from the free list, so the one block of four units was enough.
    EXPECT_EQ(1u, pt->dwBlockCount);
    EXPECT_EQ(S_OK, pt->pfDestroy(pt));
}

// Every node of several blocks is written whole (links and payload) and must
// neither overlap another nor leave its block (AddressSanitizer checks that).
TEST(BatchAllocatorTest, NodesAreAlignedDistinctAndHoldTheirWholeSize)
{
    // Sizes such as 1, 13 and 129 are not multiples of the alignment, so they show whether nodes
    // are rounded up before being laid side by side.
    for (uint32_t dwSize : {1u, 8u, 13u, 36u, 100u, 129u}) {
        TBatchAllocator tAlloc;
        BatchAllocator_Initial(&tAlloc, 5, dwSize);
        std::set<uintptr_t> setSeen;
        std::vector<void *> vpv;
        for (int i = 0; i < 12; i++) {
            void *pv = nullptr;
            ASSERT_EQ(S_OK, BatchAllocator_Alloc(&tAlloc, dwSize, &pv));
            EXPECT_EQ(0u, (uintptr_t)pv % alignof(std::max_align_t)) << dwSize;
            // Each node gets its own nonzero value, 1 to 12. The values are read back only after
            // every node is written, so an overlap shows as a neighbour's value.
            std::memset(pv, i + 1, BATCHALLOC_LINK_BYTES + dwSize);
            EXPECT_TRUE(setSeen.insert((uintptr_t)pv).second);
            vpv.push_back(pv);
        }
        for (int i = 0; i < 12; i++) {
            const unsigned char *pby = static_cast<unsigned char *>(vpv[i]);
            for (size_t j = 0; j < BATCHALLOC_LINK_BYTES + dwSize; j++)
                ASSERT_EQ(i + 1, pby[j]) << dwSize << " node " << i;
        }
        // Twelve nodes at five to a block fill two blocks and take two nodes of a third.
        EXPECT_EQ(3u, tAlloc.dwBlockCount) << dwSize;
        BatchAllocator_FreeBlocks(&tAlloc);
    }
}

TEST(BatchAllocatorTest, FreeBlocksLeavesAnEmptyReusableRecord)
{
    TBatchAllocator tAlloc;
    BatchAllocator_Initial(&tAlloc, 2, 16);
    void *pv = nullptr;
    // Three nodes at two to a block leave two blocks to free and one node still on the free list.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(S_OK, BatchAllocator_Alloc(&tAlloc, 16, &pv));
    BatchAllocator_FreeBlocks(&tAlloc);
    EXPECT_EQ(nullptr, tAlloc.ptBlockRing);
    EXPECT_EQ(nullptr, tAlloc.ptFreeList);
    EXPECT_EQ(0u, tAlloc.dwBlockCount);
    // The unit count and node size survive, which is what lets the record allocate again without
    // another Initial.
    EXPECT_EQ(2u, tAlloc.dwUnitNum);
    EXPECT_EQ(16u, tAlloc.dwNodeSize);
    // A stale free list would hand out freed memory here.
    ASSERT_EQ(S_OK, BatchAllocator_Alloc(&tAlloc, 16, &pv));
    std::memset(pv, 1, BATCHALLOC_LINK_BYTES + 16);
    EXPECT_EQ(1u, tAlloc.dwBlockCount);
    BatchAllocator_FreeBlocks(&tAlloc);
    BatchAllocator_FreeBlocks(&tAlloc);  // twice is harmless
}

TEST(BatchAllocatorTest, FailedBlockLeavesAllocatorAsItWas)
{
    FaultGuard tGuard;
    TBatchAllocator tAlloc;
    BatchAllocator_Initial(&tAlloc, 2, 8);
    void *pv = nullptr;
    ASSERT_EQ(S_OK, BatchAllocator_Alloc(&tAlloc, 8, &pv));
    ASSERT_EQ(S_OK, BatchAllocator_Alloc(&tAlloc, 8, &pv));
    // Both units of the only block are now in use, so the next allocation must ask for a new
    // block. The bytewise copy catches a change to any field.
    TBatchAllocator tBefore = tAlloc;
    // A recognisable non-null value, so the check below can tell that a failed call did not write
    // the out pointer.
    void *pvOut = &tBefore;
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, BatchAllocator_Alloc(&tAlloc, 8, &pvOut));
    EXPECT_EQ(0, std::memcmp(&tBefore, &tAlloc, sizeof(tAlloc)));
    EXPECT_EQ(&tBefore, pvOut);
    // The armed fault fires once, so the same call now succeeds and adds the second block.
    ASSERT_EQ(S_OK, BatchAllocator_Alloc(&tAlloc, 8, &pvOut));
    EXPECT_EQ(2u, tAlloc.dwBlockCount);
    BatchAllocator_FreeBlocks(&tAlloc);

    TBatchAllocator *pt = nullptr;
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, BatchAllocator_Create(&pt, 4, 4));
    EXPECT_EQ(nullptr, pt);
}

// EXPECT_DEATH runs each statement in a child process, so tAlloc is not changed here. The patterns
// are matched against the text the dying process prints, so rewording one of these conditions in
// the allocator means changing it here too.
TEST(BatchAllocatorTest, CallerErrorsEndTheProcess)
{
    TBatchAllocator tAlloc;
    BatchAllocator_Initial(&tAlloc, 4, 8);
    void *pv = nullptr;
    TBatchAllocator *pt = nullptr;
    EXPECT_DEATH(BatchAllocator_Alloc(&tAlloc, 9, &pv), "sizToBeAllocated <= ptBatAlloc->dwNodeSize");
    EXPECT_DEATH(BatchAllocator_FreeNode(&tAlloc, &pv), "pptMem");
    EXPECT_DEATH(BatchAllocator_Create(&pt, 0, 8), "dwUnitNum > 0");
    EXPECT_DEATH(BatchAllocator_Create(&pt, 8, 0), "dwSizePerUnit > 0");
}

class SizePoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, SizePool_Initial(&m_ptPool)); }
    // Faults are disarmed before the release. The null check is for a test that has already
    // released the pool itself.
    void TearDown() override
    {
        OSFault_DisarmAll();
        if (m_ptPool != nullptr) {
            EXPECT_EQ(S_OK, SizePool_Release(&m_ptPool));
        }
    }
    TSizePool *m_ptPool = nullptr;
};

TEST_F(SizePoolTest, SizesShareRoundedClasses)
{
    struct {
        uint32_t dwFirst;
        uint32_t dwSecond;
        // Sizes up to 128 round up to a multiple of 8 and larger ones to a multiple of 32: 44
        // becomes 48, 129 becomes 160, and 4993 becomes 5024 (157 * 32). Size 0 is a class of its
        // own.
        uint32_t dwNodeSize;
        // The expected counts equal 4096 / (node size + 8) rounded down, but not below 20: 48
        // gives 4096 / 56 = 73, while 5024 would give 0 and gets 20.
        uint32_t dwUnitNum;
        bool bSmall;
    } atCases[] = {
        {44, 48, 48, 73, true}, {129, 160, 160, 24, false}, {128, 121, 128, 30, true},     {0, 0, 0, 512, true},
        {1, 8, 8, 256, true},   {161, 192, 192, 20, false}, {5000, 4993, 5024, 20, false},
    };
    for (const auto &c : atCases) {
        TBatchAllocator *ptA = nullptr;
        TBatchAllocator *ptB = nullptr;
        // The first request makes the class and the second must find it, which is why the
        // reference count below is 2.
        ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, c.dwFirst, &ptA));
        ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, c.dwSecond, &ptB));
        EXPECT_EQ(ptA, ptB) << c.dwFirst;
        EXPECT_EQ(c.dwNodeSize, ptA->dwNodeSize) << c.dwFirst;
        EXPECT_EQ(c.dwUnitNum, ptA->dwUnitNum) << c.dwFirst;
        EXPECT_EQ(2, EntryOf(ptA)->iRefCount) << c.dwFirst;
        TListHolder *ptList = c.bSmall ? &m_ptPool->tSmallList : &m_ptPool->tLargeList;
        // The list is a ring, so the head's ptPrev is its last element. Each case introduces a new
        // class, which must have been appended at the tail.
        EXPECT_EQ(&EntryOf(ptA)->tLinks, ptList->tHead.ptPrev) << c.dwFirst;
    }
    // Small holds 48, 128, 0 and 8; large holds 160, 192 and 5024. A higher count would mean a
    // second request had made a duplicate.
    EXPECT_EQ(4, m_ptPool->tSmallList.iCount);
    EXPECT_EQ(3, m_ptPool->tLargeList.iCount);
}

TEST_F(SizePoolTest, SizeEightAddsItsSecondBlockOnAllocation257)
{
    TBatchAllocator *pt = nullptr;
    ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, 8, &pt));
    void *pv = nullptr;
    // The class of 8 has 256 units to a block, so this loop uses up the first block exactly.
    for (int i = 1; i <= 256; i++)
        ASSERT_EQ(S_OK, pt->pfAlloc(pt, 8, &pv));
    EXPECT_EQ(1u, pt->dwBlockCount);
    ASSERT_EQ(S_OK, pt->pfAlloc(pt, 8, &pv));
    EXPECT_EQ(2u, pt->dwBlockCount);
    // Nodes still handed out are reclaimed by the release (no leak report).
}

TEST_F(SizePoolTest, PutAllocatorCountsDownAndKeepsTheAllocator)
{
    TBatchAllocator *pt = nullptr;
    TBatchAllocator *ptAgain = nullptr;
    TBatchAllocator tForeign;
    BatchAllocator_Initial(&tForeign, 1, 8);
    // 300 and the later 310 both round to 320, so they name the same class.
    ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, 300, &pt));
    EXPECT_EQ(S_OK, SizePool_PutAllocator(m_ptPool, pt));
    // At zero references the entry stays in the pool, and the next request for the class picks it
    // up with a count of 1.
    EXPECT_EQ(0, EntryOf(pt)->iRefCount);
    ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, 310, &ptAgain));
    EXPECT_EQ(pt, ptAgain);
    EXPECT_EQ(1, EntryOf(pt)->iRefCount);

    // tForeign was never handed out by this pool, so it must be refused rather than counted down.
    EXPECT_EQ(ERR_INVALID_ARG, SizePool_PutAllocator(m_ptPool, &tForeign));
    EXPECT_EQ(ERR_INVALID_ARG, SizePool_PutAllocator(m_ptPool, nullptr));
    EXPECT_EQ(ERR_INVALID_HANDLE, SizePool_PutAllocator(nullptr, pt));
    EXPECT_EQ(ERR_INVALID_HANDLE, SizePool_GetAllocator(nullptr, 8, &pt));
    EXPECT_EQ(ERR_INVALID_ARG, SizePool_GetAllocator(m_ptPool, 8, nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, SizePool_Initial(nullptr));
}

TEST_F(SizePoolTest, ReleaseClearsTheHandleOnce)
{
    TBatchAllocator *pt = nullptr;
    void *pv = nullptr;
    ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, 64, &pt));
    ASSERT_EQ(S_OK, SizePool_GetAllocator(m_ptPool, 1024, &pt));
    // This node is deliberately not freed: the pool owns the blocks, and the release has to
    // reclaim them.
    ASSERT_EQ(S_OK, pt->pfAlloc(pt, 1024, &pv));
    EXPECT_EQ(S_OK, SizePool_Release(&m_ptPool));
    EXPECT_EQ(nullptr, m_ptPool);
    // The handle was nulled by the first release, so a second one reports an invalid handle
    // instead of freeing twice.
    EXPECT_EQ(ERR_INVALID_HANDLE, SizePool_Release(&m_ptPool));
    EXPECT_EQ(ERR_INVALID_HANDLE, SizePool_Release(nullptr));
}

// Fail each allocation of a pool's life in turn: every step either works or
// returns the no-memory code with the pool unchanged, and nothing leaks.
TEST(SizePoolFaultTest, EveryFailedAllocationEndsCleanly)
{
    // Each round moves the failure one allocation later, from the pool itself on to the entries
    // and blocks behind it.
    for (int iNth = 1; iNth <= 8; iNth++) {
        OSFault_Arm(OSFAULT_ALLOC, iNth);
        TSizePool *ptPool = nullptr;
        SCODE sc = SizePool_Initial(&ptPool);
        if (sc != S_OK) {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, sc);
            EXPECT_EQ(nullptr, ptPool);
            continue;
        }
        // The last 8 repeats the first, so it normally finds an existing class. If the first 8 was
        // refused, it makes the class after the failure instead, which shows the pool still works.
        for (uint32_t dwSize : {8u, 200u, 16u, 8u}) {
            TBatchAllocator *pt = nullptr;
            // Counts are taken before the request so that a refused one can be shown to have left
            // no half-made entry in either list.
            int32_t iSmall = ptPool->tSmallList.iCount;
            int32_t iLarge = ptPool->tLargeList.iCount;
            sc = SizePool_GetAllocator(ptPool, dwSize, &pt);
            if (sc != S_OK) {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, sc) << iNth;
                EXPECT_EQ(nullptr, pt);
                EXPECT_EQ(iSmall, ptPool->tSmallList.iCount);
                EXPECT_EQ(iLarge, ptPool->tLargeList.iCount);
                continue;
            }
            void *pv = nullptr;
            uint32_t dwBlocks = pt->dwBlockCount;
            sc = pt->pfAlloc(pt, dwSize, &pv);
            if (sc != S_OK) {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, sc);
                EXPECT_EQ(dwBlocks, pt->dwBlockCount);
                // A new block is needed only when the free list is empty, so after a failure the
                // list must still be empty.
                EXPECT_EQ(nullptr, pt->ptFreeList);
            }
        }
        EXPECT_EQ(S_OK, SizePool_Release(&ptPool));
        // If the round made fewer allocations than iNth, the fault is still pending and must not
        // carry over.
        OSFault_DisarmAll();
    }
}

}  // namespace
