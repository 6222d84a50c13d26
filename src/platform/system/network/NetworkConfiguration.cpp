#include "platform/system/network/NetworkConfiguration.h"

#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"

namespace portavo {
namespace {

Result<void> replaceWithCopy(const Path& source, const Path& destination) {
    TRY(files::createFolders(destination.parent()));
    files::TemporarySibling staged(destination);
    TRY(files::copy(source, staged.path()));
    return staged.commit();
}

class FileNetworkConfiguration final : public NetworkConfiguration {
public:
    std::vector<Path> migrationPaths() const override {
        const Path folder(networkConfigurationFolder);
        return {folder / "preferences.plist", folder / "NetworkInterfaces.plist"};
    }

    Result<void> migrate(const Path& sourceRoot, const Path& targetRoot) const override {
        Result<void> outcome;
        for (const Path& path : migrationPaths()) {
            const Path source = sourceRoot / path.clamped();
            if (!files::isPresent(source))
                continue;
            if (auto replaced = replaceWithCopy(source, targetRoot / path.clamped());
                !replaced && outcome)
                outcome = replaced;
        }
        return outcome;
    }
};

} // namespace

std::shared_ptr<NetworkConfiguration> NetworkConfiguration::createDefault() {
    return std::make_shared<FileNetworkConfiguration>();
}

} // namespace portavo
