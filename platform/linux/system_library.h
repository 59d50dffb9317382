// A system library the Linux backend loads at run time by its soname (the
// loader's own search, as for any system library), with the table of the
// functions it uses resolved once, and closed again when its owner goes
// (with the module that holds it).
//
// A table says which of its functions it needs: without a required one the
// library is not used at all; an optional one is null where the library is
// older than the function, and its caller does without it.
//
//     struct Functions {
//         decltype(&::foo_open) open;
//         decltype(&::foo_extra) extra;  // may be null
//         void resolve(SymbolResolver &r) { r.required(open, "foo_open");
//                                           r.optional(extra, "foo_extra"); }
//     };
//     SystemLibrary<Functions> foo{"libfoo.so.1", Attempts::once};
//     if (const Functions *f = foo.functions()) ...
#pragma once

#include <dlfcn.h>

namespace zentor::platform {

// Finds a table's symbols in one opened library.
class SymbolResolver {
public:
    explicit SymbolResolver(void *handle) : handle_(handle) {}

    template <typename Symbol>
    void required(Symbol *&slot, const char *name)
    {
        slot = find<Symbol>(name);
        complete_ = complete_ && slot != nullptr;
    }

    template <typename Symbol>
    void optional(Symbol *&slot, const char *name)
    {
        slot = find<Symbol>(name);
    }

    // Whether every required symbol was found.
    bool complete() const { return complete_; }

private:
    template <typename Symbol>
    Symbol *find(const char *name) const
    {
        return reinterpret_cast<Symbol *>(dlsym(handle_, name));
    }

    void *handle_;
    bool complete_ = true;
};

// How often a library that can't be used is looked for again.
enum class Attempts {
    once,       // a library missing now stays missing for this load
    untilFound  // each request looks again, until one finds it
};

template <typename Table>
class SystemLibrary {
public:
    SystemLibrary(const char *soname, Attempts attempts) : soname_(soname), attempts_(attempts) {}
    SystemLibrary(const SystemLibrary &) = delete;
    SystemLibrary &operator=(const SystemLibrary &) = delete;
    ~SystemLibrary() { close(); }

    // The table, the library opened and its functions resolved on first
    // use; null when the library or one of its required functions is
    // missing.
    const Table *functions()
    {
        if (handle_ == nullptr && !(tried_ && attempts_ == Attempts::once)) {
            tried_ = true;
            open();
        }
        return handle_ != nullptr ? &table_ : nullptr;
    }

    // Whether it is open, without trying to open it.
    const Table *loaded() const { return handle_ != nullptr ? &table_ : nullptr; }

    // Closed now; the next request may open it again.
    void close()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = nullptr;
        table_ = Table{};
        tried_ = false;
    }

private:
    void open()
    {
        void *handle = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        Table found{};
        SymbolResolver resolver(handle);
        found.resolve(resolver);
        if (!resolver.complete()) {
            dlclose(handle);
            return;
        }
        table_ = found;
        handle_ = handle;
    }

    const char *soname_;
    Attempts attempts_;
    bool tried_ = false;
    void *handle_ = nullptr;
    Table table_{};
};

}  // namespace zentor::platform
