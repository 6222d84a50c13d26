#pragma once

#include "engine/request/PVMigrationRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVWindowsComponent;

/// One chosen component of the PC's computer level or of another of its disks. Each crosses, and
/// is archived, as {"component": the component, "diskName": the disk's name}; the users' entries'
/// "selectedComponents" hold the same form without "diskName".
struct PVWindowsComponentEntry {
    static constexpr std::string_view componentKey = "component";
    static constexpr std::string_view diskNameKey = "diskName";

    /// Never null.
    std::shared_ptr<PVWindowsComponent> component;
    /// Only for a component of another disk.
    std::optional<std::string> diskName;

    Value toValue() const;
    /// None unless the value is a dictionary that holds a component.
    static std::optional<PVWindowsComponentEntry> fromValue(const Value& value);
};

/// The order for a migration from a Windows PC: where its data goes, which components of the
/// computer and of its other disks were chosen (the users' own are in their entries), and whether
/// the managed custom paths are copied.
///
/// The archive holds no wireless password: those of the chosen components' "Saved Wi-Fi
/// Profiles" stay in this process's memory, under the request's uuid, as the users' passwords do,
/// and decoding puts them back. The users' "importParameters" are never archived.
class PVWindowsMigrationRequest final : public PVMigrationRequest {
public:
    static constexpr std::string_view archivedClassName = "PVWindowsMigrationRequest";

    /// Of type Windows, with no destination, no components and no custom files.
    static std::shared_ptr<PVWindowsMigrationRequest> create();
    /// create(), as the class table makes requests.
    static std::shared_ptr<PVMigrationRequest> createRequest() { return create(); }

    /// The managed custom paths are copied.
    Guarded<bool> copiesCustomFiles;
    /// The root of the destination; the assistant gives "/".
    Guarded<std::optional<std::string>> destinationPath;

    std::vector<PVWindowsComponentEntry> systemComponentDicts() const {
        return m_systemComponentDicts.get();
    }
    void setSystemComponentDicts(std::vector<PVWindowsComponentEntry> entries) {
        m_systemComponentDicts.set(std::move(entries));
    }
    std::vector<PVWindowsComponentEntry> otherDiskComponentDicts() const {
        return m_otherDiskComponentDicts.get();
    }
    void setOtherDiskComponentDicts(std::vector<PVWindowsComponentEntry> entries) {
        m_otherDiskComponentDicts.set(std::move(entries));
    }

    Dictionary exportQPCDict() const override;
    /// A Windows request has no user to log in automatically.
    void updateAutoLoginUser() override {}
    /// The users with their components, the computer's and the disks' components, for the log.
    std::string description() const override;

protected:
    std::string_view className() const override { return archivedClassName; }
    void importQPCDict(const Value& dictionary) override;
    void encodeFields(Dictionary& fields) const override;
    Result<void> decodeFields(const Value& fields) override;
    Array securitySanitizedUsers() const override;
    Value additionalSecrets() const override;
    void restoreAdditionalSecrets(const Value& secrets) override;

private:
    PVWindowsMigrationRequest();

    Guarded<std::vector<PVWindowsComponentEntry>> m_systemComponentDicts;
    Guarded<std::vector<PVWindowsComponentEntry>> m_otherDiskComponentDicts;
};

} // namespace portavo
