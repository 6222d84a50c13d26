#pragma once

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/queues/Observable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// The system's own updates, installed while a person watches, after which the system restarts
/// by itself. There are none here: no update is ever eligible. Thread-safe.
class SoftwareUpdate : public Service<SoftwareUpdate> {
public:
    struct Product {
        std::string productKey;
    };

    struct InstallOptions {
        bool foreground = true;
        bool skipRestartCountdownNotification = true;
        /// The update is one that a migration waits for.
        bool migrationInline = true;
        /// The administrator who agreed, when one is known.
        std::optional<std::uint32_t> userID;
    };

    /// How far an install has come: a fraction from 0 to 1 and a line that describes it.
    struct InstallProgress {
        Observable<double> fractionCompleted{0.0};
        Observable<std::string> localizedAdditionalDescription;
    };

    /// Told how an install goes, on any thread.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void installDidBeginForUpdates(const std::vector<Product>& updates,
                                               std::shared_ptr<InstallProgress> progress) = 0;
        virtual void
        installDidFinishSuccessfullyForUpdates(const std::vector<Product>& updates) = 0;
        virtual void installDidFinishWithError(const std::optional<Error>& error,
                                               const std::vector<Product>& updates) = 0;
    };

    /// One person's search and install.
    class Controller {
    public:
        virtual ~Controller() = default;
        /// Empty, perhaps with an error, when no update can be had.
        virtual Result<std::vector<Product>> migrationEligibleProducts() = 0;
        virtual void startInstallingOndraUpdateWithProduct(const Product& product,
                                                           const InstallOptions& options) = 0;
    };

    static std::shared_ptr<SoftwareUpdate> createDefault();

    virtual std::unique_ptr<Controller> createController(std::weak_ptr<Delegate> delegate) = 0;
};

} // namespace portavo
