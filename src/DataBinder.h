// Binds the controls of one window, named by their resource names, to the
// setting keys of an IDataProvider: load once, validate and save on Next,
// and keep the show/enable relations between controls up to date. Also the
// typed control lookups by resource name that dialogs and validators share.
// Ownership: a binder owns its bindings, validators and relations; the
// window, its controls, the provider and the skip flags are not owned.
// Threads: GUI thread only. Time-outs: none (a validator's box waits for the
// person).
#ifndef NX2_DATABINDER_H
#define NX2_DATABINDER_H

#include <wx/string.h>

#include <vector>

class wxWindow;
class wxTextCtrl;
class wxCheckBox;
class wxRadioButton;
class wxButton;
class wxDatePickerCtrl;
class wxChoice;
class wxStaticText;
class IDataProvider;
class CRestrictBase;

// The text a batch entry saves: the provider hands its gathered group over.
#define DATABINDER_BATCH_TEXT "INVOKE BATCH SAVING"

struct CBindInfo {
    int m_iKey = 0;
    wxWindow *m_pControl = nullptr;  // null for a batch entry
    wxString m_strRadioNames;        // a radio group's button names joined with "|"
    const bool *m_pbSkip = nullptr;  // while true the entry is not saved
};

// Condition 1: the targets follow the source, 2: its inverse. Action 1: show
// or hide (and lay out the source's sizer again), 2: enable or disable.
struct CRelationInfo {
    CRelationInfo(int iCondition, const wxString &strSources, const wxString &strTargets, int iAction)
        : m_strSources(strSources), m_strTargets(strTargets), m_iCondition(iCondition), m_iAction(iAction)
    {
    }
    wxString m_strSources;  // "name" or "choicename|word|word"
    wxString m_strTargets;  // names joined with "|"
    int m_iCondition;
    int m_iAction;
};

class CDataBinder {
public:
    explicit CDataBinder(wxWindow *pOwner);
    ~CDataBinder();
    CDataBinder(const CDataBinder &) = delete;
    CDataBinder &operator=(const CDataBinder &) = delete;

    // 0; -1 for null (nothing changes).
    int SetDataProvider(IDataProvider *pProvider);
    // 0; -1 (nothing added) before a provider is set.
    int AddBind(int iKey, wxTextCtrl *pCtrl, const bool *pbSkip);
    int AddBind(int iKey, wxDatePickerCtrl *pCtrl, const bool *pbSkip);
    int AddBind(int iKey, wxCheckBox *pCtrl, const bool *pbSkip);
    int AddBind(int iKey, wxChoice *pCtrl, const bool *pbSkip);
    int AddBind(int iKey, wxStaticText *pCtrl, const bool *pbSkip);
    int AddRadioBind(int iKey, wxRadioButton *pButton, const wxString &strNames, const bool *pbSkip);
    int AddBatchBind(int iKey, const bool *pbSkip);
    // The binder takes ownership; -1 for null.
    int AddRestrict(CRestrictBase *pRestrict);
    int AddRelation(CRelationInfo *pRelation);

    // -1 without provider or at a control it cannot fill (the rest stays unloaded).
    int LoadData();
    // Always 0; the provider reports its own failures.
    int SaveData();
    // 0, or -1 at the first failing validator (whose box was shown).
    int CheckRestricts();
    int CheckAndSave();
    // 0, or -1 at a source of a class that has no on/off state.
    int UpdateRelations();

    wxWindow *FindControl(const char *pszName) const;
    wxTextCtrl *FindTextCtrl(const char *pszName) const;
    wxCheckBox *FindCheckBox(const char *pszName) const;
    wxRadioButton *FindRadioButton(const char *pszName) const;
    wxRadioButton *FindRadioButton(const wxString &strName) const;
    wxButton *FindButton(const char *pszName) const;
    wxDatePickerCtrl *FindDatePicker(const char *pszName) const;
    wxChoice *FindChoice(const char *pszName) const;

    wxString GetControlText(const char *pszName) const;
    int SetControlText(const char *pszName, const wxString &str);
    bool SetTextMaxLength(const char *pszName, unsigned long uLength);
    wxString GetControlLabel(const char *pszName) const;
    int SetControlLabel(const char *pszName, const wxString &str);
    bool IsCheckBoxChecked(const char *pszName) const;
    bool IsRadioButtonOn(const char *pszName) const;
    wxString GetChoiceSelection(const char *pszName) const;

    wxWindow *GetOwner() const { return m_pOwner; }
    const std::vector<CBindInfo *> &GetBindings() const { return m_vBindings; }
    const std::vector<CRestrictBase *> &GetRestricts() const { return m_vRestricts; }
    const std::vector<CRelationInfo *> &GetRelations() const { return m_vRelations; }

private:
    int Add(int iKey, wxWindow *pCtrl, const wxString &strRadioNames, const bool *pbSkip);

    wxWindow *m_pOwner;
    IDataProvider *m_pProvider;
    std::vector<CBindInfo *> m_vBindings;
    std::vector<CRestrictBase *> m_vRestricts;
    std::vector<CRelationInfo *> m_vRelations;
};

// The window with that resource name among pOwner's descendants; null for a
// null name or one that is no known resource identifier (none is created).
wxWindow *DataBinder_FindByName(wxWindow *pOwner, const char *pszName);

#endif
