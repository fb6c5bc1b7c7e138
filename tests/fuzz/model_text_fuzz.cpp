// libFuzzer target: a whole model text loaded into a fresh document (parsed and,
// without errors, type-checked). The first byte chooses the syntax: odd for the
// new one, even for the old one; the rest is the text.

#include "fuzz_support.h"

#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool newSyntax = (data[0] & 1) != 0;
    // The loader reads a C string: the text ends at its first NUL, as it would
    // when read from a file by the server.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::expect_model_outcome([&] {
        QOVA::Document document;
        QOVA::loadXTA(text.c_str(), document, newSyntax);
    });
    return 0;
}
