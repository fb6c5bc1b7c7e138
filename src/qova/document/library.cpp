/*
 * Opens a shared library through the dl functions, hands out symbol addresses from it and closes
 * it when the owning holder is destroyed, turning loader failures into std::runtime_error.
 */
#include "qova/document/library.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace {

/** The loader's current error text; the loader may report none. */
std::string loaderError(const char* fallback)
{
    // dlerror() also clears the error it reports, so it is called once and its text copied.
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

library_t::handle_holder::~handle_holder()
{
    if (handle != nullptr)
        dlclose(handle);
}

library_t::library_t(const char* path): holder(std::make_unique<handle_holder>())
{
    if (path == nullptr)
        throw std::runtime_error("no library path given");
    constexpr int mode = RTLD_NOW | RTLD_LOCAL;
    dlerror();  // clear a stale error so that the text below is this attempt's
    holder->handle = dlopen(path, mode);
    if (holder->handle != nullptr)
        return;
    // "libx" is retried as "libx.so" and "libx.txt" as "libx.txt.so".
    if (std::filesystem::path(path).extension() != suffix) {
        std::string retry = std::string(path) + suffix;
        holder->handle = dlopen(retry.c_str(), mode);
        if (holder->handle != nullptr)
            return;
    }
    std::string message = loaderError((std::string("cannot open shared library ") + path).c_str());
    holder.reset();
    throw std::runtime_error(message);
}

void* library_t::lookup(const char* name)
{
    if (!holder || holder->handle == nullptr)
        throw std::runtime_error("no library is open");
    dlerror();
    void* address = dlsym(holder->handle, name);
    // A symbol whose address is 0 also ends here, without a loader text, hence the fallback.
    if (address == nullptr)
        throw std::runtime_error(loaderError("undefined symbol"));
    return address;
}
