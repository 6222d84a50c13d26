#pragma once

#include "platform/base/Result.h"
#include "platform/files/Files.h"
#include "platform/files/Path.h"

#include <string>

/// Bundles that hold code to be loaded into this process (docs/packages.md). Thread-safe.
namespace portavo::packages {

/// Whether `owner` owns the item and every folder above it up to the root, and nobody but that
/// owner may write to any of them. Links on the way are judged where they lead.
bool isPathSafe(const Path& path, files::Owner owner);

/// The code of a bundle, loaded for the life of the process.
class LoadableBundle {
public:
    /// Loads "Contents/Linux/<KFExecutable>". Fails if the bundle names no executable, if that file
    /// or a folder on the way to it is not safe for `trustedOwner` (see isPathSafe), or if it
    /// cannot be loaded.
    static Result<LoadableBundle> load(const Path& bundle, files::Owner trustedOwner);

    /// "KFPrincipalClass", or empty.
    const std::string& principalClass() const { return m_principalClass; }
    /// The function that the executable exports under that name; null if there is none.
    void* principalClassFactory() const;

private:
    LoadableBundle(void* handle, std::string principalClass)
        : m_handle(handle), m_principalClass(std::move(principalClass)) {}

    void* m_handle;
    std::string m_principalClass;
};

} // namespace portavo::packages
