// Thread-record queries for the layer's own modules only.
#ifndef OSLAYER_OSTHREAD_PRIV_H
#define OSLAYER_OSTHREAD_PRIV_H

#include "oslayer/OSThread.h"

// Non-zero while the record's entry function has not returned; never blocks.
int OSThread_IsRunning(TOSThread hThread);

#endif
