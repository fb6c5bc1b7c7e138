#pragma once
// A shared library of external functions that a model names. The document
// owns its libraries and closes them only when it is destroyed, so function
// addresses looked up here stay valid as long as the document lives.

#include <memory>
#include <string>

/** An open shared library; move-only. A moved-from record holds nothing and
 * closes nothing. */
class library_t
{
public:
    /** The suffix appended to a path when the first attempt to open it fails. */
    static constexpr const char* suffix = ".so";

    /** Opens the library at path with immediate binding and local symbols.
     * When that fails and the path's extension is not the platform suffix,
     * tries once more with the suffix appended. Throws std::runtime_error with
     * the loader's text when neither attempt opens. */
    explicit library_t(const char* path);
    library_t(library_t&&) noexcept = default;
    library_t& operator=(library_t&&) noexcept = default;
    library_t(const library_t&) = delete;
    library_t& operator=(const library_t&) = delete;
    ~library_t() = default;

    /** Address of the named symbol; std::runtime_error with the loader's text
     * when the library does not define it. */
    void* lookup(const char* name);

    /** The loader's handle, or null for a moved-from record. */
    void* handle() const noexcept { return holder ? holder->handle : nullptr; }

private:
    struct handle_holder
    {
        void* handle{nullptr};
        ~handle_holder();
    };
    std::unique_ptr<handle_holder> holder;
};
