#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

namespace portavo {

/// One domain of this computer's preferences: "/Library/Preferences/<domain>.plist".
/// Nothing is cached, and a change is on the disk when the call returns. Thread-safe.
class Preferences {
public:
    static constexpr std::string_view globalDomain = ".GlobalPreferences";

    explicit Preferences(std::string_view domain);
    /// The domain "com.quinvo.portavo".
    static Preferences standard();
    /// Settings of the platform layer itself. They lie in its state folder and never migrate.
    static Preferences platform();

    /// A forced value if there is one, else the stored one, else none.
    Value value(std::string_view key) const;
    /// What an administrator imposes in "managed/<domain>.plist" of the platform's state folder.
    /// That file counts only if root owns it and nobody else can write it.
    Value forcedValue(std::string_view key) const;
    Dictionary storedValues() const;

    /// None removes the key.
    Result<void> setValue(std::string_view key, Value value) const;
    Result<void> setValues(const Dictionary& values) const;

private:
    Preferences(std::string_view domain, Path file);

    std::string m_domain;
    Path m_file;
};

} // namespace portavo
