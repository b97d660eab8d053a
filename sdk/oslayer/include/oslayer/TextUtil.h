// Yes/no words in the seven spellings devices use, and the language table
// that names the language codes found in firmware files.
// Ownership: the table and its texts are constants of the module; buffers are
// the caller's. Threads: any; no shared state.
// Time-outs: none; TextUtil_ReadContentLanguage blocks on file I/O only.
#ifndef OSLAYER_TEXTUTIL_H
#define OSLAYER_TEXTUTIL_H

#include <cstddef>
#include <cstdint>

// Spellings of a yes/no word; TEXTUTIL_BOOL_NONE is no such word.
enum {
    TEXTUTIL_BOOL_NONE = 0,
    TEXTUTIL_BOOL_DIGIT = 1,   // "1" / "0"
    TEXTUTIL_BOOL_YES_UPPER,   // "YES" / "NO"
    TEXTUTIL_BOOL_YES_LOWER,   // "yes" / "no"
    TEXTUTIL_BOOL_YES_TITLE,   // "Yes" / "No"
    TEXTUTIL_BOOL_TRUE_UPPER,  // "TRUE" / "FALSE"
    TEXTUTIL_BOOL_TRUE_LOWER,  // "true" / "false"
    TEXTUTIL_BOOL_TRUE_TITLE,  // "True" / "False"
    TEXTUTIL_BOOL_STYLE_COUNT  // sentinel
};

#define TEXTUTIL_BOOL_BUF_SIZE 6  // the longest word, "FALSE", and its terminator

// Stores in *piStyle the spelling of the text (the whole text must equal one
// of the fourteen words, case counting; TEXTUTIL_BOOL_NONE otherwise) and
// returns 0; -1 for a null text. Says nothing of true or false: compare the
// text with the style's true word for that.
int TextUtil_ParseBoolean(const char *pszText, int *piStyle);

// Writes the true word of iStyle when byValue is 1, else its false word, with
// a terminator, into pszOut (at least TEXTUTIL_BOOL_BUF_SIZE bytes); 0.
// -1 and nothing written for a null buffer or a style outside 1 to 7.
int TextUtil_FormatBoolean(uint8_t byValue, int iStyle, char *pszOut);

// One row of the language table; the table ends with a row whose name is null.
typedef struct {
    const char *pszName;
    const char *pszCode;
} TTextUtilLanguage;

// Lookups compare exactly (case counts); the first row in table order wins.
// They return a constant text of the table, or null (also for a null argument).
const char *TextUtil_LanguageCodeToName(const char *pszCode);
const char *TextUtil_LanguageNameToCode(const char *pszName);
const TTextUtilLanguage *TextUtil_GetLanguageTable(void);

// Reads a one-line language file "Content-Language: <code>" (header in any
// case, its first 255 bytes only) and copies the code into pszBuf (sizBuf
// bytes, terminated; truncated to sizBuf - 1). Returns 0 when it names a
// code of the table that fits the buffer. Returns -1 when the file cannot be
// read; when it has no header or names an unknown code, after rewriting it
// as "Content-Language: <pszDefault>\r\n" (or "en" when pszDefault is null or
// no code of the table); and, leaving the file alone, when a known code does
// not fit the buffer.
int TextUtil_ReadContentLanguage(const char *pszPath, char *pszBuf, size_t sizBuf, const char *pszDefault);

#endif
