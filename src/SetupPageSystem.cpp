// The setup's first step: host name, root password and, in manual setup,
// the device's date and time.
#include <wx/datectrl.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "DataBinder.h"
#include "DataProvider.h"
#include "NX2DlgSetup.h"
#include "Restrict.h"

// Takes the host name and root password and, in manual setup, the way the device gets its time.
// Two binders share the page: m_pSystemBinder for the names and passwords, m_pDateTimeBinder for
// the clock. Smart setup hides the clock's controls but binds them all the same, and OnSystemNext
// then leaves that binder unsaved. A one-second timer writes the computer's time into the date and
// time fields, and UpdateDateTimeMode stops it while the person sets them by hand. The clock
// handler is called once directly, so the fields are right before the first tick.
void CNX2DlgSetup::ShowSystemPage()
{
    BindSystemPage();
    if (m_bSmartSetup) {
        wxWindow *pDateTime = DataBinder_FindByName(this, "m_pnlDateTime");
        wxSizer *pSizer = pDateTime != nullptr ? pDateTime->GetContainingSizer() : nullptr;
        if (pSizer != nullptr) {
            pSizer->ShowItems(false);
            // The frame is hidden along with its contents, so no empty box stays behind.
            if (wxStaticBoxSizer *pBox = dynamic_cast<wxStaticBoxSizer *>(pSizer)) {
                pBox->GetStaticBox()->Hide();
            }
            pSizer->Layout();
            if (m_pnlSystem != nullptr) {
                m_pnlSystem->Layout();
            }
        }
    } else {
        UseManualSetupBitmaps();
    }
    BindDateTime();
    AppendPage(m_pnlSystem, ">> System", true, &m_bStepSystem);
    wxTimerEvent evt(m_timerClock);
    OnClockTimer(evt);
}

void CNX2DlgSetup::BindSystemPage()
{
    m_pSystemBinder = new CDataBinder(this);
    CDataBinder &b = *m_pSystemBinder;
    // The device sets the password limit. Both fields get the same one, as a shorter confirm field
    // could not match a long password.
    unsigned long uMax = (unsigned long)m_pServerKeeper->GetMaxPasswordLength();
    b.SetTextMaxLength("m_textSystem_Password", uMax);
    b.SetTextMaxLength("m_textSystem_ConfirmPwd", uMax);
    b.SetDataProvider(m_pDataProvider);
    b.AddBind(KEY_HOSTNAME, b.FindTextCtrl("m_textSystem_Hostname"), nullptr);
    b.AddBind(KEY_ROOT_PASSWORD, b.FindTextCtrl("m_textSystem_Password"), nullptr);
    b.AddBind(KEY_ROOT_PASSWORD_CONFIRM, b.FindTextCtrl("m_textSystem_ConfirmPwd"), nullptr);
    // The minimum of 0 lets the host name stay empty.
    b.AddRestrict(new CRestrictLength("m_textSystem_Hostname", 0, 40,
                                      _("The length of hostname is incorrect, the maximum length of hostname is 40."),
                                      _("Hostname Error"), m_pServerKeeper->IsCurrentProtocol() ? 1u : 0u, nullptr));
    b.AddRestrict(new CRestrictHostname("m_textSystem_Hostname",
                                        _("The content of hostname is incorrect, contains invalid characters:") +
                                            wxString::FromUTF8("\"'<>&"),
                                        _("Hostname Error"), nullptr));
    b.AddRestrict(new CRestrictQRLNPassword(
        "m_textSystem_Password", _("The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"),
        _("Password Error"), nullptr));
    // Compares the two fields with each other, so a typing slip is caught before either password
    // is saved.
    b.AddRestrict(new CRestrictEqual("m_textSystem_Password", "m_textSystem_ConfirmPwd",
                                     _("The two passwords do not match! Please retype the password in both "
                                       "\"Password\" and \"Confirm password\" fields."),
                                     _("Password Confirmation Error"), nullptr));
    b.LoadData();
}

void CNX2DlgSetup::BindDateTime()
{
    m_pDateTimeBinder = new CDataBinder(this);
    CDataBinder &b = *m_pDateTimeBinder;
    b.SetDataProvider(m_pDataProvider);
    // The four buttons form one setting, stored under KEY_TIME_MODE; the list names them all,
    // starting with the one passed as the control.
    b.AddRadioBind(KEY_TIME_MODE, b.FindRadioButton("m_radioBtnSystem_DateTime_Auto"),
                   "m_radioBtnSystem_DateTime_Auto|m_radioBtnSystem_DateTime_Keep|m_radioBtnSystem_DateTime_Sync|"
                   "m_radioBtnSystem_DateTime_Manual",
                   nullptr);
    b.AddBind(KEY_DATE, b.FindDatePicker("m_datePickerCtrl"), nullptr);
    b.AddBind(KEY_TIME, b.FindTextCtrl("m_textCtrlTime"), nullptr);
    b.AddBatchBind(KEY_DATETIME_BATCH, nullptr);
    b.AddRestrict(new CRestrictTimeFormat("m_textCtrlTime", _("Incorrect Time format"), _("Error"), nullptr));
    b.LoadData();
    // The timer ticks each second until manual mode stops it.
    m_timerClock.Start(1000, wxTIMER_CONTINUOUS);
}

// Overwrites both fields on each tick, so it must not run while the person edits them.
void CNX2DlgSetup::OnClockTimer(wxTimerEvent &)
{
    wxDateTime now = wxDateTime::Now();
    wxDatePickerCtrl *pDate = dynamic_cast<wxDatePickerCtrl *>(DataBinder_FindByName(this, "m_datePickerCtrl"));
    if (pDate != nullptr) {
        pDate->SetValue(wxDateTime::Today());
    }
    wxTextCtrl *pTime = dynamic_cast<wxTextCtrl *>(DataBinder_FindByName(this, "m_textCtrlTime"));
    if (pTime != nullptr) {
        // ChangeValue sets the text without sending a text event, unlike SetValue, so a tick does
        // not look like typing.
        pTime->ChangeValue(now.Format("%H:%M:%S"));
    }
}

void CNX2DlgSetup::OnDateTimeKeep(wxCommandEvent &)
{
    UpdateDateTimeMode(false);
}

void CNX2DlgSetup::OnDateTimeSync(wxCommandEvent &)
{
    UpdateDateTimeMode(false);
}

void CNX2DlgSetup::OnDateTimeManual(wxCommandEvent &)
{
    UpdateDateTimeMode(true);
}

void CNX2DlgSetup::OnDateTimeAuto(wxCommandEvent &)
{
    UpdateDateTimeMode(false);
    UpdateDateTimeMode(false);
}

// Manual mode frees the two fields and stops the clock; any other mode locks them and lets the
// clock run. Either control may be absent, as each is tested before use.
void CNX2DlgSetup::UpdateDateTimeMode(bool bManual)
{
    wxDatePickerCtrl *pDate = dynamic_cast<wxDatePickerCtrl *>(DataBinder_FindByName(this, "m_datePickerCtrl"));
    wxTextCtrl *pTime = dynamic_cast<wxTextCtrl *>(DataBinder_FindByName(this, "m_textCtrlTime"));
    if (bManual) {
        if (pTime != nullptr) {
            pTime->SetEditable(true);
        }
        // Without this the next tick would replace what the person typed. The last time shown
        // stays as the starting text.
        m_timerClock.Stop();
        if (pDate != nullptr) {
            // Two invalid dates lift the limits. The locked mode left a range of a single day,
            // which would otherwise still refuse other dates.
            pDate->SetRange(wxDefaultDateTime, wxDefaultDateTime);
            pDate->SetValue(wxDateTime::Today());
            pDate->Enable(true);
        }
        if (pTime != nullptr) {
            pTime->SetBackgroundColour(wxColour(255, 255, 255));
        }
        return;
    }
    if (pTime != nullptr) {
        pTime->SetEditable(false);
    }
    // Starting a timer that already runs restarts it, so switching between two locked modes is
    // harmless.
    m_timerClock.Start(1000, wxTIMER_CONTINUOUS);
    if (pDate != nullptr) {
        // The present day only: from its start to its end, so today itself lies inside.
        wxDateTime today = wxDateTime::Today();
        // On 5 March the range runs from 5 March 00:00:00 to 23:59:59. It is set before the value
        // so that the value is judged by the new limits.
        pDate->SetRange(today, today + wxTimeSpan(23, 59, 59));
        pDate->SetValue(today);
        pDate->Enable(false);
    }
    if (pTime != nullptr) {
        // Grey marks the locked field; manual mode paints it white again.
        pTime->SetBackgroundColour(wxColour(240, 240, 240));
    }
}

void CNX2DlgSetup::OnSystemNext(wxCommandEvent &)
{
    // The names and passwords are saved first. If the time check below then fails, they are
    // already stored, and the next press saves them again.
    if (m_pSystemBinder == nullptr || m_pSystemBinder->CheckAndSave() != 0) {
        return;
    }
    // Short-circuit: smart setup does not touch the date and time binder, whose controls it has
    // hidden.
    if (!m_bSmartSetup && (m_pDateTimeBinder == nullptr || m_pDateTimeBinder->CheckAndSave() != 0)) {
        return;
    }
    if (IsLastPage()) {
        // The first network page is created here just once, while this page is still the last one.
        StartNetworkStep();
    }
    GoNextPage();
}
