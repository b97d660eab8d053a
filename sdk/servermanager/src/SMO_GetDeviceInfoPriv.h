// Shared parts of the device-information readers and their chain.
#ifndef SERVERMANAGER_SMO_GETDEVICEINFOPRIV_H
#define SERVERMANAGER_SMO_GETDEVICEINFOPRIV_H

#include "oslayer/OSSemaphore.h"
#include "servermanager/DeviceInfo.h"
#include "servermanager/SMO_Ftp.h"

typedef enum {
    DEVINFO_READER_RX = 0,
    DEVINFO_READER_QUILLON,
    DEVINFO_READER_CFGFILE,
    DEVINFO_READER_PARAFILE,
    DEVINFO_READER_FTP,
    DEVINFO_READER_COUNT  // sentinel
} EDevInfoReader;

// Starts one of the four HTTP readers (the entries of their own files call it).
SCODE DevInfo_StartHttpReader(EDevInfoReader eReader, TSchedulerAgent *hScheAgent, TStateToken *ptToken,
                              PFSMONotify pfNotify, void *pvContext, const THttpReq *ptHttpReq,
                              TDeviceInfoOut *ptDeviceInfoOut);

// Parses a getparam reply of the RX (bQuillon 0) or Quillon dialect into the out record.
SCODE DevInfo_ParseParamReply(const char *pszReply, size_t dwLength, int bQuillon, TDeviceInfoOut *ptOut);
// Kinds 0, 1, 2 in order: the first that parses gives 0, else the last one's code.
SCODE DevInfo_ParseConfigKinds(const char *pszText, size_t dwLength, TDeviceInfoOut *ptOut);

// The chain's context (lives in TGetDeviceInfoInternal for the Ex form).
typedef struct TDevInfoChain {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    THttpReq tReq;
    TSockFtpConn tFtpConn;
    TDeviceInfoOut *ptOut;
    TOSEvent hWaiter;
    SCODE scResult;
    int iReader;  // EDevInfoReader that runs
} TDevInfoChain;

#endif
