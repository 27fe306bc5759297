#pragma once
// Files compiled into the program (the pictures of src/resources).
#include <cstddef>

namespace tarnel {

struct EmbeddedFile {
    const char* name;          // file name, e.g. "tray.png"
    const unsigned char* data;
    std::size_t size;
};

// The embedded file of that name, or null.
const EmbeddedFile* FindEmbeddedFile(const char* name);

}  // namespace tarnel
