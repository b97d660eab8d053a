#include "NX2App.h"

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/xrc/xmlres.h>

#include "NX2Resources.h"
#include "NX2Utility.h"

CNX2App::CNX2App() : m_pTitleFont(nullptr), m_pTextFont(nullptr)
{
}

CNX2App::~CNX2App()
{
    delete m_pTitleFont;
    delete m_pTextFont;
}

int CNX2App::InitInstance()
{
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
    m_pTitleFont = new wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    m_pTextFont = new wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    return 0;
}

int CNX2App::RunMainDialog()
{
    wxDialog dlgMain;
    if (!wxXmlResource::Get()->LoadDialog(&dlgMain, nullptr, "dlgMain")) {
        return 0;
    }
    dlgMain.SetIcon(NX2_GetAppIcon());
    dlgMain.ShowModal();
    return -1;
}

// The whole run lives in modal loops, so no main loop follows.
bool CNX2App::OnInit()
{
    NX2_SetLocaleFromEnvironment();
    if (InitInstance() == 0) {
        RunMainDialog();
    }
    return false;
}

wxIMPLEMENT_APP_NO_MAIN(CNX2App);

int main(int argc, char **argv)
{
    // Before the toolkit starts, so its conversions see UTF-8 from the first text.
    NX2_SetLocaleFromEnvironment();
    return wxEntry(argc, argv);
}
