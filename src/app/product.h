#pragma once
// The program's fixed names and the address of its online service.
#include <wx/string.h>

namespace product {

inline constexpr const char* kAppName = "Tarnel";
inline constexpr const char* kVendorName = "Brevant";
inline constexpr const char* kVersion = "1.3.0.0";
inline constexpr const char* kDatabaseFileName = "Tarnel.db";
inline constexpr const char* kLogFileName = "log.txt";

// The online service's base URL (no trailing slash): the build's default, or
// the environment variable TARNEL_SERVICE_URL when it is set.
wxString ServiceBaseUrl();

// The instance name held while the program runs: "Tarnel-<user id>".
wxString InstanceName();

}  // namespace product
