#pragma once

#include "accounts/PVGroup.h"
#include "platform/base/values/Value.h"

#include <memory>

namespace portavo {

/// The assistant's mirror of a group of a source, made from its property dictionary.
/// Thread-safe.
class PVGroup_Client : public PVGroup {
public:
    static std::shared_ptr<PVGroup_Client> create(const Dictionary& dictionary);

private:
    PVGroup_Client() = default;
};

} // namespace portavo
