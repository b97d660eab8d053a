/*
 * Both bodies turn their integer argument back into a pointer, answer -1 when it or the keeper is
 * null, and otherwise forward to the keeper; the survey fills a local string and copies it out
 * only on success.
 */
#include "WirelessHelper.h"

int CWirelessHelper::SiteSurvey(intptr_t pReply)
{
    wxString *pstr = reinterpret_cast<wxString *>(pReply);
    if (pstr == nullptr || m_pKeeper == nullptr) {
        return -1;
    }
    wxString strReply;
    SCODE sc = m_pKeeper->SiteSurvey(&strReply);
    if (sc == 0) {
        *pstr = strReply;
    }
    return (int)sc;
}

int CWirelessHelper::TestConnection(intptr_t pParam)
{
    TWirelessTestParam *pt = reinterpret_cast<TWirelessTestParam *>(pParam);
    if (pt == nullptr || m_pKeeper == nullptr) {
        return -1;
    }
    const wxString strRemote = pt->m_wxsRemoteIP;
    return (int)m_pKeeper->TestWirelessConnection(&pt->m_tSettings, strRemote);
}
