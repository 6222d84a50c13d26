/*
 * Records entitlements in one property list that maps an executable's path to a dictionary of
 * names and values. Queries load the file each time, so a change shows without any cache to
 * refresh. A change loads the file, alters one program's dictionary and writes the whole back.
 */
#include "platform/security/Entitlements.h"

#include "platform/base/Format.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/root/SystemRoot.h"

#include <filesystem>
#include <mutex>

namespace portavo::entitlements {
namespace {

std::mutex storeMutex;

Path storeFile() {
    return platformStatePath("Entitlements.plist");
}

// A store that is absent or cannot be read counts as empty, so queries then find no entitlement.
Dictionary load() {
    return plist::readDictionary(storeFile()).value_or(Dictionary());
}

/// As the kernel names an executable. Empty if the path cannot be looked at.
std::string resolved(const HostPath& executable) {
    std::error_code failure;
    return std::filesystem::weakly_canonical(executable.bytes, failure);
}

} // namespace

Value valueOfProcess(int processId, std::string_view name) {
    std::error_code failure;
    // The kernel's link already names the resolved executable, the same form that `resolved` gives
    // the keys in `set`.
    const std::string executable =
        std::filesystem::read_symlink(fmt::format("/proc/{}/exe", processId), failure);
    return failure ? Value() : lookUp(load(), executable)[name];
}

Value valueOfProgram(const HostPath& executable, std::string_view name) {
    return lookUp(load(), resolved(executable))[name];
}

Result<void> set(const HostPath& executable, std::string_view name, Value value) {
    const std::string key = resolved(executable);
    if (key.empty())
        return fail(PlatformError::Failed, fmt::format("{} cannot be found.", executable));

    // Held from the load to the write, so that two threads setting entitlements cannot each write
    // back a copy that lacks the other's change.
    std::lock_guard lock(storeMutex);
    Dictionary programs = load();
    Dictionary granted = lookUp(programs, key).dictionary();
    put(granted, name, std::move(value));
    put(programs, key, std::move(granted));
    return plist::write(storeFile(), programs, 0600);
}

} // namespace portavo::entitlements
