/*
 * Reads and writes the settings of one domain in a property list. A lookup asks the managed
 * settings file first and the stored file second, while writes go to the stored file only, so a
 * forced value still wins after setValue(). Nothing is cached: each lookup reads the files again.
 */
#include "platform/base/Preferences.h"

#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

#include <cerrno>
#include <mutex>

namespace portavo {
namespace {

Path fileName(std::string_view domain) {
    return Path(std::string(domain) + ".plist").clamped();
}

} // namespace

Preferences::Preferences(std::string_view domain)
    : Preferences(domain, Path("/Library/Preferences/") / fileName(domain)) {}

Preferences::Preferences(std::string_view domain, Path file)
    : m_domain(domain), m_file(std::move(file)) {}

Preferences Preferences::standard() {
    return Preferences("com.quinvo.portavo");
}

Preferences Preferences::platform() {
    return {"platform", platformStatePath("settings.plist")};
}

Value Preferences::value(std::string_view key) const {
    const Value forced = forcedValue(key);
    // Only an absent value falls through to the stored one; a forced false or 0 counts.
    return forced.isNone() ? lookUp(storedValues(), key) : forced;
}

Value Preferences::forcedValue(std::string_view key) const {
    const Path file = managedSettingsFolder() / fileName(m_domain);
    const auto status = files::status(file);
    // The managed file is honoured only if root owns it and neither group nor others may write to
    // it: 0644 & 022 is 0 and passes, 0664 & 022 is 020 and is ignored.
    if (!status || !status->isFile() || status->owner.user != 0 || (status->mode & 022) != 0)
        return {};
    return plist::read(file).value_or(Value())[key];
}

Dictionary Preferences::storedValues() const {
    return plist::readDictionary(m_file).value_or(Dictionary());
}

Result<void> Preferences::setValue(std::string_view key, Value value) const {
    return setValues({{std::string(key), std::move(value)}});
}

Result<void> Preferences::setValues(const Dictionary& values) const {
    // Static, so it is shared by all Preferences objects of the process. Two of them may name the
    // same file, and interleaved read, merge and write steps would lose changes.
    static std::mutex writing;
    std::lock_guard lock(writing);

    // A damaged file is replaced, but one that merely cannot be read now must not lose its values.
    const auto stored = plist::readDictionary(m_file);
    if (!stored && !stored.error().isPosix(ENOENT) && !stored.error().is(PlatformError::Malformed))
        return fail(stored.error());

    // Starts from what is stored, so keys that the caller does not mention survive.
    Dictionary merged = stored.value_or(Dictionary());
    for (const auto& [key, value] : values)
        put(merged, key, value);
    const auto status = files::status(m_file);
    TRY(files::createFolders(m_file.parent()));
    // An existing file keeps its mode, so one at 0600 does not become readable to others; a new
    // one gets 0644.
    return plist::write(m_file, std::move(merged),
                        status && status->isFile() ? status->mode : 0644);
}

} // namespace portavo
