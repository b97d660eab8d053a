/*
 * Registers the embedded files with wxWidgets under memory names, loads the two dialog
 * descriptions from them, and builds the application icon from a picture compiled in.
 * InitXmlResource does its work on the first call; later calls return at once.
 */
#include "NX2Resources.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/icon.h>
#include <wx/xrc/xmlres.h>

void InitXmlResource()
{
    static bool s_bDone = false;
    if (s_bDone) {
        return;
    }
    s_bDone = true;

    // Registering works without a handler; opening does not, so the probe
    // tells whether one is installed already.
    wxMemoryFSHandler::AddFile("XRC_resource/dummy_file", wxString("dummy one"));
    wxFileSystem fsys;
    wxFSFile *pProbe = fsys.OpenFile("memory:XRC_resource/dummy_file");
    wxMemoryFSHandler::RemoveFile("XRC_resource/dummy_file");
    if (pProbe != nullptr) {
        delete pProbe;
    } else {
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
    }

    // Every file goes in before the first Load, because Load opens the descriptions by these
    // memory names.
    for (unsigned i = 0; i < g_uNX2EmbeddedFileCount; ++i) {
        const TNX2EmbeddedFile &tFile = g_atNX2EmbeddedFiles[i];
        wxMemoryFSHandler::AddFile(wxString(NX2_RESOURCE_PREFIX) + tFile.pszName, tFile.pbyData, tFile.sizData);
    }
    wxXmlResource::Get()->Load("memory:" NX2_RESOURCE_PREFIX "._nx2.xrc");
    wxXmlResource::Get()->Load("memory:" NX2_RESOURCE_PREFIX "._nx2_setup.xrc");
}

#include "nx2_icon.xpm"

wxIcon NX2_GetAppIcon()
{
    return wxIcon(nx2_icon_xpm);
}
