// The program's entry point: the toolkit creates the one QMXAppMain. A start
// that only handed its word to the running instance, had nothing to stop or
// was asked to exit before it was up ends with status 0; a failed start, and a word the running instance did not
// take, end with the toolkit's failure status.
#include "program/app_main.h"

wxIMPLEMENT_APP_NO_MAIN(QMXAppMain);

int main(int argc, char** argv)
{
    const int status = wxEntry(argc, argv);
    return QMXAppMain::EndedCleanly() ? 0 : status;
}
