#include "NX2App.h"
#include "NX2Utility.h"

wxIMPLEMENT_APP_NO_MAIN(CNX2App);

int main(int argc, char **argv)
{
    // Before the toolkit starts, so its conversions see UTF-8 from the first text.
    NX2_SetLocaleFromEnvironment();
    // The toolkit gives -1 for the false that OnInit returns on every path.
    return wxEntry(argc, argv);
}
