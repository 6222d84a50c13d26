#include "engine/request/PVMigrationRequest.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVQuarantineManager.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/Uuid.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsMigrationRequest.h"

#include <algorithm>

namespace portavo {
namespace {

using Request = PVMigrationRequest;

template <typename Property>
struct Keyed {
    std::string_view key;
    Property Request::* property;
};

constexpr Keyed<Observable<bool>> choiceFlags[] = {
    {"copiesNetworkSettings", &Request::copiesNetworkSettings},
    {"copiesTimeZoneSettings", &Request::copiesTimeZoneSettings},
    {"copiesMachineSettings", &Request::copiesMachineSettings},
    {"copiesHomeDirectories", &Request::copiesHomeDirectories},
    {"copiesUsers", &Request::copiesUsers},
};

constexpr Keyed<Guarded<bool>> archivedFlags[] = {
    {"hasFatalError", &Request::hasFatalError},
    {"shouldMigrateGuest", &Request::shouldMigrateGuest},
    {"guestWasOn", &Request::guestWasOn},
    {"shouldEnableFastUserSwitching", &Request::shouldEnableFastUserSwitching},
    {"activateCryptwell", &Request::activateCryptwell},
};

constexpr Keyed<Guarded<std::optional<PVMigrationInfo>>> reportInfos[] = {
    {"pathingInfo", &Request::pathingInfo},
    {"applicationsInfo", &Request::applicationsInfo},
    {"homeDirectoriesInfo", &Request::homeDirectoriesInfo},
    {"overallMigrationInfo", &Request::overallMigrationInfo},
};

template <typename Enum>
Enum enumeratorOf(const Value& number) {
    return static_cast<Enum>(number.asUnsigned().value_or(0));
}

std::optional<Dictionary> dictionaryIfPresent(const Value& value) {
    return value.is(Value::Kind::Dictionary) ? std::optional(value.dictionary()) : std::nullopt;
}

Value valueOf(const std::optional<PVLongTermIdentifier>& identifier) {
    return identifier ? identifier->toValue() : Value();
}

/// The stored identifier may be older than the live system's.
Value identifierOf(const std::shared_ptr<PVSystem_Daemon>& system,
                   const std::optional<PVLongTermIdentifier>& stored) {
    return system && system->primaryIdentifier() ? system->longTermIdentifier().toValue()
                                                 : valueOf(stored);
}

std::shared_ptr<PVSystem_Daemon> findSystem(const std::optional<PVLongTermIdentifier>& identifier) {
    return identifier ? PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(*identifier)
                      : nullptr;
}

Request::StepProgress stepProgressOf(const Value& records) {
    Request::StepProgress progress;
    for (const auto& [stepClassName, record] : records.dictionary())
        progress[stepClassName] = record.dictionary();
    return progress;
}

/// The entry of the class table that a new request is made from.
struct RequestClass {
    std::string_view name;
    /// The type that asks for this class in a property dictionary.
    PVRequestType type;
    std::shared_ptr<Request> (*create)();
};

constexpr RequestClass requestClasses[] = {
    {"PVMigrationRequest", PVRequestType::Traditional, &Request::create},
    {PVWindowsMigrationRequest::archivedClassName, PVRequestType::Windows,
     &PVWindowsMigrationRequest::createRequest},
};

} // namespace

// What both forms hold alike

void PVMigrationRequest::putSharedFields(Dictionary& fields) const {
    const StepProgress records = stepProgress();
    put(fields, "stepProgress", Dictionary(records.begin(), records.end()));
    Set paths;
    for (const Path& path : completedPaths())
        paths.insert(path.string());
    put(fields, "completedPaths", std::move(paths));

    put(fields, "type", type.get());
    put(fields, "originatingApplication", originatingApplication.get());
    put(fields, "fileGroupingPaths", Value::arrayOf(fileGroupingPaths()));
    put(fields, "copiesPrinterSettings", copiesPrinterSettings.get());
    for (const auto& [key, flag] : choiceFlags)
        put(fields, key, (this->*flag).get());
    for (const auto& [key, property] : reportInfos) {
        if (auto info = (this->*property).get())
            put(fields, key, info->dictionary());
    }
    put(fields, "faultFiles", faultFiles.get());
    put(fields, "failureRequests", failureRequests.get());
}

void PVMigrationRequest::readSharedFields(const Value& fields) {
    type.set(enumeratorOf<PVRequestType>(fields["type"]));
    originatingApplication.set(
        enumeratorOf<PVRequestOriginatingApplication>(fields["originatingApplication"]));
    for (const Value& grouping : fields["fileGroupingPaths"].array()) {
        if (grouping.isNumber())
            addFileGroupingPath(enumeratorOf<PVPathGrouping>(grouping));
    }
    copiesPrinterSettings.set(fields["copiesPrinterSettings"].isTrue());
    for (const auto& [key, flag] : choiceFlags)
        (this->*flag).set(fields[key].isTrue());
    for (const auto& [key, property] : reportInfos)
        (this->*property).set(PVMigrationInfo::fromDictionary(fields[key]));
    if (const Value& files = fields["faultFiles"]; files.is(Value::Kind::Set))
        faultFiles.set(files.set());
    failureRequests.set(dictionaryIfPresent(fields["failureRequests"]));

    const std::vector<std::string> paths = fields["completedPaths"].strings();
    copyCompletedForPaths({paths.begin(), paths.end()});

    std::vector<PVSharedUserEntry> entries;
    for (const Value& entry : fields["usersToTransfer"].array()) {
        if (entry.is(Value::Kind::Dictionary))
            entries.push_back(makeShared(PVUserEntry::fromDictionary(entry)));
    }
    setUsersToTransfer(std::move(entries));
}

Array PVMigrationRequest::sanitizedUsers() const {
    Array users;
    for (const PVUserEntry& entry : userEntries())
        users.emplace_back(entry.dictionary());
    return users;
}

Array PVMigrationRequest::securitySanitizedUsers() const {
    Array users;
    for (PVUserEntry& entry : userEntries()) {
        entry.clearPassword.reset();
        users.emplace_back(entry.dictionary());
    }
    return users;
}

// The property dictionary

Dictionary PVMigrationRequest::exportQPCDict() const {
    Dictionary fields;
    putSharedFields(fields);
    put(fields, "requestUUID", uuid.get().value_or(uuid::generate()));
    put(fields, "sourceSystem", valueOf(sourceSystemLongTermIdentifier.get()));
    put(fields, "targetSystem", valueOf(targetSystemLongTermIdentifier.get()));
    put(fields, "usersToTransfer", sanitizedUsers());
    put(fields, "secureTokenUser", secureTokenUser.get());
    put(fields, "secureTokenPassword", secureTokenPassword.get());
    put(fields, "SkyvaleBag", skyvaleBag.get());
    if (activateCryptwell.get())
        put(fields, "activateCryptwell", true);
    return fields;
}

std::shared_ptr<PVMigrationRequest> PVMigrationRequest::fromQPCDict(const Value& dictionary) {
    const auto* requestClass = std::ranges::find(
        requestClasses, enumeratorOf<PVRequestType>(dictionary["type"]), &RequestClass::type);
    auto request = requestClass == std::end(requestClasses) ? create() : requestClass->create();
    request->importQPCDict(dictionary);
    return request;
}

// The steps' resume records are left out: a request that is handed in starts from the beginning.
void PVMigrationRequest::importQPCDict(const Value& dictionary) {
    readSharedFields(dictionary);
    uuid.set(dictionary["requestUUID"].asString());
    secureTokenUser.set(dictionary["secureTokenUser"].asString());
    secureTokenPassword.set(dictionary["secureTokenPassword"].asString());
    skyvaleBag.set(dictionaryIfPresent(dictionary["SkyvaleBag"]));
    activateCryptwell.set(dictionary["activateCryptwell"].isTrue());

    sourceSystemLongTermIdentifier.set(PVLongTermIdentifier::fromValue(dictionary["sourceSystem"]));
    targetSystemLongTermIdentifier.set(PVLongTermIdentifier::fromValue(dictionary["targetSystem"]));
    sourceSystem.set(findSystem(sourceSystemLongTermIdentifier.get()));
    targetSystem.set(findSystem(targetSystemLongTermIdentifier.get()));
    updateAutoLoginUser();
}

// The archive

const archive::ClassNames& PVMigrationRequest::archiveClasses() {
    static const auto& names = *[] {
        auto* all = new archive::ClassNames{std::string(PVUIDGIDTranslator::className),
                                            std::string(PVWindowsComponent::className)};
        for (const RequestClass& requestClass : requestClasses)
            all->emplace(requestClass.name);
        return all;
    }();
    return names;
}

Object PVMigrationRequest::encode() const {
    saveSecurityState();
    Object archived{std::string(className()), {}};
    encodeFields(archived.fields);
    return archived;
}

void PVMigrationRequest::encodeFields(Dictionary& fields) const {
    // The run goes on meanwhile. What marks work as done is read before what that work decided, so
    // that no archive holds the mark without the decision.
    put(fields, "state", state.get());
    put(fields, "predeterminedUIDs", predeterminedUIDs.get());
    putSharedFields(fields);

    put(fields, "uuid", uuid.get());
    put(fields, "sourceSystemLongTermIdentifier",
        identifierOf(sourceSystem.get(), sourceSystemLongTermIdentifier.get()));
    put(fields, "targetSystemLongTermIdentifier",
        identifierOf(targetSystem.get(), targetSystemLongTermIdentifier.get()));
    put(fields, "usersToTransfer", securitySanitizedUsers());
    put(fields, "autoLoginUser", autoLoginUser.get());
    put(fields, "uidgidTranslator", m_translator->encode());

    const BootTime time = bootTime.get();
    put(fields, "bootTime.tv_sec", time.seconds);
    put(fields, "bootTime.tv_usec", time.microseconds);
    put(fields, "messages", Value::arrayOf(messages()));
    put(fields, "incompatibleApps", incompatibleApps.get());
    for (const auto& [key, flag] : archivedFlags)
        put(fields, key, (this->*flag).get());
    put(fields, "systemDefenseTriggered", systemDefenseTriggered.get());
    put(fields, "quarantineSeenReasons", PVQuarantineManager::sharedManager().seenReasons());
    put(fields, "sandboxPath", sandboxPath.get());
}

Result<std::shared_ptr<PVMigrationRequest>> PVMigrationRequest::decode(const Value& archived) {
    const Object* object = archived.object();
    const auto* requestClass =
        object ? std::ranges::find(requestClasses, object->className, &RequestClass::name)
               : std::end(requestClasses);
    if (requestClass == std::end(requestClasses))
        return fail(PlatformError::Malformed, "The archive holds no migration request.");

    auto request = requestClass->create();
    TRY(request->decodeFields(archived));
    request->restoreSecurityState();
    request->disableSaving.set(false);
    return request;
}

Result<void> PVMigrationRequest::decodeFields(const Value& fields) {
    if (const Value& translator = fields["uidgidTranslator"]; !translator.isNone()) {
        m_translator = TRY(PVUIDGIDTranslator::decode(translator));
        m_translator->setMigrationRequest(weak_from_this());
    }

    readSharedFields(fields);
    uuid.set(fields["uuid"].asString());
    state.set(enumeratorOf<PVRequestState>(fields["state"]));
    sourceSystemLongTermIdentifier.set(
        PVLongTermIdentifier::fromValue(fields["sourceSystemLongTermIdentifier"]));
    targetSystemLongTermIdentifier.set(
        PVLongTermIdentifier::fromValue(fields["targetSystemLongTermIdentifier"]));
    autoLoginUser.set(fields["autoLoginUser"].asString());
    predeterminedUIDs.set(fields["predeterminedUIDs"].isTrue());
    setStepProgress(stepProgressOf(fields["stepProgress"]));

    bootTime.set({fields["bootTime.tv_sec"].asInteger().value_or(0),
                  static_cast<std::int32_t>(fields["bootTime.tv_usec"].asInteger().value_or(0))});
    for (const Value& message : fields["messages"].array()) {
        if (auto error = message.asError())
            addMessage(*error);
    }
    if (const Value& apps = fields["incompatibleApps"]; apps.is(Value::Kind::Array))
        incompatibleApps.set(apps.array());
    for (const auto& [key, flag] : archivedFlags)
        (this->*flag).set(fields[key].isTrue());
    systemDefenseTriggered.set(fields["systemDefenseTriggered"].isTrue());
    PVQuarantineManager::sharedManager().setSeenReasons(
        enumeratorOf<PVQuarantineReason>(fields["quarantineSeenReasons"]));
    sandboxPath.set(fields["sandboxPath"].asPath());
    return {};
}

} // namespace portavo
