// Failure injection for tests: make the Nth allocation, socket or thread start
// of the SDK fail, so that tests can prove every such failure ends cleanly.
// Ownership: process-wide counters. Threads: any (atomic). Time-outs: none.
#ifndef OSLAYER_OSFAULT_H
#define OSLAYER_OSFAULT_H

#include <cstddef>

typedef enum {
    OSFAULT_ALLOC = 0,  // OSMem_Alloc / OSMem_AllocZeroed
    OSFAULT_SOCKET,     // socket creation
    OSFAULT_THREAD,     // system thread start
    OSFAULT_COUNT       // sentinel
} EOSFaultPoint;

// Arms a point: its iNth next use (1 = the next one) fails once. 0 disarms.
void OSFault_Arm(EOSFaultPoint ePoint, int iNth);

// Disarms every point.
void OSFault_DisarmAll(void);

// Counts one use of the point; non-zero when this use must fail.
int OSFault_Hit(EOSFaultPoint ePoint);

// The SDK's heap: malloc and calloc that honour OSFAULT_ALLOC. Free with free().
void *OSMem_Alloc(size_t sizBytes);
void *OSMem_AllocZeroed(size_t sizBytes);

#endif
