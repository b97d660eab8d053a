// The application object. For now it gives the resource start-up only: the
// standard XRC handlers, the embedded resources and the two title fonts,
// then the main window's layout; the privileged relaunch, the single
// instance and the SDK start-up come with the main window's behaviour.
// Ownership: owns both fonts. Threads: GUI thread. Time-outs: none.
#ifndef NX2_NX2APP_H
#define NX2_NX2APP_H

#include <wx/app.h>
#include <wx/font.h>

class CNX2App : public wxApp {
public:
    CNX2App();
    virtual ~CNX2App();
    virtual bool OnInit() override;
    virtual int InitInstance();
    virtual int RunMainDialog();

    wxFont *m_pTitleFont;  // 12 points bold: first title line of every dialog
    wxFont *m_pTextFont;   // 10 points bold: second title line
};

#endif
