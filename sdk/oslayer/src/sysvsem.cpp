// One System V semaphore as a lock between processes. SysVSem_Lock blocks in the kernel.
#include "oslayer/SysVSem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <cerrno>

#include "sdkcommon/SCode.h"

union USemArg {
    int iVal;
    struct semid_ds *ptBuf;
    unsigned short *pwArray;
};

int SysVSem_Initial(int *piId, int iKey)
{
    SDK_ASSERT(piId != nullptr);
    int iResult = 0;
    USemArg uArg;

    if (iKey == 0) {
        iResult = -1;
        goto exit;
    }
    // Only the creator sets the value: resetting an existing set would free a lock that another
    // process holds. Until the creator's SETVAL the value is 0, so early lockers just wait.
    *piId = semget((key_t)iKey, 1, IPC_CREAT | IPC_EXCL | 0660);
    if (*piId >= 0) {
        uArg.iVal = 1;
        iResult = semctl(*piId, 0, SETVAL, uArg) == 0 ? 0 : -1;
        goto exit;
    }
    if (errno != EEXIST) {
        iResult = -1;
        goto exit;
    }
    *piId = semget((key_t)iKey, 1, 0660);
    iResult = *piId >= 0 ? 0 : -1;
exit:
    return iResult;
}

static int SysVSem_Op(int iId, short shDelta)
{
    struct sembuf tOp;
    tOp.sem_num = 0;
    tOp.sem_op = shDelta;
    tOp.sem_flg = SEM_UNDO;
    int iResult;
    do {
        iResult = semop(iId, &tOp, 1);
    } while (iResult != 0 && errno == EINTR);
    return iResult;
}

int SysVSem_Lock(int iId)
{
    return SysVSem_Op(iId, -1);
}

int SysVSem_Unlock(int iId)
{
    return SysVSem_Op(iId, 1);
}

int SysVSem_Remove(int *piId)
{
    SDK_ASSERT(piId != nullptr);
    return semctl(*piId, 0, IPC_RMID) == 0 ? 0 : -1;
}
