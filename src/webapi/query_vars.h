#pragma once
// Reading a request's query string ("k1=v1&k2=v2"), the way every handler of
// the local web API does: keys compare without regard to letter case, the
// first occurrence wins, values are percent-decoded ("+" stays "+") and cut
// to the capacity of the handler's buffer. Pure functions; any thread.
#include <cstddef>
#include <string>

#include <wx/string.h>

namespace webapi {

// Copies the decoded value of key into dest (at most capacity - 1 bytes and
// a terminating zero) and returns the number of bytes stored, or -1 when the
// key is absent (dest then holds an empty text). capacity 0 stores nothing.
int GetQueryVar(const char* key, const char* query, size_t queryLength, char* dest, size_t capacity);

// The decoded value as bytes; empty when absent.
std::string QueryValue(const std::string& query, const char* key, size_t capacity);

// The decoded value read as UTF-8. An incomplete character at the end (left
// by the cut to capacity) is dropped; a value that is not UTF-8 reads as
// empty.
wxString QueryText(const std::string& query, const char* key, size_t capacity);

// The number at the start of text: an optional sign, then decimal digits;
// 0 when there are none. Saturates at the limits of long long.
long long LeadingNumber(const std::string& text);

// The query with the value of every "k" key replaced by "*", for traces.
std::string WithoutAccessKey(const std::string& query);

// A callback name that a reply may carry: empty, or a JavaScript identifier
// path of at most 255 characters (^[A-Za-z_$][A-Za-z0-9_$.]{0,254}$).
bool IsCallbackName(const std::string& name);

}  // namespace webapi
