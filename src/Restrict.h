// The checks the setup pages run on their text fields before they save: one
// object per rule, naming the control it reads (through its binder) and the
// message box it shows when the rule fails; and the character rules that the
// wireless dialogs use directly.
// Ownership: a page allocates a validator and hands it to a CDataBinder,
// which deletes it; the control names are constants pointed to, not copied;
// the skip flag and the WEP selections belong to the dialog, which outlives
// the binder. Threads: GUI thread only. Time-outs: ShowError waits for the
// person.
#ifndef NX2_RESTRICT_H
#define NX2_RESTRICT_H

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class CDataBinder;

class CRestrictBase : public wxObject {
public:
    CRestrictBase(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption, const bool *pbSkip);
    ~CRestrictBase() override;
    // True when the control's text is acceptable.
    virtual bool Check() = 0;
    // The message box (OK, centred, no parent); always 0.
    virtual int ShowError();
    bool IsSkipped() const { return m_pbSkip != nullptr && *m_pbSkip; }
    void SetMessage(const wxString &strMessage, const wxString &strCaption);

    const bool *m_pbSkip;
    wxString m_strMessage;
    wxString m_strCaption;
    CDataBinder *m_pBinder;
    const char *m_pszCtrl;

protected:
    // The text of a control of the binder's window; "" without one.
    wxString Text(const char *pszCtrl) const;
};

class CRestrictEqual : public CRestrictBase {
public:
    CRestrictEqual(const char *pszCtrl, const char *pszCtrl2, const wxString &strMessage, const wxString &strCaption,
                   const bool *pbSkip);
    ~CRestrictEqual() override;
    bool Check() override;
    const char *m_pszCtrl2;
};

class CRestrictNonEqual : public CRestrictBase {
public:
    CRestrictNonEqual(const char *pszCtrl, const char *pszCtrl2, const wxString &strMessage, const wxString &strCaption,
                      const bool *pbSkip);
    ~CRestrictNonEqual() override;
    bool Check() override;
    const char *m_pszCtrl2;
};

// Flag bit 0: count the bytes of the UTF-8 form, else of the current
// multibyte conversion (a text it cannot convert fails the check).
class CRestrictLength : public CRestrictBase {
public:
    CRestrictLength(const char *pszCtrl, uint32_t nMin, uint32_t nMax, const wxString &strMessage,
                    const wxString &strCaption, uint32_t nFlags, const bool *pbSkip);
    ~CRestrictLength() override;
    bool Check() override;
    uint32_t m_nMin;
    uint32_t m_nMax;
    uint32_t m_nFlags;
};

class CRestrictHostname : public CRestrictBase {
public:
    CRestrictHostname(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption, const bool *pbSkip);
    ~CRestrictHostname() override;
    bool Check() override;
};

class CRestrictEmailFormat : public CRestrictBase {
public:
    CRestrictEmailFormat(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                         const bool *pbSkip);
    ~CRestrictEmailFormat() override;
    bool Check() override;
};

class CRestrictQRLNPassword : public CRestrictBase {
public:
    CRestrictQRLNPassword(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                          const bool *pbSkip);
    ~CRestrictQRLNPassword() override;
    bool Check() override;
};

class CRestrictIPFormat : public CRestrictBase {
public:
    CRestrictIPFormat(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption, const bool *pbSkip,
                      int bAllowEmpty);
    ~CRestrictIPFormat() override;
    bool Check() override;
    int m_bAllowEmpty;
};

class CRestrictTimeFormat : public CRestrictBase {
public:
    CRestrictTimeFormat(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                        const bool *pbSkip);
    ~CRestrictTimeFormat() override;
    bool Check() override;
};

// Flags: bit 0 the value must be even, bit 1 odd, both: exclusion mode (the
// text must be a non-zero number outside the list).
class CRestrictValue : public CRestrictBase {
public:
    CRestrictValue(const char *pszCtrl, const wxString &strList, int32_t nMin, int32_t nMax, const wxString &strMessage,
                   const wxString &strCaption, uint32_t nFlags, const bool *pbSkip);
    CRestrictValue(const char *pszCtrl, int32_t nMin, int32_t nMax, const wxString &strMessage,
                   const wxString &strCaption, uint32_t nFlags, const bool *pbSkip);
    ~CRestrictValue() override;
    bool Check() override;
    int32_t m_nMin;
    int32_t m_nMax;
    wxString m_strList;
    uint32_t m_nFlags;
};

class CRestrictSSID : public CRestrictBase {
public:
    CRestrictSSID(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption, const bool *pbSkip);
    ~CRestrictSSID() override;
    bool Check() override;
};

// Key length 0 "64 bits", 1 "128 bits"; key format 0 "HEX", 1 "ASCII".
class CRestrictWEPKey : public CRestrictBase {
public:
    CRestrictWEPKey(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption, const bool *pbSkip,
                    const int *pnKeyLength, const int *pnKeyFormat);
    ~CRestrictWEPKey() override;
    bool Check() override;
    const int *m_pnKeyLength;
    const int *m_pnKeyFormat;
};

class CRestrictWPAKey : public CRestrictBase {
public:
    CRestrictWPAKey(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption, const bool *pbSkip);
    ~CRestrictWPAKey() override;
    bool Check() override;
};

bool IsValidPasswordText(const wxString &str);
bool IsValidSSIDText(const wxString &str);
bool IsValidWEPKeyLength(const wxString &str);
bool IsValidWEPKeyText(const CRestrictWEPKey *pRestrict, const wxString &str);
bool IsValidWPAKeyText(const wxString &str);

// The whole text matches the extended regular expression.
bool Restrict_WholeMatch(const wxString &strPattern, const wxString &str);

#endif
