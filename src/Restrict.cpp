// The setup pages' validators and the character rules they share.
#include "Restrict.h"

#include <wx/regex.h>
#include <wx/strconv.h>
#include <wx/tokenzr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "DataBinder.h"
#include "NX2Prompt.h"

// The search itself is not anchored, so the match must also start at 0 and span the text:
// "[A-Za-z0-9]+" finds "ab" in "ab-cd", but 2 of 5 characters is a refusal. A pattern that does
// not compile refuses every text.
bool Restrict_WholeMatch(const wxString &strPattern, const wxString &str)
{
    wxRegEx re(strPattern);
    if (!re.IsValid() || !re.Matches(str)) {
        return false;
    }
    size_t uStart = 0, uLen = 0;
    return re.GetMatch(&uStart, &uLen, 0) && uStart == 0 && uLen == str.length();
}

// The binder is null at first; until one is set, Text gives "" and a check judges an empty field.
CRestrictBase::CRestrictBase(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                             const bool *pbSkip)
    : m_pbSkip(pbSkip), m_pBinder(nullptr), m_pszCtrl(pszCtrl)
{
    SetMessage(strMessage, strCaption);
}

CRestrictBase::~CRestrictBase()
{
}

int CRestrictBase::ShowError()
{
    NX2_Prompt(m_strMessage, m_strCaption, wxOK | wxCENTRE);
    return 0;
}

void CRestrictBase::SetMessage(const wxString &strMessage, const wxString &strCaption)
{
    m_strMessage = strMessage;
    m_strCaption = strCaption;
}

wxString CRestrictBase::Text(const char *pszCtrl) const
{
    return m_pBinder != nullptr ? m_pBinder->GetControlText(pszCtrl) : wxString();
}

CRestrictEqual::CRestrictEqual(const char *pszCtrl, const char *pszCtrl2, const wxString &strMessage,
                               const wxString &strCaption, const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_pszCtrl2(pszCtrl2)
{
}
CRestrictEqual::~CRestrictEqual()
{
}
// Compares exactly, case included; two empty fields count as equal and pass.
bool CRestrictEqual::Check()
{
    return Text(m_pszCtrl) == Text(m_pszCtrl2);
}

CRestrictNonEqual::CRestrictNonEqual(const char *pszCtrl, const char *pszCtrl2, const wxString &strMessage,
                                     const wxString &strCaption, const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_pszCtrl2(pszCtrl2)
{
}
CRestrictNonEqual::~CRestrictNonEqual()
{
}
// Two empty fields are equal and so fail here.
bool CRestrictNonEqual::Check()
{
    return Text(m_pszCtrl) != Text(m_pszCtrl2);
}

CRestrictLength::CRestrictLength(const char *pszCtrl, uint32_t nMin, uint32_t nMax, const wxString &strMessage,
                                 const wxString &strCaption, uint32_t nFlags, const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_nMin(nMin), m_nMax(nMax), m_nFlags(nFlags)
{
}
CRestrictLength::~CRestrictLength()
{
}
bool CRestrictLength::Check()
{
    wxString str = Text(m_pszCtrl);
    // A text the conversion cannot express (a lone surrogate, a character
    // outside the locale's set) has no byte length: the device could not
    // take it either, so it is refused.
    wxCharBuffer buf = (m_nFlags & 1u) ? str.utf8_str() : str.mb_str(*wxConvCurrent);
    if (!str.empty() && buf.length() == 0) {
        return false;
    }
    // Both bounds are inclusive and count bytes, not characters: one "é" is 2 in UTF-8. An empty
    // text has length 0 and passes only when m_nMin is 0.
    size_t n = buf.length();
    return m_nMin <= n && n <= m_nMax;
}

CRestrictHostname::CRestrictHostname(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                                     const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip)
{
}
CRestrictHostname::~CRestrictHostname()
{
}
// Judges only the absence of five markup characters, not host name syntax; an empty text passes.
bool CRestrictHostname::Check()
{
    wxString str = Text(m_pszCtrl);
    return str.find_first_of(wxString::FromUTF8("\"'<>&")) == wxString::npos;
}

CRestrictEmailFormat::CRestrictEmailFormat(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                                           const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip)
{
}
CRestrictEmailFormat::~CRestrictEmailFormat()
{
}
// Refuses an empty text outright, so it does not suit a field that may be left blank.
bool CRestrictEmailFormat::Check()
{
    wxString str = Text(m_pszCtrl);
    return !str.empty() && Restrict_WholeMatch("([^@]+)@([[:alnum:].-_].)+([[:alnum:]]+)", str);
}

CRestrictQRLNPassword::CRestrictQRLNPassword(const char *pszCtrl, const wxString &strMessage,
                                             const wxString &strCaption, const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip)
{
}
CRestrictQRLNPassword::~CRestrictQRLNPassword()
{
}
bool CRestrictQRLNPassword::Check()
{
    return IsValidPasswordText(Text(m_pszCtrl));
}

CRestrictIPFormat::CRestrictIPFormat(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                                     const bool *pbSkip, int bAllowEmpty)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_bAllowEmpty(bAllowEmpty)
{
}
CRestrictIPFormat::~CRestrictIPFormat()
{
}
bool CRestrictIPFormat::Check()
{
    wxString str = Text(m_pszCtrl);
    if ((m_bAllowEmpty & 1) && str.empty()) {
        return true;
    }
    // One octet, 0 to 255, leading zeros allowed: "010" matches the last branch, while "256"
    // matches none, since three digits there must begin with 0 or 1.
    const wxString strOctet = "(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])";
    return Restrict_WholeMatch(strOctet + "\\." + strOctet + "\\." + strOctet + "\\." + strOctet, str);
}

CRestrictTimeFormat::CRestrictTimeFormat(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                                         const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip)
{
}
CRestrictTimeFormat::~CRestrictTimeFormat()
{
}
bool CRestrictTimeFormat::Check()
{
    wxString str = Text(m_pszCtrl);
    if (str.empty() || !Restrict_WholeMatch("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]", str)) {
        return false;
    }
    // The pattern lets hours run to 29; this cuts off 24 to 29, so "23:59:59" passes and
    // "24:00:00" fails.
    return !(str[0] == '2' && str[1] > '3');
}

CRestrictValue::CRestrictValue(const char *pszCtrl, const wxString &strList, int32_t nMin, int32_t nMax,
                               const wxString &strMessage, const wxString &strCaption, uint32_t nFlags,
                               const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_nMin(nMin), m_nMax(nMax), m_strList(strList),
      m_nFlags(nFlags)
{
    // Exclusion mode: the range shrinks to 0 alone, so that Check, which refuses what is in range
    // or listed, refuses zero. Text that does not start with a number reads as 0 and is refused
    // with it.
    if ((nFlags & 3u) == 3u) {
        m_nMin = 0;
        m_nMax = 0;
        m_nFlags = 3;
    }
}
// Without a list only the range can admit a value. The bounds are kept as given even when both
// flag bits are set.
CRestrictValue::CRestrictValue(const char *pszCtrl, int32_t nMin, int32_t nMax, const wxString &strMessage,
                               const wxString &strCaption, uint32_t nFlags, const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_nMin(nMin), m_nMax(nMax), m_nFlags(nFlags)
{
}
CRestrictValue::~CRestrictValue()
{
}
bool CRestrictValue::Check()
{
    wxString str = Text(m_pszCtrl);
    // strtol's reading, clamped to the 32 bits of the bounds.
    long lValue = std::strtol(str.utf8_str().data(), nullptr, 10);
    // Values beyond 32 bits land one step outside the int32_t range, so no bounds can admit them:
    // 3000000000 becomes 2147483648, which is above even an m_nMax of INT32_MAX.
    int64_t v = lValue > INT32_MAX ? (int64_t)INT32_MAX + 1 : lValue < INT32_MIN ? (int64_t)INT32_MIN - 1 : lValue;
    bool bInRange = m_nMin <= v && v <= m_nMax;
    bool bListed = false;
    // List items are compared as text, not as numbers, so "08" does not match an item "8". This
    // tokenizer mode skips empty items, so an empty text is never listed.
    wxStringTokenizer tok(m_strList, "|", wxTOKEN_STRTOK);
    while (tok.HasMoreTokens()) {
        if (tok.GetNextToken() == str) {
            bListed = true;
        }
    }
    if ((m_nFlags & 3u) == 3u) {
        return !bInRange && !bListed;
    }
    if (!bInRange && !bListed) {
        return false;
    }
    // Parity applies to listed items too, on the number read from the text: a listed word such as
    // "auto" reads as 0, so it passes the even rule and fails the odd one.
    if ((m_nFlags & 1u) && (v & 1)) {
        return false;
    }
    if ((m_nFlags & 2u) && !(v & 1)) {
        return false;
    }
    return true;
}

CRestrictSSID::CRestrictSSID(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                             const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip)
{
}
CRestrictSSID::~CRestrictSSID()
{
}
bool CRestrictSSID::Check()
{
    return IsValidSSIDText(Text(m_pszCtrl));
}

// The selections are kept as pointers and read at each check, so a change of key length or format
// in the dialog takes effect without a new validator.
CRestrictWEPKey::CRestrictWEPKey(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                                 const bool *pbSkip, const int *pnKeyLength, const int *pnKeyFormat)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip), m_pnKeyLength(pnKeyLength), m_pnKeyFormat(pnKeyFormat)
{
}
CRestrictWEPKey::~CRestrictWEPKey()
{
}
bool CRestrictWEPKey::Check()
{
    wxString str = Text(m_pszCtrl);
    // The letters and digits that pass the first test also satisfy the password rule, so the
    // second matters only if the first is widened.
    return IsValidWEPKeyText(this, str) && IsValidPasswordText(str);
}

CRestrictWPAKey::CRestrictWPAKey(const char *pszCtrl, const wxString &strMessage, const wxString &strCaption,
                                 const bool *pbSkip)
    : CRestrictBase(pszCtrl, strMessage, strCaption, pbSkip)
{
}
CRestrictWPAKey::~CRestrictWPAKey()
{
}
bool CRestrictWPAKey::Check()
{
    wxString str = Text(m_pszCtrl);
    return IsValidWPAKeyText(str) && IsValidPasswordText(str);
}

// An empty password is acceptable here; a page that needs one must demand it by another rule.
bool IsValidPasswordText(const wxString &str)
{
    if (str.empty()) {
        return true;
    }
    // Needed before the pattern below, where "%-." is a range covering % & ' ( ) * + , - and the
    // full stop. This test takes out all of those but %, - and the full stop; without it "a&b"
    // would pass.
    if (str.find_first_of(wxString::FromUTF8("[]=#&*+(,)'")) != wxString::npos) {
        return false;
    }
    return Restrict_WholeMatch("[A-Za-z0-9!$%-.@^_~]+", str);
}

// Judges characters only, so a length limit needs a rule of its own. In the pattern the hyphen
// stands last to be literal; between two characters it would form a range.
bool IsValidSSIDText(const wxString &str)
{
    if (str.empty() || str.find_first_of(wxString::FromUTF8("<>\"")) != wxString::npos) {
        return false;
    }
    // "*" written plainly: the toolkit's regular expressions know no
    // collating elements, and inside brackets it needs no escape.
    return Restrict_WholeMatch("[A-Za-z0-9/._= +*-]+", str);
}

// The lengths are 5 or 13 characters, or twice as many hexadecimal digits: 5 characters of 8 bits
// and 10 digits of 4 bits both make 40 key bits, 13 and 26 both make 104.
bool IsValidWEPKeyLength(const wxString &str)
{
    size_t n = str.length();
    return n == 5 || n == 10 || n == 13 || n == 26;
}

bool IsValidWEPKeyText(const CRestrictWEPKey *pRestrict, const wxString &str)
{
    if (str.empty()) {
        return false;
    }
    // A missing restrict object or selection becomes -1, which switches the length tests off and
    // leaves only the character rule.
    int iLength = pRestrict != nullptr && pRestrict->m_pnKeyLength != nullptr ? *pRestrict->m_pnKeyLength : -1;
    int iFormat = pRestrict != nullptr && pRestrict->m_pnKeyFormat != nullptr ? *pRestrict->m_pnKeyFormat : -1;
    size_t n = str.length();
    // Each known pair of format and length demands one exact size: format 1 with length 0 wants 5
    // characters, format 0 with length 1 wants 26.
    if (iFormat == 1 && (iLength == 0 || iLength == 1) && n != (iLength == 0 ? 5u : 13u)) {
        return false;
    }
    if (iFormat == 0 && (iLength == 0 || iLength == 1) && n != (iLength == 0 ? 10u : 26u)) {
        return false;
    }
    return Restrict_WholeMatch("[A-Za-z0-9]+", str);
}

// A text of 64 is taken as the raw 256-bit key (64 digits of 4 bits), so only hexadecimal digits
// pass; 8 to 63 characters are a passphrase, here limited to letters and digits.
bool IsValidWPAKeyText(const wxString &str)
{
    size_t n = str.length();
    if (n < 8 || n > 64) {
        return false;
    }
    return Restrict_WholeMatch(n == 64 ? "[A-Fa-f0-9]+" : "[A-Za-z0-9]+", str);
}
