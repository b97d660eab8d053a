// The library record: OpenSSL set-up (once per process, never torn down, since other users of
// OpenSSL in the process may still need it), the accepted-certificate list and its lock, and the
// texts of verification results. Nothing here blocks beyond the list lock.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "SSLSocketPriv.h"
#include "oslayer/OSFault.h"

// Prepares OpenSSL with a socket BIO of its own, hands out library records and decides whether a
// peer's certificate is let through. SSLSocket_InitLibrary comes first, since its record carries
// the mode and the list that SSLSocket_CheckCertificate consults once a handshake has finished.
// That check leaves its verdict in the connection's bAccepted and scRefusal; a certificate refused
// by the user still returns S_OK. The list lock is released around user callbacks, so looking up
// and adding are two separate locked steps.
static std::once_flag s_onceOpenSSL;
// This flag and s_ptNoSigPipe are written only inside the call_once, whose completion makes them
// visible to later callers, so plain variables are enough.
static int s_bOpenSSLReady = 0;
static BIO_METHOD *s_ptNoSigPipe = nullptr;

// OpenSSL writes through the socket BIO with write(2), which raises SIGPIPE on a peer that has
// gone; this write keeps the socket BIO's behaviour but sends with MSG_NOSIGNAL, so no write of
// the layer depends on the process-wide disposition that SSLSocket_InitLibrary sets.
static int NoSigPipeWrite(BIO *ptBio, const char *pcData, int iLen)
{
    // BIO_get_fd leaves this at -1 when the BIO has no descriptor yet, and send then fails with
    // EBADF.
    int iFd = -1;
    int iRet = -1;
    (void)BIO_get_fd(ptBio, &iFd);
    // BIO_sock_should_retry reads errno for a result of 0 as well, where send sets none; a stale
    // EAGAIN would then pass for a retry.
    errno = 0;
    iRet = (int)send(iFd, pcData, (size_t)(iLen < 0 ? 0 : iLen), MSG_NOSIGNAL);
    // A retry flag left from an earlier write would make SSL_get_error report want-write for a
    // hard error.
    BIO_clear_retry_flags(ptBio);
    if (iRet <= 0 && BIO_sock_should_retry(iRet))
        BIO_set_retry_write(ptBio);
    return iRet;
}

// Runs under call_once, which counts a plain return as done: a failed set-up is not tried again
// and s_bOpenSSLReady stays 0 for the life of the process.
static void SetUpOpenSSL(void)
{
    const BIO_METHOD *ptSock = nullptr;
    BIO_METHOD *ptMethod = nullptr;
    int iType = -1;

    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return;
    ptSock = BIO_s_socket();
    iType = BIO_get_new_index();
    if (!ptSock || iType < 0)
        return;
    // The descriptor bit lets OpenSSL find this BIO when it looks for the one that holds the
    // socket, as SSL_get_fd does.
    ptMethod = BIO_meth_new(iType | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "nexaro socket");
    if (!ptMethod)
        return;
    // Only the write differs. Read, ctrl, create and destroy are taken from the same stock method
    // because they share its way of keeping the descriptor in the BIO.
    if (!BIO_meth_set_write(ptMethod, NoSigPipeWrite) || !BIO_meth_set_read(ptMethod, BIO_meth_get_read(ptSock)) ||
        !BIO_meth_set_puts(ptMethod, BIO_meth_get_puts(ptSock)) ||
        !BIO_meth_set_ctrl(ptMethod, BIO_meth_get_ctrl(ptSock)) ||
        !BIO_meth_set_create(ptMethod, BIO_meth_get_create(ptSock)) ||
        !BIO_meth_set_destroy(ptMethod, BIO_meth_get_destroy(ptSock))) {
        BIO_meth_free(ptMethod);
        return;
    }
    s_ptNoSigPipe = ptMethod;
    s_bOpenSSLReady = 1;
}

int SSLSocket_EnsureOpenSSL(void)
{
    std::call_once(s_onceOpenSSL, SetUpOpenSSL);
    return s_bOpenSSLReady;
}

// The method stays owned here and is shared by all connections. Null means the set-up failed,
// which SSLSocket_Handshake turns into SSLSOCKET_E_ATTACH.
const BIO_METHOD *SSLSocket_NoSigPipeMethod(void)
{
    return SSLSocket_EnsureOpenSSL() ? s_ptNoSigPipe : nullptr;
}

SCODE SSLSocket_InitLibrary(TSSLLibrary *phLibrary, const TSSLInitOption *ptOption)
{
    SCODE scRet = S_OK;
    TSSLLibraryRec *ptLib = nullptr;

    if (!phLibrary)
        return ERR_INVALID_HANDLE;
    *phLibrary = nullptr;
    if (!ptOption)
        return ERR_INVALID_ARG;
    if (ptOption->dwVersion != SSLSOCKET_VERSION)
        return ERR_VERSION_MISMATCH;
    // Modes 0, 1 and 2 exist; only 2 makes SSLSocket_CheckCertificate look at the certificate.
    if (ptOption->dwMode > 2)
        return SSLSOCKET_E_LIBMODE;

    // A peer gone mid-write must end that write with a code, not the process; the layer's own
    // sends say so per call too, but not every writer in the process does.
    (void)signal(SIGPIPE, SIG_IGN);
    if (!SSLSocket_EnsureOpenSSL()) {
        SDK_TRACE("OpenSSL could not be initialised");
        scRet = SSLSOCKET_E_CONTEXT;
        goto exit;
    }
    // Zeroed memory gives wAccepted 0, an empty list.
    ptLib = (TSSLLibraryRec *)OSMem_AllocZeroed(sizeof(*ptLib));
    if (!ptLib) {
        scRet = ERR_OUT_OF_MEMORY;
        goto exit;
    }
    if (OSMutex_Initial(&ptLib->hLock) != 0) {
        scRet = ERR_OUT_OF_MEMORY;
        goto exit;
    }
    ptLib->dwMode = ptOption->dwMode;
    *phLibrary = ptLib;
    // The caller owns the record now; clearing the local pointer turns the shared free below into
    // a no-op.
    ptLib = nullptr;
exit:
    std::free(ptLib);
    return scRet;
}

// Connections hold the record as a bare pointer, so none may still run a certificate check when it
// is freed.
SCODE SSLSocket_CleanupLibrary(TSSLLibrary *phLibrary)
{
    if (!phLibrary || !*phLibrary)
        return ERR_INVALID_HANDLE;
    (void)OSMutex_Release(&(*phLibrary)->hLock);
    std::free(*phLibrary);
    *phLibrary = nullptr;
    return S_OK;
}

// 1: this very certificate was accepted from this peer; -1: another certificate was accepted
// from this peer; 0: neither. Call with the list lock held.
static int FindAccepted(TSSLLibrary hLib, const struct sockaddr_in *ptPeer, const unsigned char *pbyFingerprint)
{
    int iFound = 0;
    // The search goes on past a mismatch because one peer can have several entries: with A and B
    // stored for it, looking up B gives -1 at A and then 1 at B.
    for (uint16_t i = 0; i < hLib->wAccepted && iFound != 1; ++i) {
        const TSSLAccepted *ptEntry = &hLib->atAccepted[i];
        if (ptEntry->dwPeerAddr != ptPeer->sin_addr.s_addr || ptEntry->wPeerPort != ptPeer->sin_port)
            continue;
        iFound = std::memcmp(ptEntry->abyFingerprint, pbyFingerprint, SSLSOCKET_FINGERPRINT_SIZE) == 0 ? 1 : -1;
    }
    return iFound;
}

// Stores an accepted certificate; 0 when stored or already there, -1 when the list is full.
static int AddAccepted(TSSLLibrary hLib, const struct sockaddr_in *ptPeer, const char *pszName,
                       const unsigned char *pbyFingerprint)
{
    int iRet = 0;
    TSSLAccepted *ptEntry = nullptr;
    (void)OSMutex_Lock(hLib->hLock);
    // Another connection may have accepted it while the user was asked.
    if (FindAccepted(hLib, ptPeer, pbyFingerprint) == 1)
        goto exit;
    // Checked under the same lock as the append, so the index wAccepted stays inside atAccepted.
    if (hLib->wAccepted >= SSLSOCKET_MAX_ACCEPTED) {
        iRet = -1;
        goto exit;
    }
    ptEntry = &hLib->atAccepted[hLib->wAccepted];
    std::snprintf(ptEntry->szName, SSLSOCKET_NAME_SIZE, "%s", pszName);
    std::memcpy(ptEntry->abyFingerprint, pbyFingerprint, SSLSOCKET_FINGERPRINT_SIZE);
    ptEntry->dwPeerAddr = ptPeer->sin_addr.s_addr;
    ptEntry->wPeerPort = ptPeer->sin_port;
    hLib->wAccepted++;
exit:
    (void)OSMutex_Unlock(hLib->hLock);
    return iRet;
}

// Calls pfNotify unchecked, so callers must have ruled out null. For SSLSOCKET_EV_ASK_ACCEPT a
// result of 0 means accept.
static int32_t Notify(TSSLSocket hSocket, int32_t iEvent, uintptr_t uData)
{
    return hSocket->pfNotify(hSocket->pvUser, iEvent, uData);
}

static void Refuse(TSSLSocket hSocket, SCODE scWhy)
{
    hSocket->bAccepted = 0;
    hSocket->scRefusal = scWhy;
}

SCODE SSLSocket_CheckCertificate(TSSLSocket hSocket)
{
    SCODE scRet = S_OK;
    TSSLLibrary hLib = hSocket->hLibrary;
    X509 *ptCert = nullptr;
    X509_NAME *ptSubject = nullptr;
    char szName[SSLSOCKET_NAME_SIZE];
    unsigned char abyFingerprint[SSLSOCKET_FINGERPRINT_SIZE];
    unsigned int uFingerprintLen = 0;
    int iFound = 0;
    long lVerify = X509_V_OK;

    szName[0] = '\0';
    // Without a library there is no verdict. The connection goes straight to shutting down with a
    // fresh deadline, the state that SSLSocket_DoShutdown insists on.
    if (!hLib) {
        SSLSocket_StartDeadline(hSocket, hSocket->dwTimeoutMs);
        hSocket->iState = SSLSTATE_SHUTTING_DOWN;
        scRet = ERR_INVALID_HANDLE;
        goto exit;
    }
    // Acceptance is the starting point, and each refusal below overrides it together with its
    // reason. Modes other than 2 leave with it unchanged.
    hSocket->bAccepted = 1;
    hSocket->scRefusal = S_OK;
    if (hLib->dwMode != 2)
        goto exit;
    if (!hSocket->pfNotify) {
        Refuse(hSocket, SSLSOCKET_E_NO_CALLBACK);
        scRet = SSLSOCKET_E_NO_CALLBACK;
        goto exit;
    }
    // This takes a reference, given back at exit; X509_free ignores null. The subject fetched
    // below belongs to the certificate and is not freed.
    ptCert = SSL_get1_peer_certificate(hSocket->ptSSL);
    if (!ptCert) {
        (void)Notify(hSocket, SSLSOCKET_EV_CERT_PROBLEM, SSLSOCKET_E_NO_CERT);
        Refuse(hSocket, SSLSOCKET_E_REFUSED);
        goto exit;
    }
    ptSubject = X509_get_subject_name(ptCert);
    // A missing common name is reported but does not refuse, since the fingerprint identifies the
    // certificate; the user is then asked with an empty name.
    if (!ptSubject || X509_NAME_get_text_by_NID(ptSubject, NID_commonName, szName, (int)sizeof(szName)) < 0) {
        szName[0] = '\0';
        (void)Notify(hSocket, SSLSOCKET_EV_CERT_PROBLEM, SSLSOCKET_E_CERT_NAME);
    }
    if (X509_digest(ptCert, EVP_sha256(), abyFingerprint, &uFingerprintLen) != 1 ||
        uFingerprintLen != SSLSOCKET_FINGERPRINT_SIZE) {
        // Without a fingerprint the certificate cannot be pinned, so it cannot be trusted.
        Refuse(hSocket, SSLSOCKET_E_REFUSED);
        goto exit;
    }

    (void)OSMutex_Lock(hLib->hLock);
    iFound = FindAccepted(hLib, &hSocket->tServer, abyFingerprint);
    (void)OSMutex_Unlock(hLib->hLock);
    // A certificate accepted earlier passes without a question and without its verification result
    // being reported again.
    if (iFound == 1)
        goto exit;
    if (iFound == -1) {
        // Another certificate from a peer already trusted: what an impostor would present.
        SDK_TRACE("certificate \"%s\" differs from the one accepted from this peer", szName);
        (void)Notify(hSocket, SSLSOCKET_EV_CERT_PROBLEM, SSLSOCKET_E_CERT_CHANGED);
        Refuse(hSocket, SSLSOCKET_E_CERT_CHANGED);
        goto exit;
    }

    // The verification result only informs the user ahead of the question, whose answer decides. A
    // self-signed certificate, for example, sends 18, which SSLSocket_GetVerifyText can put into
    // words.
    lVerify = SSL_get_verify_result(hSocket->ptSSL);
    if (lVerify != X509_V_OK)
        (void)Notify(hSocket, SSLSOCKET_EV_VERIFY, (uintptr_t)lVerify);
    if (Notify(hSocket, SSLSOCKET_EV_ASK_ACCEPT, (uintptr_t)szName) != 0) {
        Refuse(hSocket, SSLSOCKET_E_REFUSED);
        goto exit;
    }
    // A full list does not refuse this connection; the certificate is just not remembered, so the
    // next connection asks again.
    if (AddAccepted(hLib, &hSocket->tServer, szName, abyFingerprint) != 0)
        (void)Notify(hSocket, SSLSOCKET_EV_VERIFY, SSLSOCKET_VERIFY_LIST_FULL);
exit:
    X509_free(ptCert);
    return scRet;
}

struct TVerifyText {
    long lResult;
    const char *pszText;
};

// Keyed by OpenSSL's X509_V_ codes. Codes without an entry, such as 33 to 49, get the generic text
// in SSLSocket_GetVerifyText.
static const TVerifyText s_atVerifyTexts[] = {
    {0, "Correct Certificate!"},
    {2, "Unable to get issuer certificate!"},
    {3, "unable to get certificate CRL!"},
    {4, "unable to decrypt certificate's signature!"},
    {5, "unable to decrypt CRL's signature!"},
    {6, "unable to decode issuer public key!"},
    {7, "certificate signature failure!"},
    {8, "CRL signature failure!"},
    {9, "certificate is not yet valid!"},
    {10, "certificate has expired!"},
    {11, "CRL is not yet valid!"},
    {12, "CRL has expired!"},
    {13, " format error in certificate's notBefore field!"},
    {14, "format error in certificate's notAfter field!"},
    {15, "format error in CRL's lastUpdate field!"},
    {16, "format error in CRL's nextUpdate field!"},
    {17, "out of memory!"},
    {18, "self signed certificate!"},
    {19, "self signed certificate in certificate chain!"},
    {20, "unable to get local issuer certificate!"},
    {21, "unable to verify the first certificate!"},
    {22, "certificate chain too long!"},
    {23, "certificate revoked!"},
    {24, "invalid CA certificate!"},
    {25, "path length constraint exceeded!"},
    {26, "unsupported certificate purpose!"},
    {27, "certificate not trusted!"},
    {28, "certificate rejected!"},
    {29, "subject issuer mismatch!"},
    {30, "authority and subject key identifier mismatch!"},
    {31, "authority and issuer serial number mismatch!"},
    {32, "key usage does not include certificate signing!"},
    {50, "application verification failure!"},
};

SCODE SSLSocket_GetVerifyText(long lResult, char *pszBuffer, int32_t iLength)
{
    const char *pszText = nullptr;
    // Large enough for the 37 fixed characters, a 64-bit number of up to 20 and the terminator.
    // Declared at function level because pszText may point to it until the copy.
    char szUnknown[80];
    size_t sizMax = 0;
    size_t sizText = 0;

    if (!pszBuffer)
        return SSLSOCKET_E_NO_BUFFER;
    if (iLength < 1)
        return S_OK;
    // The copy below adds no terminator; these zeros supply it.
    std::memset(pszBuffer, 0, (size_t)iLength);
    for (const TVerifyText &t : s_atVerifyTexts)
        if (t.lResult == lResult)
            pszText = t.pszText;
    if (!pszText) {
        std::snprintf(szUnknown, sizeof(szUnknown), "Unknown Certificate Error with code %ld!", lResult);
        pszText = szUnknown;
    }
    // At least two zero bytes stay at the end. With iLength 10, code 10 yields the 8 characters
    // "certific"; lengths 1 and 2 yield an empty text.
    sizMax = iLength > 2 ? (size_t)iLength - 2 : 0;
    sizText = std::strlen(pszText);
    std::memcpy(pszBuffer, pszText, sizText < sizMax ? sizText : sizMax);
    return S_OK;
}
