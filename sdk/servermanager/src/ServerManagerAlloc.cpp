// Zeroed blocks for operation contexts, on the SDK's fault-aware heap.
#include <cstdlib>

#include "oslayer/OSFault.h"
#include "servermanager/SMO_Connection.h"

SCODE ServerManager_MallocZero(size_t sizBytes, void **ppvBlock)
{
    if (ppvBlock == nullptr)
        return ERR_INVALID_ARG;
    *ppvBlock = OSMem_AllocZeroed(sizBytes);
    return *ppvBlock == nullptr ? ERR_OUT_OF_MEMORY : S_OK;
}

SCODE ServerManager_FreeAndNull(void **ppvBlock)
{
    if (ppvBlock != nullptr && *ppvBlock != nullptr) {
        std::free(*ppvBlock);
        *ppvBlock = nullptr;
    }
    return S_OK;
}
