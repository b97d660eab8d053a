// Serial-port commands. The devices' CGI for the serial port is not known
// to this driver, so the command builders leave the command empty and every
// call that gets past its checks ends with ERR_NOT_SUPPORTED before anything
// is sent: the arguments were fine, the device just cannot be asked. Does
// not block beyond that.
#include <cstring>

#include "ServerControllerPlain.h"
#include "servercontroller/ServerController_DIDO.h"

// Checks serial-port requests and turns them into a command text for the HTTP command calls. Each
// entry point tests its arguments, then the device, then the connection, and only then asks a
// builder for the text. An empty text is the builders' way of saying that no command exists, and
// the write forms test for it before they would send. The limit here is inclusive: a wait of 10000
// passes and 10001 is refused.
#define SC_UART_MAX_WAIT 10000u

void CommonFunc_MakeUartCmd(uint32_t dwPort, const uint8_t *pbyBytes, uint32_t dwLength, char *pszCommand)
{
    (void)dwPort;
    (void)pbyBytes;
    (void)dwLength;
    // The terminator is written even though there is no command, since callers pass an
    // uninitialised stack array and look at its first character.
    pszCommand[0] = '\0';
}

void CommonFunc_MakeUartReadCmd(uint32_t dwPort, uint32_t dwCapacity, uint32_t dwReserved, uint32_t dwWait,
                                char *pszCommand)
{
    (void)dwPort;
    (void)dwCapacity;
    (void)dwReserved;
    (void)dwWait;
    pszCommand[0] = '\0';
}

static int ValidPort(uint32_t dwPort)
{
    // Ports count from 1, so 0 is refused as well as 3 and above.
    return dwPort == 1 || dwPort == 2;
}

// With several things wrong the first test decides: port 3 on a disconnected device gives
// ERR_INVALID_ARG and not SC_E_NOT_CONNECTED.
SCODE ServerController_UartWrite(TServerControllerDevInfo *ptDevice, uint32_t dwPort, const uint8_t *pbyBytes,
                                 uint32_t dwLength, int32_t bRead)
{
    if (!ValidPort(dwPort) || pbyBytes == nullptr || dwLength == 0)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    char szCommand[SC_UART_COMMAND_SIZE];
    CommonFunc_MakeUartCmd(dwPort, pbyBytes, dwLength, szCommand);
    // This test must stay ahead of the send, so that an empty text does not go out as a request.
    if (szCommand[0] == '\0')
        return ERR_NOT_SUPPORTED;
    return ServerController_SendAndDrain(ptDevice, szCommand, bRead);
}

SCODE ServerController_UartRead(TServerControllerDevInfo *ptDevice, uint32_t dwPort, char *pszBuffer, uint32_t *pdwSize,
                                uint32_t dwReserved, uint32_t dwWait)
{
    if (!ValidPort(dwPort) || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 || dwWait > SC_UART_MAX_WAIT)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    char szCommand[SC_UART_COMMAND_SIZE];
    // The capacity counts reply characters, two for each byte wanted and one more: a 16-byte
    // buffer asks for 33.
    CommonFunc_MakeUartReadCmd(dwPort, 2 * *pdwSize + 1, dwReserved, dwWait, szCommand);
    // Without a command text nothing can be read; the reply format (two
    // characters per byte) is kept for when one exists.
    return ERR_NOT_SUPPORTED;
}

// ptNotify is not tested here, unlike in ServerController_UartReadAsync, which refuses a null
// record or callback with ERR_INVALID_ARG.
SCODE ServerController_UartWriteAsync(TServerControllerDevInfo *ptDevice, uint32_t dwPort, const uint8_t *pbyBytes,
                                      uint32_t dwLength, const TServerManagerNotify *ptNotify,
                                      TServerControllerRequest **pptHandle)
{
    if (!ValidPort(dwPort) || pbyBytes == nullptr || dwLength == 0)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    char szCommand[SC_UART_COMMAND_SIZE];
    CommonFunc_MakeUartCmd(dwPort, pbyBytes, dwLength, szCommand);
    if (szCommand[0] == '\0')
        return ERR_NOT_SUPPORTED;
    return ServerController_SendHttpCommandAsync(ptDevice, szCommand, 1, ptNotify, pptHandle);
}

SCODE ServerController_UartReadAsync(TServerControllerDevInfo *ptDevice, uint32_t dwPort, uint32_t dwReserved1,
                                     uint32_t dwReserved2, uint32_t dwWait, const TServerManagerNotify *ptNotify,
                                     TServerControllerRequest **pptHandle)
{
    (void)dwReserved2;
    (void)pptHandle;
    if (!ValidPort(dwPort) || dwWait > SC_UART_MAX_WAIT || ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    char szCommand[SC_UART_COMMAND_SIZE];
    // This form has no caller's buffer to size the reply by, so the slot's fixed reply size is the
    // capacity.
    CommonFunc_MakeUartReadCmd(dwPort, SC_SLOT_REPLY_SIZE, dwReserved1, dwWait, szCommand);
    return ERR_NOT_SUPPORTED;
}
