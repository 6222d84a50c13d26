#include "sources/PVSystem_Daemon.h"

#include "service/protocol/PVPropertyTable.h"

namespace portavo {

std::optional<PVLongTermIdentifier> PVSystem_Daemon::exlongTermIdentifier() const {
    return m_exlongTermIdentifier.get();
}

void PVSystem_Daemon::setExlongTermIdentifier(std::optional<PVLongTermIdentifier> identifier) {
    store(m_exlongTermIdentifier, std::move(identifier), "exlongTermIdentifier");
}

void PVSystem_Daemon::setFileSystem(std::shared_ptr<PVSystem_FileManagerProtocol> fileSystem) {
    store(m_fileSystem, std::move(fileSystem), "fileSystem");
}

void PVSystem_Daemon::setVolumeName(std::optional<std::string> name) {
    store(m_volumeName, std::move(name), "volumeName");
}

void PVSystem_Daemon::setEnrolledBetaProgram(std::int64_t program) {
    store(m_enrolledBetaProgram, program, "enrolledBetaProgram");
}

void PVSystem_Daemon::setSelected(bool selected) {
    store(m_selected, selected, "selected");
}

void PVSystem_Daemon::setIneligible(bool ineligible) {
    store(m_ineligible, ineligible, "ineligible");
}

void PVSystem_Daemon::setIneligibleReasonKey(std::optional<std::string> key) {
    store(m_ineligibleReasonKey, std::move(key), "ineligibleReasonKey");
}

void PVSystem_Daemon::setForceUnlock(bool forceUnlock) {
    store(m_forceUnlock, forceUnlock, "forceUnlock");
}

void PVSystem_Daemon::setZaDiskID(std::optional<std::string> diskID) {
    store(m_zaDiskID, std::move(diskID), "zaDiskID");
}

void PVSystem_Daemon::setRemoteDiskID(std::optional<Url> share) {
    store(m_remoteDiskID, std::move(share), "remoteDiskID");
}

std::shared_ptr<PVSystemScanner_DiscoveryPlugin> PVSystem_Daemon::generatedByScannerPlugin() const {
    return m_generatedByScannerPlugin.get().lock();
}

void PVSystem_Daemon::setGeneratedByScannerPlugin(
    std::weak_ptr<PVSystemScanner_DiscoveryPlugin> plugin) {
    m_generatedByScannerPlugin.set(std::move(plugin));
}

void PVSystem_Daemon::setUserHomeSizer(std::shared_ptr<PVPathsUserHomeSizer> sizer) {
    m_userHomeSizer.set(std::move(sizer));
}

std::optional<PVProperty> PVSystem_Daemon::property(std::string_view key) {
    using Self = PVSystem_Daemon;
    using Text = std::optional<std::string>;
    static const PVPropertyTable<Self> table{
        {"selected", &Self::selected, &Self::setSelected},
        {"ineligible", &Self::ineligible, &Self::setIneligible},
        {"ineligibleReasonKey", &Self::ineligibleReasonKey, &Self::setIneligibleReasonKey},
        {"forceUnlock", &Self::forceUnlock, &Self::setForceUnlock},
        {"volumeName", &Self::volumeName, &Self::setVolumeName},
        {"zaDiskID", &Self::zaDiskID, &Self::setZaDiskID},
        {"remoteDiskID", &Self::remoteDiskID, &Self::setRemoteDiskID},
        {"enrolledBetaProgram", &Self::enrolledBetaProgram, &Self::setEnrolledBetaProgram},
        {"systemName", &Self::systemName,
         [](Self& self, Text name) {
             self.store(self.m_systemName, std::move(name), "systemName");
         }},
        {"productVersion", &Self::productVersion,
         [](Self& self, Text version) {
             self.store(self.m_productVersion, std::move(version), "productVersion");
         }},
        // An empty dictionary for none: a mirror keeps its old value of a key that is left out.
        {"exlongTermIdentifier",
         [](const Self& self) {
             auto identifier = self.exlongTermIdentifier();
             return identifier ? identifier->toValue() : Value(Dictionary());
         },
         [](Self& self, const Value& value) {
             self.setExlongTermIdentifier(PVLongTermIdentifier::fromValue(value));
         }},
        {"longTermIdentifier", &Self::longTermIdentifier},
        {"selectableSystem", &Self::selectableSystem},
        {"enabled", &Self::enabled},
        {"availableAction", &Self::availableAction},
        {"freeSpace", &Self::freeSpace},
        {"isNetworkSystem", &Self::isNetworkSystem},
        {"isRemoteSystem", &Self::isRemoteSystem},
        {"isEncrypted", &Self::isEncrypted},
        {"isDefaultEffaceable", &Self::isDefaultEffaceable},
        {"isCryptwell", &Self::isCryptwell},
        {"systemAndDataMounted", &Self::systemAndDataMounted},
        {"accessibilityDescription", &Self::accessibilityDescription},
        {"displayIcon", &Self::displayIcon},
        {"volumeIcon", &Self::volumeIcon},
        {"modelIcon", &Self::modelIcon},
        {"warningBadge", &Self::warningBadge},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem::property(key);
}

std::vector<std::string_view> PVSystem_Daemon::keysAffectedBy(std::string_view key) const {
    static constexpr std::pair<std::string_view, std::string_view> dependents[] = {
        {"isEncrypted", "isCryptwell"},     {"isDefaultEffaceable", "isCryptwell"},
        {"ineligible", "selectableSystem"}, {"volumeIcon", "displayIcon"},
        {"modelIcon", "displayIcon"},       {"modelID", "modelIcon"},
        {"modelUTI", "modelIcon"},
    };
    auto keys = PVSystem::keysAffectedBy(key);
    for (const auto& [source, dependent] : dependents) {
        if (source == key)
            keys.push_back(dependent);
    }
    return keys;
}

} // namespace portavo
