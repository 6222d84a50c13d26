#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <memory>
#include <optional>

namespace portavo {

/// One authentication of a person, which holds what they proved and can be handed to another
/// process in an opaque form that the key bag's unlock takes. Not thread-safe.
class LocalAuthenticationContext {
public:
    enum class Credential { Password };

    virtual ~LocalAuthenticationContext() = default;

    virtual Result<void> setCredential(Credential type, const Data& credential) = 0;
    /// None while the context proves nothing that another process could use.
    virtual std::optional<Data> externalizedContext() const = 0;
};

/// Makes authentication contexts. This computer keeps no key bag that would take one, so the
/// contexts here accept no credential and yield no external form. Thread-safe.
class LocalAuthentication : public Service<LocalAuthentication> {
public:
    static std::shared_ptr<LocalAuthentication> createDefault();

    virtual std::unique_ptr<LocalAuthenticationContext> createContext() = 0;
};

} // namespace portavo
