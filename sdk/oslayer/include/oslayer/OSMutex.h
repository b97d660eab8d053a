// Recursive mutex of the OS layer: the lock every SDK module takes around its state.
// Ownership: OSMutex_Initial stores a heap handle in the caller's variable; OSMutex_Release
// frees it and clears the variable. Threads: any; the holder may lock again and must unlock as
// often. Time-outs: none (OSMutex_Lock blocks until held). Results are plain ints, not SCODE.
#ifndef OSLAYER_OSMUTEX_H
#define OSLAYER_OSMUTEX_H

typedef struct TOSMutexRec *TOSMutex;

// Out phMutex: the new mutex. 0 success; 2 out of memory (handle null); -1 the thread library
// refused the attribute or the mutex (handle null, nothing allocated).
int OSMutex_Initial(TOSMutex *phMutex);

// In/out phMutex: destroyed, freed and cleared. A null address or a null handle yields 0;
// otherwise the destroy call's error number (0 on success). No thread may still use it.
int OSMutex_Release(TOSMutex *phMutex);

// Blocks until the calling thread holds hMutex; the thread library's error number (0 success).
int OSMutex_Lock(TOSMutex hMutex);

// Drops one level of ownership; the thread library's error number (0 success).
int OSMutex_Unlock(TOSMutex hMutex);

// Takes hMutex without waiting: 1 when taken (unlock it later), 0 when not taken: held by
// another thread, or the thread library failed (never unlock after a 0). Does not block.
int OSMutex_TryLock(TOSMutex hMutex);

#endif
