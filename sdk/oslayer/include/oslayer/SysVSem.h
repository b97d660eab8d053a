// One System V semaphore used as a lock shared by processes that pass the same key.
// Ownership: the set outlives the process until SysVSem_Remove; the caller keeps the identifier.
// Threads: any; the lock belongs to the process (undo on exit), not to a thread. Time-outs:
// none: SysVSem_Lock blocks while another process holds the lock. Results are plain ints.
#ifndef OSLAYER_SYSVSEM_H
#define OSLAYER_SYSVSEM_H

// Out piId: the identifier of the one-semaphore set for iKey (permissions 0660). A set created
// here starts unlocked (value 1); an existing set keeps its value, so a lock that another
// process holds stays held. 0 success; -1 for key 0 (piId untouched) or when the set cannot be
// had or set up (piId then -1).
int SysVSem_Initial(int *piId, int iKey);

// Takes the lock (decrement with undo); blocks while it is held. 0, or -1 (errno set).
int SysVSem_Lock(int iId);

// Gives the lock back (increment with undo). 0, or -1 (errno set).
int SysVSem_Unlock(int iId);

// Removes the set for every process; 0 or -1. *piId is left as it was.
int SysVSem_Remove(int *piId);

#endif
