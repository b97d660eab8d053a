// Zeroed blocks for operation contexts, on the SDK's fault-aware heap.
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"
#include "servermanager/SMO_Connection.h"

// Hands out zeroed heap blocks and takes them back through the caller's pointer, which is nulled
// on release so that a second release does nothing.
SCODE ServerManager_MallocZero(size_t sizBytes, void **ppvBlock)
{
    if (ppvBlock == nullptr)
        return ERR_INVALID_ARG;
    *ppvBlock = OSMem_AllocZeroed(sizBytes);
    return *ppvBlock == nullptr ? ERR_OUT_OF_MEMORY : S_OK;
}

SCODE ServerManager_WipeAndFree(void **ppvBlock, size_t sizBlock)
{
    // Unlike memset, explicit_bzero is not optimised away before a free.
    if (ppvBlock != nullptr && *ppvBlock != nullptr)
        explicit_bzero(*ppvBlock, sizBlock);
    return ServerManager_FreeAndNull(ppvBlock);
}

SCODE ServerManager_FreeAndNull(void **ppvBlock)
{
    if (ppvBlock != nullptr && *ppvBlock != nullptr) {
        std::free(*ppvBlock);
        *ppvBlock = nullptr;
    }
    return S_OK;
}
