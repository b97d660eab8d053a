// The circular list: order, counts and links after every kind of change, the
// codes of empty lists and missing neighbours, and the caller-error asserts.
#include <gtest/gtest.h>

#include <vector>

#include "oslayer/LinkList.h"

namespace {

// Exercises an intrusive list: the nodes sit inside the test items, so adding and removing relinks
// them without allocating. The fixture numbers ten items by their index, and N and Id translate
// between a number and its node. After a change the tests compare the list with the expected ids
// through Ids, which also walks it backwards and checks the count.
struct TItem {
    // Must stay the first member: Ids and Id cast a node pointer straight to its item.
    TListNode tLinks;
    int iId;
};

class ListTest : public ::testing::Test {
protected:
    // Linked nodes point into m_atItems, so list and items live and end together. LinkList_Initial
    // has to run before any other call on the holder.
    void SetUp() override
    {
        LinkList_Initial(&m_tList);
        for (int i = 0; i < 10; i++)
            m_atItems[i].iId = i;
    }

    TListNode *N(int i) { return &m_atItems[i].tLinks; }

    // Ids walking forward; also checks the backward walk and the count agree.
    static std::vector<int> Ids(TListHolder *ptList)
    {
        std::vector<int> viFwd;
        std::vector<int> viBack;
        // The holder's own tHead closes the circle and ends the walk; it carries no item and must
        // never be cast to one.
        for (TListNode *p = ptList->tHead.ptNext; p != &ptList->tHead; p = p->ptNext)
            viFwd.push_back(reinterpret_cast<TItem *>(p)->iId);
        // Inserting at the front turns the backward walk round, so both vectors should be equal. A
        // node whose ptPrev was not updated shows up here even if the forward walk looks right.
        for (TListNode *p = ptList->tHead.ptPrev; p != &ptList->tHead; p = p->ptPrev)
            viBack.insert(viBack.begin(), reinterpret_cast<TItem *>(p)->iId);
        EXPECT_EQ(viFwd, viBack);
        EXPECT_EQ((int)viFwd.size(), ptList->iCount);
        return viFwd;
    }

    static int Id(TListNode *p) { return reinterpret_cast<TItem *>(p)->iId; }

    TListHolder m_tList;
    TItem m_atItems[10];
};

// The list grows as 1; 1 2; 0 1 2; 0 1 5 2; 9 0 1 5 2; 9 0 1 5 2 7. Inserting before the first and
// after the last node covers both ends.
TEST_F(ListTest, EditsKeepOrderCountAndClearRemovedLinks)
{
    TListNode *pt = nullptr;
    EXPECT_EQ(S_OK, LinkList_AddTail(&m_tList, N(1)));
    EXPECT_EQ(S_OK, LinkList_AddTail(&m_tList, N(2)));
    EXPECT_EQ(S_OK, LinkList_AddHead(&m_tList, N(0)));
    EXPECT_EQ(S_OK, LinkList_InsertAfter(&m_tList, N(1), N(5)));
    EXPECT_EQ(S_OK, LinkList_InsertBefore(&m_tList, N(0), N(9)));
    EXPECT_EQ(S_OK, LinkList_InsertAfter(&m_tList, N(2), N(7)));  // after the last
    EXPECT_EQ((std::vector<int>{9, 0, 1, 5, 2, 7}), Ids(&m_tList));

    ASSERT_EQ(S_OK, LinkList_PeekHead(&m_tList, &pt));
    EXPECT_EQ(9, Id(pt));
    ASSERT_EQ(S_OK, LinkList_PeekTail(&m_tList, &pt));
    EXPECT_EQ(7, Id(pt));
    ASSERT_EQ(S_OK, LinkList_PeekNext(&m_tList, N(1), &pt));
    EXPECT_EQ(5, Id(pt));
    ASSERT_EQ(S_OK, LinkList_PeekPrev(&m_tList, N(1), &pt));
    EXPECT_EQ(0, Id(pt));

    // Takes 1, the node after 0, leaving 9 0 5 2 7. The next call takes 5, the one before 2.
    // Removing 9, then the head 0 and the tail 7, leaves just 2.
    ASSERT_EQ(S_OK, LinkList_RemoveNext(&m_tList, N(0), &pt));
    EXPECT_EQ(1, Id(pt));
    ASSERT_EQ(S_OK, LinkList_RemovePrev(&m_tList, N(2), &pt));
    EXPECT_EQ(5, Id(pt));
    EXPECT_EQ(S_OK, LinkList_Remove(&m_tList, N(9)));
    ASSERT_EQ(S_OK, LinkList_RemoveHead(&m_tList, &pt));
    EXPECT_EQ(0, Id(pt));
    ASSERT_EQ(S_OK, LinkList_RemoveTail(&m_tList, &pt));
    EXPECT_EQ(7, Id(pt));
    EXPECT_EQ((std::vector<int>{2}), Ids(&m_tList));
    // A removed node must have both links cleared, whichever of the five removal calls took it
    // out.
    for (int i : {0, 1, 5, 7, 9}) {
        EXPECT_EQ(nullptr, N(i)->ptNext) << i;
        EXPECT_EQ(nullptr, N(i)->ptPrev) << i;
    }
    // Takes out the last node; the holder must then point to itself in both directions, which is
    // how an empty list looks.
    ASSERT_EQ(S_OK, LinkList_RemoveHead(&m_tList, &pt));
    EXPECT_EQ(&m_tList.tHead, m_tList.tHead.ptNext);
    EXPECT_EQ(&m_tList.tHead, m_tList.tHead.ptPrev);
    EXPECT_EQ(0, m_tList.iCount);
}

// Runs the calls that need an existing node on an empty list, and checks the code, the output
// pointer and that the list stays empty.
TEST_F(ListTest, EmptyListCodesLeaveOutAsDocumented)
{
    // Its address serves as a recognisable value for the output pointer. The two insert rows also
    // pass it as the node to insert.
    TListNode tSentinelOut;
    TListNode *const ptUntouched = &tSentinelOut;
    struct {
        const char *pszName;
        // One signature for all rows: functions that already have it are entered directly, the
        // others through lambdas, which convert to a plain pointer because they capture nothing.
        SCODE (*pfCall)(TListHolder *, TListNode *, TListNode **);
        SCODE scExpected;
        // True for RemoveHead alone, which sets the output to null on an empty list; the others
        // leave it as it was.
        bool bOutCleared;
    } atCases[] = {
        {"PeekHead", [](TListHolder *h, TListNode *, TListNode **o) { return LinkList_PeekHead(h, o); },
         LINKLIST_ERR_NO_NODE, false},
        {"PeekTail", [](TListHolder *h, TListNode *, TListNode **o) { return LinkList_PeekTail(h, o); },
         LINKLIST_ERR_NO_NODE, false},
        {"PeekNext", LinkList_PeekNext, LINKLIST_ERR_NO_NODE, false},
        {"PeekPrev", LinkList_PeekPrev, LINKLIST_ERR_NO_NODE, false},
        {"RemoveHead", [](TListHolder *h, TListNode *, TListNode **o) { return LinkList_RemoveHead(h, o); },
         LINKLIST_ERR_NO_NODE, true},
        {"RemoveTail", [](TListHolder *h, TListNode *, TListNode **o) { return LinkList_RemoveTail(h, o); },
         LINKLIST_ERR_NO_NODE, false},
        {"RemoveNext", LinkList_RemoveNext, LINKLIST_ERR_NO_NODE, false},
        {"RemovePrev", LinkList_RemovePrev, LINKLIST_ERR_NO_NODE, false},
        {"Remove", [](TListHolder *h, TListNode *r, TListNode **) { return LinkList_Remove(h, r); },
         LINKLIST_ERR_NO_NODE, false},
        {"InsertBefore", [](TListHolder *h, TListNode *r, TListNode **o) { return LinkList_InsertBefore(h, r, *o); },
         ERR_INVALID_ARG, false},
        {"InsertAfter", [](TListHolder *h, TListNode *r, TListNode **o) { return LinkList_InsertAfter(h, r, *o); },
         ERR_INVALID_ARG, false},
    };
    for (const auto &c : atCases) {
        // Set anew for each row, since RemoveHead overwrites it.
        TListNode *pt = ptUntouched;
        // N(3) was never added, so it is a reference outside the list. Peeks and removals report
        // that there is no node, while the inserts call it an invalid argument.
        EXPECT_EQ(c.scExpected, c.pfCall(&m_tList, N(3), &pt)) << c.pszName;
        EXPECT_EQ(c.bOutCleared ? nullptr : ptUntouched, pt) << c.pszName;
        EXPECT_TRUE(Ids(&m_tList).empty()) << c.pszName;
        EXPECT_EQ(&m_tList.tHead, m_tList.tHead.ptNext) << c.pszName;
    }
}

// Next to the first and last node lies the holder's tHead. The calls must report no node there and
// neither hand out nor unlink tHead.
TEST_F(ListTest, MissingNeighboursAtTheEndsChangeNothing)
{
    TListNode *pt = nullptr;
    for (int i : {0, 1, 2})
        LinkList_AddTail(&m_tList, N(i));
    EXPECT_EQ(LINKLIST_ERR_NO_NODE, LinkList_PeekNext(&m_tList, N(2), &pt));
    EXPECT_EQ(LINKLIST_ERR_NO_NODE, LinkList_PeekPrev(&m_tList, N(0), &pt));
    EXPECT_EQ(LINKLIST_ERR_NO_NODE, LinkList_RemoveNext(&m_tList, N(2), &pt));
    EXPECT_EQ(LINKLIST_ERR_NO_NODE, LinkList_RemovePrev(&m_tList, N(0), &pt));
    EXPECT_EQ(nullptr, pt);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Ids(&m_tList));
}

TEST_F(ListTest, MoveAllAppendsInOrderAndEmptiesSource)
{
    // A second holder outside the fixture, so it needs its own initialisation.
    TListHolder tSrc;
    LinkList_Initial(&tSrc);
    LinkList_AddTail(&m_tList, N(0));
    LinkList_AddTail(&m_tList, N(1));
    for (int i : {5, 6, 7})
        LinkList_AddTail(&tSrc, N(i));
    // The nodes themselves change lists: 5, 6 and 7 follow 0 and 1, and tSrc must be left as a
    // proper empty circle that can be used again.
    LinkList_MoveAll(&m_tList, &tSrc);
    EXPECT_EQ((std::vector<int>{0, 1, 5, 6, 7}), Ids(&m_tList));
    EXPECT_TRUE(Ids(&tSrc).empty());
    EXPECT_EQ(&tSrc.tHead, tSrc.tHead.ptNext);

    // From an empty source, into an empty target, and onto itself.
    LinkList_MoveAll(&m_tList, &tSrc);
    EXPECT_EQ(5, m_tList.iCount);
    // The roles are swapped here: tSrc, emptied above, takes all five nodes back from m_tList.
    LinkList_MoveAll(&tSrc, &m_tList);
    EXPECT_EQ((std::vector<int>{0, 1, 5, 6, 7}), Ids(&tSrc));
    EXPECT_TRUE(Ids(&m_tList).empty());
    // Source and target are the same list, which must come through with its order and count
    // intact.
    LinkList_MoveAll(&tSrc, &tSrc);
    EXPECT_EQ((std::vector<int>{0, 1, 5, 6, 7}), Ids(&tSrc));
}

// Each statement dies in a child process, so the list in this process stays as it was. The
// patterns are matched against the error output and quote parameter names and conditions, so
// renaming a parameter such as ptRef in the list code breaks this test.
TEST_F(ListTest, CallerErrorsEndTheProcess)
{
    LinkList_AddTail(&m_tList, N(0));
    EXPECT_DEATH(LinkList_AddTail(nullptr, N(1)), "ptListHolder");
    EXPECT_DEATH(LinkList_PeekHead(&m_tList, nullptr), "pptTarget");
    EXPECT_DEATH(LinkList_InsertBefore(&m_tList, &m_tList.tHead, N(1)), "ptRef != &ptListHolder->tHead");
    EXPECT_DEATH(LinkList_Remove(&m_tList, &m_tList.tHead), "ptTarget != &ptListHolder->tHead");
    EXPECT_DEATH(LinkList_MoveAll(&m_tList, nullptr), "ptListHolderSrc");
}

}  // namespace
