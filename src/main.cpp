// The program's entry point: the toolkit creates the one QMXAppMain.
#include "app/app_main.h"

wxIMPLEMENT_APP(QMXAppMain);
