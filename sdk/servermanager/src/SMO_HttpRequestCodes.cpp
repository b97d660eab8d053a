// Texts of the HTTP request and device command codes, for diagnostics and tests.
#include "servermanager/DeviceOps.h"
#include "servermanager/HttpReq.h"

// Maps result codes to fixed English texts, with one lookup for HTTP request codes and one for
// device command codes. A code outside a lookup's own list, S_OK included, gives null, so callers
// must check before printing.
const char *SMOHttp_GetCodeText(SCODE scCode)
{
    switch (scCode) {
    case SMOHTTP_S_RETRY: return "retry with authentication";
    case SMOHTTP_E_NO_STATUS: return "reply holds no HTTP status";
    case SMOHTTP_E_AUTH: return "authentication refused";
    case SMOHTTP_E_NOT_FOUND: return "HTTP 404 not found";
    case SMOHTTP_E_UNAVAILABLE: return "HTTP 503 service unavailable";
    case SMOHTTP_E_METHOD: return "HTTP 405 method not allowed";
    case SMOHTTP_E_SERVER: return "HTTP 500 server error";
    case SMOHTTP_E_STATUS: return "unexpected HTTP status";
    case SMOHTTP_E_HEADER_TOO_LONG: return "reply header too long";
    case SMOHTTP_E_REQUEST_TOO_LONG: return "request too long";
    case SMOHTTP_E_DEADLINE: return "request deadline passed";
    default: return nullptr;
    }
}

// Knows only the three codes listed here, not the HTTP ones above. The texts are string literals
// and must not be freed.
const char *DeviceOps_GetCodeText(SCODE scCode)
{
    switch (scCode) {
    case DEVOPS_S_MORE_DATA: return "more reply data to read";
    case DEVOPS_E_BODY_TOO_LARGE: return "reply body larger than the buffer limit";
    case DEVOPS_E_BODY_SHORT: return "reply body shorter than its Content-Length";
    default: return nullptr;
    }
}
