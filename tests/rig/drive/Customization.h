#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Semaphore.h"
#include "service/client/PVCustomize_Client.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace portavo {
class PVDralCustomizeTree_Client;
class PVSystem_Client;
} // namespace portavo

namespace portavo::drive {

struct CustomizationOptions {
    /// Typed for the users of the source, by short name. Without one, the record's password
    /// stays.
    std::map<std::string, std::string> passwords;
    /// Where names clash, the source's account replaces the target's, whose home folder is kept;
    /// otherwise both accounts are kept.
    bool replacesAccounts = false;
    /// How long the sizing may take before the migration is given up.
    Seconds sizingLimit = Seconds(600);
};

/// Customizes a migration as a person would who takes everything: it sizes the source, selects
/// every row that may be selected, keeps both accounts where names clash (or replaces the
/// target's, keeping its home), and submits the request. It runs on a worker while the main queue
/// runs.
class Customization : public PVCustomize_Client_Delegate,
                      public std::enable_shared_from_this<Customization> {
public:
    /// `sourceMirror` is what the customize client knows the source by.
    static std::shared_ptr<Customization> create(std::shared_ptr<PVSystemMirror> sourceMirror,
                                                 std::shared_ptr<PVSystem_Client> source,
                                                 std::shared_ptr<PVSystem_Client> target,
                                                 CustomizationOptions options = {});

    /// The request as submitted; an error when the selection cannot be migrated, the sizing
    /// did not end in time or the daemon went away. Nothing answers a submission.
    Result<std::shared_ptr<PVMigrationRequest>> run();

    const std::shared_ptr<PVDralCustomizeTree_Client>& tree() const { return m_tree; }

    // PVCustomize_Client_Delegate
    std::shared_ptr<PVCustomizeTreeSizeEvents> customizeTree() const override;
    void daemonConnectionLost() override;

private:
    Customization(std::shared_ptr<PVSystemMirror> sourceMirror,
                  std::shared_ptr<PVSystem_Client> source, std::shared_ptr<PVSystem_Client> target,
                  CustomizationOptions options);
    Result<void> waitForSizes();
    void selectEverything();
    void resolveClashes();

    const std::shared_ptr<PVSystemMirror> m_sourceMirror;
    const std::shared_ptr<PVSystem_Client> m_source;
    const std::shared_ptr<PVSystem_Client> m_target;
    const CustomizationOptions m_options;
    std::shared_ptr<PVDralCustomizeTree_Client> m_tree;
    std::shared_ptr<PVCustomize_Client> m_client;
    std::atomic<bool> m_lost = false;
    Semaphore m_changed;
};

} // namespace portavo::drive
