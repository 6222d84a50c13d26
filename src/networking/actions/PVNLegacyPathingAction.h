#pragma once

#include "networking/actions/PVNResultAction.h"

#include <string>
#include <vector>

namespace portavo {

/// One question about the source's files, by the name of its request type ("childrenAtPath",
/// "itemAttributesAtPaths" and the others of docs/network.md). Every version answers these.
class PVNLegacyPathingAction final : public PVNResultAction {
public:
    /// None for a request type that no source knows.
    static std::unique_ptr<PVNLegacyPathingAction>
    create(std::string operation, std::vector<Path> paths, std::vector<Path> omitPaths);

    PVNActionID actionID() const override { return PVNActionID::LegacyPathing; }
    std::string description() const override;
    const std::string& operation() const { return m_operation; }

    static bool isKnownOperation(std::string_view operation);

protected:
    Value request() const override;

private:
    PVNLegacyPathingAction(std::string operation, std::vector<Path> paths,
                           std::vector<Path> omitPaths);

    const std::string m_operation;
    const std::vector<Path> m_paths;
    const std::vector<Path> m_omitPaths;
};

} // namespace portavo
