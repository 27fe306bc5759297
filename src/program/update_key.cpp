/*
 * Fixes the installer signature's key at compile time; changing it needs a rebuild.
 */
#include "program/update_key.h"

const char* UpdatePublicKey()
{
    return TARNEL_UPDATE_PUBLIC_KEY;
}
