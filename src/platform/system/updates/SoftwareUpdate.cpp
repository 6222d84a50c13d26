#include "platform/system/updates/SoftwareUpdate.h"

namespace portavo {
namespace {

class NoUpdates final : public SoftwareUpdate::Controller {
public:
    explicit NoUpdates(std::weak_ptr<SoftwareUpdate::Delegate> delegate)
        : m_delegate(std::move(delegate)) {}

    Result<std::vector<SoftwareUpdate::Product>> migrationEligibleProducts() override {
        return fail(PlatformError::Unavailable,
                    "This computer has no software update service to ask for updates.");
    }

    void startInstallingOndraUpdateWithProduct(const SoftwareUpdate::Product& product,
                                               const SoftwareUpdate::InstallOptions&) override {
        if (const auto delegate = m_delegate.lock())
            delegate->installDidFinishWithError(
                Error(PlatformError::Unavailable,
                      "This computer has no software update service to install updates."),
                {product});
    }

private:
    std::weak_ptr<SoftwareUpdate::Delegate> m_delegate;
};

class NoSoftwareUpdate final : public SoftwareUpdate {
public:
    std::unique_ptr<Controller> createController(std::weak_ptr<Delegate> delegate) override {
        return std::make_unique<NoUpdates>(std::move(delegate));
    }
};

} // namespace

std::shared_ptr<SoftwareUpdate> SoftwareUpdate::createDefault() {
    return std::make_shared<NoSoftwareUpdate>();
}

} // namespace portavo
