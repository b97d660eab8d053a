// A text built by appending: in the caller's fixed buffer, or in a heap
// buffer that grows up to a limit. An addition that does not fit is not
// written at all; the buffer then stays failed, its text ending after the
// last whole addition and always zero-terminated (when it has any room).
// Ownership: the fixed form writes the caller's buffer; the heap form owns
// its buffer until TextBuffer_Free. Threads: one at a time. Time-outs: none.
#ifndef OSLAYER_TEXTBUFFER_H
#define OSLAYER_TEXTBUFFER_H

#include <cstddef>

typedef struct TTextBuffer {
    char *pch;
    size_t sizLen;  // text bytes, without the terminator
    size_t sizCap;  // bytes of pch
    size_t sizMax;  // heap form: the largest sizCap it may grow to
    int bHeap;
    int bFailed;
} TTextBuffer;

// Over pch of sizCap bytes (failed at once when sizCap is 0).
void TextBuffer_InitFixed(TTextBuffer *ptBuf, char *pch, size_t sizCap);
// An empty heap text of at most sizMax bytes with its terminator.
void TextBuffer_InitHeap(TTextBuffer *ptBuf, size_t sizMax);

// Appends printf-style text. 0, or -1 (nothing appended) when it does not fit
// or the buffer failed before.
int TextBuffer_Add(TTextBuffer *ptBuf, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
// Appends sizLen bytes. 0 or -1 as TextBuffer_Add.
int TextBuffer_AddBytes(TTextBuffer *ptBuf, const void *pvData, size_t sizLen);

// Room for a writer of its own: at least sizWant bytes when the heap form
// can grow to it (fewer in the fixed form). Out *psizRoom; the text's end,
// or null once failed. TextBuffer_Commit then counts what was written there
// (terminator not included); a negative count fails the buffer.
char *TextBuffer_Reserve(TTextBuffer *ptBuf, size_t sizWant, size_t *psizRoom);
void TextBuffer_Commit(TTextBuffer *ptBuf, long lWritten);

// Heap form: wipes (the text may hold credentials) and frees the buffer.
// Fixed form: wipes the caller's buffer only with bWipe. Leaves it empty.
void TextBuffer_Free(TTextBuffer *ptBuf, int bWipe);

#endif
