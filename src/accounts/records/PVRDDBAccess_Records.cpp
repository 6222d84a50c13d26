#include "accounts/records/PVRDDBAccess.h"
#include "accounts/records/PVRDDBEntry.h"
#include "platform/base/text/Text.h"
#include "platform/directory/Node.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

using directory::Record;

namespace {

bool synchronize(const Record& record) {
    const auto result = record.synchronize();
    if (!result)
        PVLogging::error("synchronizeAndReturnError failed, error {}", result.error());
    return result.has_value();
}

bool isEmpty(const Value& value) {
    return value.isNone() || value == Value("") || value == Value(Data());
}

/// Their values may be secret.
std::string namesOf(const PVDBEntry::Attributes& attributes) {
    std::vector<std::string> names;
    for (const auto& [name, values] : attributes)
        names.push_back(name);
    return fmt::format("({})", text::join(names, ", "));
}

Array withoutDuplicates(const Array& values) {
    Array result;
    Set seen;
    for (const Value& value : values) {
        if (seen.insert(value).second)
            result.push_back(value);
    }
    return result;
}

Result<void> merge(Record& record, const PVDBEntry& entry, const std::vector<std::string>& keys) {
    Result<void> outcome;
    for (const std::string& key : keys) {
        Array values = record.values(key).value_or(Array());
        if (const auto incoming = entry.dataForKey(key))
            values.insert(values.end(), incoming->begin(), incoming->end());
        if (auto written = record.setValues(key, withoutDuplicates(values)); !written) {
            PVLogging::error("Attribute merge failed: {}", written.error());
            outcome = written;
        }
    }
    PVLogging::info("Merged attributes on {} / {}", record.type(), entry.name());
    if (outcome)
        synchronize(record);
    return outcome;
}

} // namespace

PVRDDBAccess::Address PVRDDBAccess::addressOf(std::string_view path) {
    const std::vector<std::string> components = text::split(path, "/");
    require(components.size() >= 2, "[pathComponents count] >= 2");
    return {components[components.size() - 2], components.back()};
}

Result<Record> PVRDDBAccess::recordAt(const Address& address) const {
    return openNode()->record(address.type, address.name);
}

std::optional<Record> PVRDDBAccess::recordToEdit(const Address& address) const {
    auto record = recordAt(address);
    if (record)
        return std::move(*record);
    PVLogging::error("Can't get record of type {} and name {}, error {}", address.type,
                     address.name, record.error());
    return std::nullopt;
}

std::optional<PVDBAccess::Entries> PVRDDBAccess::entriesAtPath(std::string_view type) {
    const auto node = openNode();
    if (type.empty()) {
        PVLogging::error("[RDNode queryWithNode] failed with error {}", "no record type");
        return std::nullopt;
    }
    auto records = node->records(type);
    if (!records) {
        PVLogging::error("[RDQuery resultsAllowingPartial] failed with error {}", records.error());
        return std::nullopt;
    }
    Entries entries;
    for (Record& record : *records)
        entries.push_back(std::make_shared<PVRDDBEntry>(std::move(record)));
    return entries;
}

std::shared_ptr<PVDBEntry> PVRDDBAccess::entryAtPath(std::string_view path) {
    return lookUp(path, Absence::Failure);
}

std::shared_ptr<PVDBEntry> PVRDDBAccess::entryAtPathIfPresent(std::string_view path) {
    return lookUp(path, Absence::Expected);
}

std::shared_ptr<PVDBEntry> PVRDDBAccess::lookUp(std::string_view path, Absence absence) const {
    auto record = recordAt(addressOf(path));
    if (record)
        return std::make_shared<PVRDDBEntry>(std::move(*record));
    if (absence == Absence::Failure ||
        !record.error().is(directory::errorDomain, directory::ErrorCode::NoSuchRecord))
        PVLogging::error("[RDNode recordWithRecordType] failed with error {}", record.error());
    return nullptr;
}

bool PVRDDBAccess::entryExistsAtPath(std::string_view path) {
    return recordAt(addressOf(path)).has_value();
}

std::optional<std::vector<std::string>> PVRDDBAccess::recordTypes() {
    const auto open = node();
    if (!open)
        return std::nullopt;
    auto types = open->recordTypes();
    return types ? std::optional(std::move(*types)) : std::nullopt;
}

Result<void> PVRDDBAccess::createEntry(const PVDBEntry& entry, std::string_view type) {
    return createEntry(entry, type, std::nullopt);
}

Result<void>
PVRDDBAccess::createEntry(const PVDBEntry& entry, std::string_view type,
                          const std::optional<std::vector<std::string>>& mergeAttributes) {
    require(!type.empty(), "type");
    const PVRDDBEntry working(entry);
    const std::string name = working.name().value_or("");
    require(!name.empty(), "name && [name length]");
    const auto node = openNode();

    if (mergeAttributes) {
        if (auto existing = node->record(type, name))
            return merge(*existing, entry, *mergeAttributes);
    }

    PVDBEntry::Attributes attributes = working.attributes();
    removeEmptyAttributes(attributes);
    const auto created = node->createRecord(type, name, attributes);
    if (!created) {
        PVLogging::error("createRecordWithRecordType failed: returned nil");
        PVLogging::error("Could not create entry for {} with name {} error {}", namesOf(attributes),
                         name, created.error());
        return fail(created.error());
    }
    synchronize(*created);
    return {};
}

PVDBAddResult PVRDDBAccess::addValue(const Value& value, std::string_view key,
                                     std::string_view path) {
    auto record = recordToEdit(addressOf(path));
    if (!record)
        return PVDBAddResult::Failed;
    if (record->hasValue(key, value))
        return PVDBAddResult::AlreadyPresent;
    if (auto added = record->addValue(key, value); !added) {
        PVLogging::error("RDRecord addValue failed, error {}", added.error());
        return PVDBAddResult::Failed;
    }
    synchronize(*record);
    return PVDBAddResult::Added;
}

bool PVRDDBAccess::removeValue(const Value& value, std::string_view key, std::string_view path) {
    auto record = recordToEdit(addressOf(path));
    if (!record)
        return false;
    if (!record->hasValue(key, value))
        return true;
    if (auto removed = record->removeValue(key, value); !removed) {
        PVLogging::error("RDRecord setValue failed - {}", removed.error());
        return false;
    }
    if (auto synchronized = record->synchronize(); !synchronized) {
        PVLogging::error("Synchornizing the RD database failed - {}", synchronized.error());
        return false;
    }
    return true;
}

bool PVRDDBAccess::insertValue(const Value& value, std::string_view key, std::string_view path) {
    auto record = recordToEdit(addressOf(path));
    if (!record)
        return false;
    auto values = record->values(key);
    if (!values) {
        PVLogging::error("valuesForAttribute returned nil, error {}", values.error());
        return false;
    }
    if (record->hasValue(key, value))
        return false;
    values->push_back(value);
    if (auto written = record->setValues(key, *values); !written) {
        PVLogging::error("RDRecord setValues failed, error {}", written.error());
        return false;
    }
    synchronize(*record);
    return true;
}

bool PVRDDBAccess::removeValuesForKey(std::string_view key, std::string_view path) {
    auto record = recordToEdit(addressOf(path));
    if (!record)
        return false;
    if (auto removed = record->removeAttribute(key); !removed) {
        PVLogging::error("RDRecord removeValuesForAttribute failed, error {}", removed.error());
        return false;
    }
    return synchronize(*record);
}

bool PVRDDBAccess::addMemberRecord(std::string_view memberName, std::string_view memberType,
                                   std::string_view groupPath) {
    auto group = recordToEdit(addressOf(groupPath));
    if (!group)
        return false;
    const auto member = recordToEdit({std::string(memberType), std::string(memberName)});
    if (!member || !group->addMember(*member))
        return false;
    std::ignore = group->synchronize();
    return true;
}

bool PVRDDBAccess::deleteEntryAtPath(std::string_view path) {
    const Address address = addressOf(path);
    auto record = recordAt(address);
    if (!record) {
        PVLogging::error("Can't get record of type {} and name {} error {}", address.type,
                         address.name, record.error());
        return false;
    }
    if (auto removed = record->remove(); !removed) {
        PVLogging::error("Can't delete record, error {}", removed.error());
        return false;
    }
    synchronize(*record);
    return true;
}

void PVRDDBAccess::removeEmptyAttributes(PVDBEntry::Attributes& attributes) {
    for (auto& [name, values] : attributes)
        std::erase_if(values, isEmpty);
    std::erase_if(attributes, [](const auto& attribute) { return attribute.second.empty(); });
}

} // namespace portavo
