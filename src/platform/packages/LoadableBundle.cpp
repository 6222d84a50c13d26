/*
 * Loads a bundle's executable into the process once the ownership and write permissions on its
 * whole path have passed. load() takes the file's name from the info dictionary, checks the path
 * and only then opens the code, as opening already runs its initialisers. The object keeps the
 * handle and the class name, from which the factory is looked up on demand.
 */
#include "platform/packages/LoadableBundle.h"

#include "platform/base/Format.h"
#include "platform/files/Anchor.h"
#include "platform/packages/Bundle.h"

#include <dlfcn.h>

namespace portavo::packages {

namespace {

// 0022 holds the write bits of group and others: 0755 passes, 0775 does not. An item without a
// readable status is refused.
bool isSafeItem(const Path& path, files::Owner owner) {
    const auto status = files::statusFollowingLink(path);
    return status && status->owner == owner && (status->mode & 0022) == 0;
}

} // namespace

bool isPathSafe(const Path& path, files::Owner owner) {
    const auto resolved = files::resolveLinks(path.clamped());
    if (!resolved)
        return false;
    Path item = resolved->withoutTrailingSlash();
    while (true) {
        if (!isSafeItem(item, owner))
            return false;
        // The root is judged too before the loop ends: "/a/b" checks "/a/b", "/a" and "/".
        if (item.isRoot() || item.empty())
            return true;
        item = item.parent().withoutTrailingSlash();
    }
}

Result<LoadableBundle> LoadableBundle::load(const Path& path, files::Owner trustedOwner) {
    const auto bundle = Bundle::open(path);
    if (!bundle)
        return fail(Error::posix(ENOENT, fmt::format("open the bundle {}", path)));
    const auto executable = bundle->infoDictionary().find("KFExecutable");
    const auto name =
        executable == bundle->infoDictionary().end() ? std::nullopt : executable->second.asString();
    // A single component cannot lead out of "Contents/Linux".
    if (!name || !Path::isComponent(*name))
        return fail(PlatformError::Malformed,
                    fmt::format("The bundle {} names no executable.", path));
    const Path codePath = bundle->path() / "Contents/Linux" / *name;
    // The bundle's own folder being safe says nothing of what lies inside it.
    if (!isPathSafe(codePath, trustedOwner))
        return fail(Error::posix(EPERM, fmt::format("trust the code of the bundle {}", path)));
    const HostPath code = TRY(files::hostPath(codePath));
    // Never unloaded: what it made may outlive every caller.
    void* handle = ::dlopen(code.bytes.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(PlatformError::Malformed,
                    fmt::format("The code of {} cannot be loaded: {}", path, ::dlerror()));
    std::string principalClass =
        lookUp(bundle->infoDictionary(), "KFPrincipalClass").asString().value_or("");
    return LoadableBundle(handle, std::move(principalClass));
}

void* LoadableBundle::principalClassFactory() const {
    if (m_principalClass.empty())
        return nullptr;
    return ::dlsym(m_handle, m_principalClass.c_str());
}

} // namespace portavo::packages
