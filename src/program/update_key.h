#pragma once
// The public half of the key with which the maker signs the update
// installer (base64 of its DER form). Each program links its own copy: the
// build setting TARNEL_UPDATE_PUBLIC_KEY names it.
const char* UpdatePublicKey();
