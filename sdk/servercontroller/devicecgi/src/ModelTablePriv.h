// What the model table lends its sysinfo parser, beside its public entries.
// Ownership: the returned text is the table's. Threads: any. Time-outs: none.
#ifndef DEVICECGI_MODELTABLEPRIV_H
#define DEVICECGI_MODELTABLEPRIV_H

#include <cstddef>

// The alias row whose prefix the value's first 9 bytes equal; out
// *psizPrefix that prefix's length. Null when no row matches.
const char *ModelTable_AliasFor(const char *pchValue, size_t sizLen, size_t *psizPrefix);

#endif
