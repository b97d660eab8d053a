// Control binding: load, save, validation, relations and lookups by name.
#include "DataBinder.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#include "DataProvider.h"
#include "NX2Utility.h"
#include "Restrict.h"

namespace {

// The resource handlers give every window its resource name, so the walk
// finds exactly the controls the resource defined and never makes an
// identifier for an unknown name.
wxWindow *FindByName(wxWindow *pWin, const wxString &strName)
{
    // The search runs depth-first: a child is compared before its own children, and a whole branch
    // is finished before the next sibling, so with duplicate names the first in that order wins.
    // pWin itself is never compared.
    for (wxWindow *pChild : pWin->GetChildren()) {
        if (pChild->GetName() == strName) {
            return pChild;
        }
        // A dialog or frame that is a child can match by its own name, but its contents are not
        // searched, so equal control names in another open window do not interfere.
        if (!pChild->IsTopLevel()) {
            wxWindow *pFound = FindByName(pChild, strName);
            if (pFound != nullptr) {
                return pFound;
            }
        }
    }
    return nullptr;
}

// Splits "a|b|c" into its parts. wxTOKEN_STRTOK drops empty parts, so "a||b" gives two pieces and
// an empty text gives an empty vector, which UpdateRelations tests for before it takes the first
// piece.
std::vector<wxString> Pieces(const wxString &str)
{
    std::vector<wxString> v;
    wxStringTokenizer tok(str, "|", wxTOKEN_STRTOK);
    while (tok.HasMoreTokens()) {
        v.push_back(tok.GetNextToken());
    }
    return v;
}

}  // namespace

wxWindow *DataBinder_FindByName(wxWindow *pOwner, const char *pszName)
{
    if (pOwner == nullptr || pszName == nullptr) {
        return nullptr;
    }
    wxString strName;
    // An empty name has to be refused here, because the walk would otherwise return the first
    // window whose own name is empty.
    if (CharToWxString(pszName, strName) != 0 || strName.empty()) {
        return nullptr;
    }
    return FindByName(pOwner, strName);
}

CDataBinder::CDataBinder(wxWindow *pOwner) : m_pOwner(pOwner), m_pProvider(nullptr)
{
}

// The three lists hold raw owning pointers. An object must therefore be added to one binder and
// only once, or it is deleted twice. The controls that the bindings point to are left alone.
CDataBinder::~CDataBinder()
{
    for (CBindInfo *p : m_vBindings) {
        delete p;
    }
    for (CRestrictBase *p : m_vRestricts) {
        delete p;
    }
    for (CRelationInfo *p : m_vRelations) {
        delete p;
    }
}

int CDataBinder::SetDataProvider(IDataProvider *pProvider)
{
    if (pProvider == nullptr) {
        return -1;
    }
    // Bindings store only their key, so a provider set later replaces the earlier one for all
    // existing bindings too.
    m_pProvider = pProvider;
    return 0;
}

// All AddBind variants end here. The order of the calls is the order in which LoadData and
// SaveData visit the entries, so keys that depend on each other must be bound in that order, and a
// batch key after its group. A null pCtrl marks a batch entry, so a failed lookup must not be
// passed to an ordinary AddBind.
int CDataBinder::Add(int iKey, wxWindow *pCtrl, const wxString &strRadioNames, const bool *pbSkip)
{
    if (m_pProvider == nullptr) {
        return -1;
    }
    CBindInfo *p = new CBindInfo;
    p->m_iKey = iKey;
    p->m_pControl = pCtrl;
    p->m_strRadioNames = strRadioNames;
    // The pointer is kept, not the value: the flag is read at each save, so a page can change it
    // at any time, and it has to live as long as the binder is used.
    p->m_pbSkip = pbSkip;
    m_vBindings.push_back(p);
    return 0;
}

int CDataBinder::AddBind(int iKey, wxTextCtrl *pCtrl, const bool *pbSkip)
{
    return Add(iKey, pCtrl, wxString(), pbSkip);
}
int CDataBinder::AddBind(int iKey, wxDatePickerCtrl *pCtrl, const bool *pbSkip)
{
    return Add(iKey, pCtrl, wxString(), pbSkip);
}
int CDataBinder::AddBind(int iKey, wxCheckBox *pCtrl, const bool *pbSkip)
{
    return Add(iKey, pCtrl, wxString(), pbSkip);
}
int CDataBinder::AddBind(int iKey, wxChoice *pCtrl, const bool *pbSkip)
{
    return Add(iKey, pCtrl, wxString(), pbSkip);
}
int CDataBinder::AddBind(int iKey, wxStaticText *pCtrl, const bool *pbSkip)
{
    return Add(iKey, pCtrl, wxString(), pbSkip);
}
int CDataBinder::AddRadioBind(int iKey, wxRadioButton *pButton, const wxString &strNames, const bool *pbSkip)
{
    return Add(iKey, pButton, strNames, pbSkip);
}
int CDataBinder::AddBatchBind(int iKey, const bool *pbSkip)
{
    return Add(iKey, nullptr, wxString(), pbSkip);
}

int CDataBinder::AddRestrict(CRestrictBase *pRestrict)
{
    if (pRestrict == nullptr) {
        return -1;
    }
    // The back pointer gives the validator access to this binder's lookups; it is set here because
    // a validator is created without knowing its binder.
    pRestrict->m_pBinder = this;
    m_vRestricts.push_back(pRestrict);
    return 0;
}

int CDataBinder::AddRelation(CRelationInfo *pRelation)
{
    if (pRelation == nullptr) {
        return -1;
    }
    m_vRelations.push_back(pRelation);
    return 0;
}

// Fills the controls in binding order, choosing the conversion by the control's real class. Skip
// flags are not looked at, so a control that will not be saved is still loaded.
int CDataBinder::LoadData()
{
    if (m_pProvider == nullptr) {
        return -1;
    }
    for (CBindInfo *p : m_vBindings) {
        wxWindow *pCtrl = p->m_pControl;
        if (pCtrl == nullptr) {
            continue;
        }
        wxString strValue = m_pProvider->GetValue(p->m_iKey);
        if (wxTextCtrl *pText = dynamic_cast<wxTextCtrl *>(pCtrl)) {
            pText->Clear();
            pText->SetValue(strValue);
        } else if (dynamic_cast<wxRadioButton *>(pCtrl) != nullptr) {
            // For a radio group the value is the resource name of the button to switch on, and the
            // toolkit then clears the others of the group. An empty value or an unknown name
            // leaves the group as it was.
            if (!strValue.empty()) {
                wxRadioButton *pOn = FindRadioButton(strValue);
                if (pOn != nullptr) {
                    pOn->SetValue(true);
                }
            }
        } else if (wxCheckBox *pCheck = dynamic_cast<wxCheckBox *>(pCtrl)) {
            pCheck->SetValue(strValue == "TRUE");
        } else if (wxChoice *pChoice = dynamic_cast<wxChoice *>(pCtrl)) {
            // The value must equal an item's displayed text exactly. Without a match the current
            // selection stays.
            for (unsigned i = 0; i < pChoice->GetCount(); ++i) {
                if (pChoice->GetString(i) == strValue) {
                    pChoice->SetSelection((int)i);
                    break;
                }
            }
        } else if (wxStaticText *pStatic = dynamic_cast<wxStaticText *>(pCtrl)) {
            pStatic->SetLabel(strValue);
        } else {
            return -1;
        }
    }
    return 0;
}

int CDataBinder::SaveData()
{
    if (m_pProvider == nullptr) {
        return 0;
    }
    for (CBindInfo *p : m_vBindings) {
        wxWindow *pCtrl = p->m_pControl;
        // This test precedes the one for the skip flag, so a batch entry is handed over whatever
        // its flag says. By then the provider must already have received the fields of the group.
        if (pCtrl == nullptr) {
            m_pProvider->SetValue(p->m_iKey, DATABINDER_BATCH_TEXT);
            continue;
        }
        if (p->m_pbSkip != nullptr && *p->m_pbSkip) {
            continue;
        }
        if (wxTextCtrl *pText = dynamic_cast<wxTextCtrl *>(pCtrl)) {
            m_pProvider->SetValue(p->m_iKey, pText->GetValue());
        } else if (dynamic_cast<wxRadioButton *>(pCtrl) != nullptr) {
            // Each button named in the binding is asked, and the name of the one that is on
            // becomes the value, which makes it independent of the translated label. If none is
            // on, nothing is written for the key.
            for (const wxString &strName : Pieces(p->m_strRadioNames)) {
                wxRadioButton *pButton = FindRadioButton(strName);
                if (pButton != nullptr && pButton->GetValue()) {
                    m_pProvider->SetValue(p->m_iKey, strName);
                }
            }
        } else if (wxCheckBox *pCheck = dynamic_cast<wxCheckBox *>(pCtrl)) {
            m_pProvider->SetValue(p->m_iKey, pCheck->GetValue() ? "TRUE" : "FALSE");
        } else if (wxStaticText *pStatic = dynamic_cast<wxStaticText *>(pCtrl)) {
            m_pProvider->SetValue(p->m_iKey, pStatic->GetLabel());
        } else if (wxChoice *pChoice = dynamic_cast<wxChoice *>(pCtrl)) {
            // This is the item's displayed, possibly translated text, so the provider has to
            // compare it with translated words. Without a selection it is empty.
            m_pProvider->SetValue(p->m_iKey, pChoice->GetStringSelection());
        } else if (wxDatePickerCtrl *pDate = dynamic_cast<wxDatePickerCtrl *>(pCtrl)) {
            // 5 March 2024 is saved as "2024/03/05".
            m_pProvider->SetValue(p->m_iKey, pDate->GetValue().Format("%Y/%m/%d", wxDateTime::Local));
        }
    }
    return 0;
}

// Validators run in the order they were added and stop at the first failure, so the person sees
// one message box at a time.
int CDataBinder::CheckRestricts()
{
    for (CRestrictBase *p : m_vRestricts) {
        if (p->IsSkipped()) {
            continue;
        }
        if (!p->Check()) {
            p->ShowError();
            return -1;
        }
    }
    return 0;
}

// Validation is completed before the first value is saved, so a failing check leaves the provider
// untouched.
int CDataBinder::CheckAndSave()
{
    if (CheckRestricts() != 0) {
        return -1;
    }
    return SaveData();
}

int CDataBinder::UpdateRelations()
{
    for (CRelationInfo *p : m_vRelations) {
        // The first piece names the source control; further pieces matter only for a choice, as
        // the words that count as "on". With "c|x|y" the source is on while c shows x or y.
        std::vector<wxString> vSources = Pieces(p->m_strSources);
        if (vSources.empty()) {
            return -1;
        }
        wxWindow *pSource = FindByName(m_pOwner, vSources[0]);
        bool bOn = false;
        if (wxCheckBox *pCheck = dynamic_cast<wxCheckBox *>(pSource)) {
            bOn = pCheck->GetValue();
        } else if (wxRadioButton *pRadio = dynamic_cast<wxRadioButton *>(pSource)) {
            bOn = pRadio->GetValue();
        } else if (wxChoice *pChoice = dynamic_cast<wxChoice *>(pSource)) {
            wxString strItem = pChoice->GetStringSelection();
            for (size_t i = 1; i < vSources.size(); ++i) {
                if (vSources[i] == strItem) {
                    bOn = true;
                }
            }
        } else {
            // A source name that is not found also ends here, since every cast of a null pointer
            // gives null. Relations after this one are then not updated, and pSource is not null
            // below.
            return -1;
        }
        // Condition 1 with the source off gives false, and with it on gives true; condition 2
        // gives the opposite. Any other condition leaves the targets on.
        bool bTargetsOn = !((bOn && p->m_iCondition == 2) || (!bOn && p->m_iCondition == 1));
        for (const wxString &strTarget : Pieces(p->m_strTargets)) {
            wxWindow *pTarget = FindByName(m_pOwner, strTarget);
            if (pTarget == nullptr) {
                continue;
            }
            if (p->m_iAction == 1) {
                pTarget->Show(bTargetsOn);
                // Hiding or showing changes the space needed, so the sizer is laid out again;
                // enabling, below, needs no layout.
                if (pSource->GetContainingSizer() != nullptr) {
                    pSource->GetContainingSizer()->Layout();
                }
            } else if (p->m_iAction == 2) {
                pTarget->Enable(bTargetsOn);
            }
        }
    }
    return 0;
}

wxWindow *CDataBinder::FindControl(const char *pszName) const
{
    return DataBinder_FindByName(m_pOwner, pszName);
}
// The typed lookups return null both for a missing name and for a control of another class, so
// callers cannot tell the two apart.
wxTextCtrl *CDataBinder::FindTextCtrl(const char *pszName) const
{
    return dynamic_cast<wxTextCtrl *>(FindControl(pszName));
}
wxCheckBox *CDataBinder::FindCheckBox(const char *pszName) const
{
    return dynamic_cast<wxCheckBox *>(FindControl(pszName));
}
wxRadioButton *CDataBinder::FindRadioButton(const char *pszName) const
{
    return dynamic_cast<wxRadioButton *>(FindControl(pszName));
}
wxRadioButton *CDataBinder::FindRadioButton(const wxString &strName) const
{
    // The extra byte leaves room for the terminator after 256 characters. A name that does not
    // convert becomes empty, which the lookup answers with null; without that, the uninitialised
    // buffer would be searched for.
    char sz[257];
    if (WxStringToChar(strName, sz, 256) != 0) {
        sz[0] = '\0';
    }
    return FindRadioButton(sz);
}
wxButton *CDataBinder::FindButton(const char *pszName) const
{
    return dynamic_cast<wxButton *>(FindControl(pszName));
}
wxDatePickerCtrl *CDataBinder::FindDatePicker(const char *pszName) const
{
    return dynamic_cast<wxDatePickerCtrl *>(FindControl(pszName));
}
wxChoice *CDataBinder::FindChoice(const char *pszName) const
{
    return dynamic_cast<wxChoice *>(FindControl(pszName));
}

// A missing control and an empty one both give an empty text.
wxString CDataBinder::GetControlText(const char *pszName) const
{
    wxTextCtrl *p = FindTextCtrl(pszName);
    return p != nullptr ? p->GetValue() : wxString();
}

int CDataBinder::SetControlText(const char *pszName, const wxString &str)
{
    wxTextCtrl *p = FindTextCtrl(pszName);
    if (p == nullptr) {
        return -1;
    }
    p->Clear();
    p->SetValue(str);
    return 0;
}

// The limit applies to what the person types; 0 removes it.
bool CDataBinder::SetTextMaxLength(const char *pszName, unsigned long uLength)
{
    wxTextCtrl *p = FindTextCtrl(pszName);
    if (p == nullptr) {
        return false;
    }
    p->SetMaxLength(uLength);
    return true;
}

wxString CDataBinder::GetControlLabel(const char *pszName) const
{
    wxWindow *p = FindControl(pszName);
    return p != nullptr ? p->GetLabel() : wxString();
}

// Works on any window class, and unlike SetControlText it returns 0 even when the name is not
// found.
int CDataBinder::SetControlLabel(const char *pszName, const wxString &str)
{
    wxWindow *p = FindControl(pszName);
    if (p != nullptr) {
        p->SetLabel(str);
    }
    return 0;
}

// A missing check box counts as not checked, and IsRadioButtonOn treats a missing button likewise.
bool CDataBinder::IsCheckBoxChecked(const char *pszName) const
{
    wxCheckBox *p = FindCheckBox(pszName);
    return p != nullptr && p->GetValue();
}

bool CDataBinder::IsRadioButtonOn(const char *pszName) const
{
    wxRadioButton *p = FindRadioButton(pszName);
    return p != nullptr && p->GetValue();
}

wxString CDataBinder::GetChoiceSelection(const char *pszName) const
{
    wxChoice *p = FindChoice(pszName);
    return p != nullptr ? p->GetStringSelection() : wxString();
}
