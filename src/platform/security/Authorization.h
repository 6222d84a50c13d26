#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Rights that a person has granted to a program for a while, passed between processes in an
/// external form. Here an authorization is a random token that the platform keeps, readable by the
/// superuser alone, with the rights that it grants: a token that the platform does not know grants
/// nothing, however it was made. Thread-safe.
namespace portavo::authorization {

inline constexpr std::size_t externalFormSize = 32;

struct Authorization {
    std::string token;
    std::vector<std::string> rights;
};

/// For the superuser: grants the rights, and answers the external form to hand on.
Result<Data> create(const std::vector<std::string>& rights);
/// Fails for a form of the wrong size, or a token that was never made or has been freed.
Result<Authorization> fromExternalForm(const Data& externalForm);
/// Whether the authorization grants the one right, asked as to extend rights and preauthorize:
/// nothing is asked of a person here.
bool copyRight(const Authorization& authorization, std::string_view right);
/// The token grants nothing from now on.
Result<void> free(const Data& externalForm);

} // namespace portavo::authorization
