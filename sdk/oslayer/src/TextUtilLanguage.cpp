// The language table of firmware files and the one-line language file.
#include "oslayer/TextUtil.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Codes repeat: a code's name is the first row that carries it. The texts
// are kept as the firmware files and their tools know them, "ar-ir" for
// Iraq included.
const TTextUtilLanguage s_atLanguages[] = {
    {"Afrikaans", "af"},
    {"Albanian", "sq"},
    {"Arabic", "ar"},
    {"Arabic_Saudi_Arabia", "ar-sa"},
    {"Arabic_Iraq", "ar-ir"},
    {"Arabic_Egypt", "ar-eg"},
    {"Arabic_Libya", "ar-ly"},
    {"Arabic_Algeria", "ar-dz"},
    {"Arabic_Morocco", "ar-ma"},
    {"Arabic_Tunisia", "ar-tn"},
    {"Arabic_Oman", "ar-om"},
    {"Arabic_Yemen", "ar-ye"},
    {"Arabic_Syria", "ar-sy"},
    {"Arabic_Jordan", "ar-jo"},
    {"Arabic_Lebanon", "ar-lb"},
    {"Arabic_Kuwait", "ar-kw"},
    {"Arabic_UAE", "ar-ae"},
    {"Arabic_Bahrain", "ar-bh"},
    {"Arabic_Qatar", "ar-qa"},
    {"Armenian", "hy"},
    {"Azeri_Latin", "az"},
    {"Azeri_Cyrillic", "az"},
    {"Basque", "eu"},
    {"Belarusian", "be"},
    {"Bulgarian", "bg"},
    {"Catalan", "ca"},
    {"Chinese_Taiwan", "zh-tw"},
    {"Chinese_PRC", "zh-cn"},
    {"Chinese_Hong_Kong", "zh-hk"},
    {"Chinese_Singapore", "zh-sg"},
    {"Chinese_Macau", "zh-mo"},
    {"Croatian", "hr"},
    {"Czech", "cs"},
    {"Danish", "da"},
    {"Dutch_Standard", "nl"},
    {"Dutch_Belgian", "nl-be"},
    {"English", "en"},
    {"English_Caribbean", "en"},
    {"English_United_States", "en-us"},
    {"English_United_Kingdom", "en-gb"},
    {"English_Australian", "en-au"},
    {"English_Canadian", "en-ca"},
    {"English_New_Zealand", "en-nz"},
    {"English_Irish", "en-ie"},
    {"English_South_Africa", "en-za"},
    {"English_Jamaica", "en-jm"},
    {"English_Belize", "en-bz"},
    {"English_Trinidad", "en-tt"},
    {"English_Zimbabwe", "en-zw"},
    {"English_Philippines", "en-ph"},
    {"Estonian", "et"},
    {"Faeroese", "fo"},
    {"Farsi", "fa"},
    {"Finnish", "fi"},
    {"French_Standard", "fr"},
    {"French_Belgian", "fr-be"},
    {"French_Canadian", "fr-ca"},
    {"French_Swiss", "fr-ch"},
    {"French_Luxembourg", "fr-lu"},
    {"French_Monaco", "fr-mc"},
    {"Georgian", "ka"},
    {"German_Standard", "de"},
    {"German_Swiss", "de-ch"},
    {"German_Austrian", "de-at"},
    {"German_Luxembourg", "de-lu"},
    {"German_Liechtenstein", "de-li"},
    {"Greek", "el"},
    {"Gujarati", "gu"},
    {"Hebrew", "he"},
    {"Hindi", "hi"},
    {"Hungarian", "hu"},
    {"Icelandic", "is"},
    {"Indonesian", "id"},
    {"Italian_Standard", "it"},
    {"Italian_Swiss", "it-ch"},
    {"Japanese", "ja"},
    {"Kannada", "kn"},
    {"kazakh", "kk"},
    {"Konkani", "x-kok"},
    {"Korean", "ko"},
    {"Korean_Johab", "ko-jo"},
    {"Latvian", "lv"},
    {"Lithuanian", "lt"},
    {"Macedonian", "mk"},
    {"Malay_Malaysia", "ms"},
    {"Malay_Brunei_Darussalam", "ms"},
    {"Marathi", "mr"},
    {"Norwegian_Bokmal", "no"},
    {"Norwegian_Nynorsk", "no"},
    {"Polish", "pl"},
    {"Portuguese_Standard", "pt"},
    {"Portuguese_Brazilian", "pt-br"},
    {"Punjabi", "pa"},
    {"Romanian", "ro"},
    {"Russian", "ru"},
    {"Sanskrit", "sa"},
    {"Serbian_Latin", "sr"},
    {"Serbian_Cyrillic", "sr"},
    {"Slovak", "sk"},
    {"Slovenian", "sl"},
    {"Spanish", "es"},
    {"Spanish_Modern_Sort", "es"},
    {"Spanish_Mexican", "es-mx"},
    {"Spanish_Guatemala", "es-gt"},
    {"Spanish_Costa_Rica", "es-cr"},
    {"Spanish_Panama", "es-pa"},
    {"Spanish_Dominican_Republic", "es-do"},
    {"Spanish_Venezuela", "es-ve"},
    {"Spanish_Colombia", "es-co"},
    {"Spanish_Peru", "es-pe"},
    {"Spanish_Argentina", "es-ar"},
    {"Spanish_Ecuador", "es-ec"},
    {"Spanish_Chile", "es-cl"},
    {"Spanish_Uruguay", "es-uy"},
    {"Spanish_Paraguay", "es-py"},
    {"Spanish_Bolivia", "es-bo"},
    {"Spanish_El_Salvador", "es-sv"},
    {"Spanish_Honduras", "es-hn"},
    {"Spanish_Nicaragua", "es-ni"},
    {"Spanish_Puerto_Rico", "es-pr"},
    {"Swahili", "sw"},
    {"Swedish", "sv"},
    {"Swedish_Finland", "sv-fi"},
    {"Tamil", "ta"},
    {"Tatar", "tt"},
    {"Telugu", "te"},
    {"Thai", "th"},
    {"Turkish", "tr"},
    {"Ukrainian", "uk"},
    {"Urdu", "ur"},
    {"Uzbek_Latin", "uz"},
    {"Uzbek_Cyrillic", "uz"},
    {"Vietnamese", "vi"},
    {"Xhosa", "xh"},
    {"Yiddish", "yi"},
    {"Zulu", "zu"},
    {nullptr, nullptr},
};

const char s_szHeader[] = "Content-Language:";
// sizeof also counts the terminating NUL: the array is 18 bytes, the header 17 characters, so the
// value search starts at offset 17.
const size_t HEADER_LEN = sizeof(s_szHeader) - 1;
// Limit of the single read in TextUtil_ReadContentLanguage. Later bytes are not looked at, so the
// language line must come first and fit within these.
const size_t READ_MAX = 255;

// A code of the table given by pointer and length (the text need not end).
const char *FindCode(const char *pchCode, size_t sizLen)
{
    const char *pszFound = nullptr;
    for (const TTextUtilLanguage *pt = s_atLanguages; pt->pszName && !pszFound; pt++) {
        // The length test comes first, so memcmp stays inside the table's code and a prefix is no
        // match: "zh" does not find "zh-tw". Case counts, and an empty text matches nothing
        // because no code is empty.
        if (std::strlen(pt->pszCode) == sizLen && std::memcmp(pt->pszCode, pchCode, sizLen) == 0)
            pszFound = pt->pszCode;
    }
    return pszFound;
}

}  // namespace

// Null and unknown codes both give null. For "en" the result is "English", not
// "English_Caribbean", because the loop stops at the first hit. The text belongs to the static
// table and must not be freed.
const char *TextUtil_LanguageCodeToName(const char *pszCode)
{
    const char *pszName = nullptr;
    for (const TTextUtilLanguage *pt = s_atLanguages; pszCode && pt->pszName && !pszName; pt++) {
        if (std::strcmp(pt->pszCode, pszCode) == 0)
            pszName = pt->pszName;
    }
    return pszName;
}

// Needs the table's exact spelling: "kazakh" is found, "Kazakh" is not. Going back through
// TextUtil_LanguageCodeToName can give another name: "Azeri_Cyrillic" becomes "az", which becomes
// "Azeri_Latin".
const char *TextUtil_LanguageNameToCode(const char *pszName)
{
    const char *pszCode = nullptr;
    for (const TTextUtilLanguage *pt = s_atLanguages; pszName && pt->pszName && !pszCode; pt++) {
        if (std::strcmp(pt->pszName, pszName) == 0)
            pszCode = pt->pszCode;
    }
    return pszCode;
}

const TTextUtilLanguage *TextUtil_GetLanguageTable(void)
{
    // Callers get no row count; a null pszName marks the end. That row must stay last, since the
    // searches here stop on it too.
    return s_atLanguages;
}

// Returns 0 only when the file names a known code and all of it fitted pszBuf. A file without a
// known code is rewritten with a default, yet that call still returns -1; the next one reads the
// new line. A file that cannot be opened for reading is not created. After -1 the buffer may be
// untouched or hold rejected or shortened text.
int TextUtil_ReadContentLanguage(const char *pszPath, char *pszBuf, size_t sizBuf, const char *pszDefault)
{
    int iResult = -1;
    char achData[READ_MAX];
    size_t sizData = 0;
    FILE *pf = (pszPath && pszBuf) ? std::fopen(pszPath, "rb") : nullptr;
    if (pf == nullptr)
        return iResult;
    sizData = std::fread(achData, 1, sizeof(achData), pf);
    std::fclose(pf);

    bool bRewrite = true;
    // achData has no terminating NUL, so the length is checked first and the scans below are
    // bounded by sizData. The header may be in any case, the code may not.
    if (sizData >= HEADER_LEN && strncasecmp(achData, s_szHeader, HEADER_LEN) == 0) {
        size_t sizPos = HEADER_LEN;
        while (sizPos < sizData && achData[sizPos] == ' ')
            sizPos++;
        size_t sizEnd = sizPos;
        // For "Content-Language: de-ch\r\n" sizPos moves from 17 to 18 and sizEnd stops at 23, so
        // sizValue is 5. Spaces after the code count as part of it and make it unknown.
        while (sizEnd < sizData && achData[sizEnd] != '\r' && achData[sizEnd] != '\n')
            sizEnd++;
        size_t sizValue = sizEnd - sizPos;
        bool bFits = false;
        // With sizBuf 0 there is no room even for the NUL, and sizBuf - 1 would wrap to a huge
        // size.
        if (sizBuf >= 1) {
            size_t sizCopy = sizValue < sizBuf - 1 ? sizValue : sizBuf - 1;
            std::memcpy(pszBuf, achData + sizPos, sizCopy);
            pszBuf[sizCopy] = '\0';
            bFits = sizCopy == sizValue;
        }
        // The file is judged by what it says, not by what fitted the buffer:
        // a short buffer must never get a good file rewritten.
        if (FindCode(achData + sizPos, sizValue) != nullptr) {
            bRewrite = false;
            // With a 4-byte buffer "de-ch" arrives as "de-" and the call returns -1, but the file
            // stays as it is.
            iResult = bFits ? 0 : -1;
        }
    }

    if (bRewrite) {
        // The default must be in the table too, or the next read would reject the file again; "en"
        // replaces a null or unknown one.
        const char *pszCode = pszDefault ? FindCode(pszDefault, std::strlen(pszDefault)) : nullptr;
        pf = std::fopen(pszPath, "wb");
        if (pf != nullptr) {
            std::fprintf(pf, "Content-Language: %s\r\n", pszCode ? pszCode : "en");
            std::fclose(pf);
        }
    }
    return iResult;
}
