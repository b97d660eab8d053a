// Aligned heap blocks on the SDK heap (so failure injection reaches them).
#include <cstdint>
#include <cstdlib>

#include "oslayer/OSFault.h"
#include "oslayer/OSUtil.h"

// Allocates one alignment more than asked and rounds the address up inside the block, so shift 4
// turns 0x1008 into 0x1010; only the raw block, not the aligned address, may go to OSMem_Free.
int OSMem_AlignedAlloc(void **ppvBlock, void **ppvAligned, size_t sizBytes, uint32_t dwFlags)
{
    int iResult = 0;
    size_t sizAlign = (size_t)1 << (dwFlags & OSMEM_ALIGN_SHIFT_MASK);
    void *pvBlock = nullptr;
    if (ppvBlock == nullptr || sizBytes > SIZE_MAX - sizAlign)
        iResult = -1;
    if (iResult == 0) {
        pvBlock = OSMem_Alloc(sizBytes + sizAlign);
        if (pvBlock == nullptr)
            iResult = -1;
    }
    if (iResult == 0) {
        *ppvBlock = pvBlock;
        if (ppvAligned != nullptr) {
            uintptr_t uAddr = ((uintptr_t)pvBlock + sizAlign - 1) & ~(uintptr_t)(sizAlign - 1);
            *ppvAligned = (dwFlags & OSMEM_ALIGN_NO_ADDRESS) ? nullptr : (void *)uAddr;
        }
    }
    return iResult;
}

// Clears the caller's pointer, so a second call does nothing; a null argument is accepted too.
int OSMem_Free(void **ppvBlock)
{
    if (ppvBlock != nullptr && *ppvBlock != nullptr) {
        std::free(*ppvBlock);
        *ppvBlock = nullptr;
    }
    return 0;
}
