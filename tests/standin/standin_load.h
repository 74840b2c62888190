// Loads a colpick module with the system loader and resolves its gateway,
// as the host does: LoadLibrary in Windows, dlopen elsewhere.
#pragma once

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "standin_api.h"

inline StandinGateway loadGateway(const char* path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::printf("cannot load %s (error %lu)\n", path, GetLastError());
        return nullptr;
    }
    return reinterpret_cast<StandinGateway>(
        reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::printf("cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    return reinterpret_cast<StandinGateway>(dlsym(module, "mexFunction"));
#endif
}
