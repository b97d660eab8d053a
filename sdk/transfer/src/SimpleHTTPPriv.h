// The HTTP/1.0 client's pieces that its neighbours in this library reach.
#ifndef TRANSFER_SIMPLEHTTPPRIV_H
#define TRANSFER_SIMPLEHTTPPRIV_H

#include "transfer/SimpleHTTP.h"

// One transaction's receiving over a socket already connected, on the caller's thread, with the
// connection's callbacks and iMode as SimpleHTTP_Start takes it, ending with SIMPLEHTTP_EV_END,
// as the connection thread receives after its request. The socket stays the caller's (the
// fuzz target feeds a socket pair).
void SimpleHTTP_ReceiveReply(TSimpleHTTPConn hConn, int sock, int iMode);

#endif
