// CommonFunc_CamCtrl: pan/tilt/zoom, preset and click-to-move command
// builders. Pure; the caller's texts (preset names, speeds, custom commands)
// are URL-encoded so that they cannot add query pairs of their own.
#include "oslayer/TextBuffer.h"
#include "servercontroller/ServerController_DIDO.h"

#include <cstdio>

#include "CommonFunc_ParamText.h"
#include "CommonFunc.h"

// Turns a command type or a click position into the text of a CGI request in the caller's buffer.
// The camera builder looks the type up in a fixed table, writes path, channel and action, and for
// text types appends the encoded text as the value of the action. The click builder fills one
// fixed layout and encodes only the resolution. Nothing is sent or kept between calls.
#define CAMCTRL_CGI "/cgi-bin/viewer/camctrl.cgi"
#define PRESET_CGI "/cgi-bin/operator/preset.cgi"
#define RECALL_CGI "/cgi-bin/viewer/recall.cgi"

// A row with bText set needs a text from the caller, which is added as "=text" after the action.
typedef struct {
    const char *pszCgi;
    const char *pszAction;  // "move=up"; for a text type the key before '=' ("addpos")
    int bText;
} TCamCommand;

// Index: command type - 1.
static const TCamCommand s_atCommand[] = {
    {CAMCTRL_CGI, "move=up", 0},    {CAMCTRL_CGI, "move=down", 0},      {CAMCTRL_CGI, "move=left", 0},
    {CAMCTRL_CGI, "move=right", 0}, {CAMCTRL_CGI, "move=home", 0},      {CAMCTRL_CGI, "zoom=tele", 0},
    {CAMCTRL_CGI, "zoom=wide", 0},  {CAMCTRL_CGI, "focus=near", 0},     {CAMCTRL_CGI, "focus=far", 0},
    {CAMCTRL_CGI, "focus=auto", 0}, {PRESET_CGI, "addpos", 1},          {PRESET_CGI, "delpos", 1},
    {RECALL_CGI, "recall", 1},      {CAMCTRL_CGI, "speedpan", 1},       {CAMCTRL_CGI, "speedtilt", 1},
    {CAMCTRL_CGI, "auto=pan", 0},   {CAMCTRL_CGI, "auto=stop", 0},      {CAMCTRL_CGI, "auto=patrol", 0},
    {CAMCTRL_CGI, "iris=open", 0},  {CAMCTRL_CGI, "iris=close", 0},     {CAMCTRL_CGI, "iris=auto", 0},
    {CAMCTRL_CGI, "speedzoom", 1},  {CAMCTRL_CGI, "sethome=define", 0}, {CAMCTRL_CGI, "sethome=default", 0},
    {CAMCTRL_CGI, "cust", 1},
};
// Counted from the table, so a row added at the end widens the accepted range by itself. A new
// text type must also go into CarriesText in CommonFunc_CamCtrlBlock.cpp.
#define CAM_TYPES (sizeof(s_atCommand) / sizeof(s_atCommand[0]))

SCODE CommonFunc_MakeCameraControlCmd(uint32_t dwChannel, uint32_t dwCameraId, uint32_t dwType, const char *pszText,
                                      char *pszPTZCmdOut, uint32_t dwOutSize)
{
    SDK_ASSERT(pszPTZCmdOut);
    char szText[SC_COMMAND_SIZE];
    // Types start at 1; refusing 0 here keeps the subtraction below from wrapping around.
    if (dwType < 1 || dwType > CAM_TYPES)
        return ERR_INVALID_ARG;
    const TCamCommand *ptCmd = &s_atCommand[dwType - 1];
    TTextBuffer tCmd;
    TextBuffer_InitFixed(&tCmd, pszPTZCmdOut, dwOutSize);
    // Type 11 with channel 1, camera 1 and text "Door" gives
    // "/cgi-bin/operator/preset.cgi?channel=1&camid=1&addpos" here, and "=Door" follows below.
    if (TextBuffer_Add(&tCmd, "%s?channel=%u&camid=%u&%s", ptCmd->pszCgi, dwChannel, dwCameraId, ptCmd->pszAction) != 0)
        return SC_E_COMMAND_TOO_LONG;
    if (!ptCmd->bText)
        return S_OK;
    // The output already holds a command that ends in a bare key, so it is emptied before the
    // error return.
    if (pszText == nullptr || pszText[0] == '\0') {
        pszPTZCmdOut[0] = '\0';
        return ERR_INVALID_ARG;
    }
    if (CommonFunc_UrlEncodeTo(pszText, szText, sizeof(szText)) != S_OK || TextBuffer_Add(&tCmd, "=%s", szText) != 0)
        return SC_E_COMMAND_TOO_LONG;
    return S_OK;
}

SCODE CommonFunc_MakeClickToMoveCmd(uint32_t dwChannel, const char *pszResolution, int32_t iX, int32_t iY,
                                    uint32_t dwWidth, uint32_t dwHeight, char *pszMoveCamCmdOut, uint32_t dwOutSize)
{
    SDK_ASSERT(pszMoveCamCmdOut);
    SDK_ASSERT(pszResolution);
    // One byte becomes at most three characters when percent-encoded, plus the terminator.
    char szResolution[SC_PARAM_VALUE_MAX * 3 + 1];
    if (dwOutSize == 0 || CommonFunc_UrlEncodeTo(pszResolution, szResolution, sizeof(szResolution)) != S_OK)
        return SC_E_COMMAND_TOO_LONG;
    TTextBuffer tCmd;
    TextBuffer_InitFixed(&tCmd, pszMoveCamCmdOut, dwOutSize);
    // The channel counts from 1 here but from 0 in the query: channel 1 gives video=0. The camera
    // builder above sends its channel unchanged.
    if (TextBuffer_Add(&tCmd, "%s?video=%d&x=%d&y=%d&resolution=%s&videosize=%ux%u&stretch=1", CAMCTRL_CGI,
                       (int)dwChannel - 1, iX, iY, szResolution, dwWidth, dwHeight) != 0)
        return SC_E_COMMAND_TOO_LONG;
    return S_OK;
}
