#include "accounts/records/PVDBEntry.h"

#include "platform/base/text/Text.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr char archivedClassName[] = "PVDBEntry";
constexpr char nameKey[] = "name";
constexpr char recordsKey[] = "records";
constexpr char metaRecordsKey[] = "meta_records";

/// Any other attribute may hold a hash or a key.
bool isFitForLog(std::string_view key) {
    using namespace directory::attribute;
    static constexpr std::string_view harmless[] = {
        recordName,       realName, generatedUID,    uniqueID,     primaryGroupID, userShell,
        nfsHomeDirectory, picture,  groupMembership, groupMembers, member,         nestedGroups};
    return std::ranges::count(harmless, key) > 0;
}

} // namespace

std::optional<std::string> PVDBEntry::nativeKeyForDSKey(std::string_view key) const {
    return std::string(key);
}

std::string PVDBEntry::DSKeyForNativeKey(std::string_view key) const {
    return std::string(key);
}

std::string PVDBEntry::DSRecordTypeForNativeRecordType(std::string_view type) const {
    return std::string(type);
}

std::string PVDBEntry::nativeRecordTypeForDSRecordType(std::string_view type) const {
    return std::string(type);
}

std::shared_ptr<PVDBEntry> PVDBEntry::copy() const {
    return std::make_shared<PVDBEntry>(m_contents);
}

std::shared_ptr<PVDBEntry> PVDBEntry::convertEntry(const std::shared_ptr<PVDBEntry>& entry,
                                                   const std::type_info& toClass) {
    const PVDBEntry& object = *entry;
    return typeid(object) == toClass ? entry : entry->copy();
}

void PVDBEntry::convertRecordDictionary(Attributes& attributes, const PVDBEntry& origin) const {
    if (typeid(*this) == typeid(origin))
        return;
    Attributes converted;
    for (auto& [key, values] : attributes)
        converted[nativeKeyForDSKey(origin.DSKeyForNativeKey(key)).value_or(key)] =
            std::move(values);
    attributes = std::move(converted);
}

std::optional<std::string> PVDBEntry::name() const {
    if (m_contents.names.empty())
        return std::nullopt;
    return m_contents.names.front();
}

std::optional<Array> PVDBEntry::lookUpIn(const Attributes& attributes, std::string_view key) const {
    const auto nativeKey = nativeKeyForDSKey(key);
    if (!nativeKey) {
        PVLogging::error("nativeKey is nil");
        return std::nullopt;
    }
    auto found = attributes.find(*nativeKey);
    return found == attributes.end() ? std::nullopt : std::optional(found->second);
}

std::optional<Array> PVDBEntry::dataForKey(std::string_view key) const {
    return lookUpIn(m_contents.records, key);
}

std::optional<Array> PVDBEntry::metaDataForKey(std::string_view key) const {
    return lookUpIn(m_contents.metaRecords, key);
}

Array PVDBEntry::entriesForKey(std::string_view key) const {
    Array values = dataForKey(key).value_or(Array());
    if (auto metaValues = metaDataForKey(key))
        values.insert(values.end(), metaValues->begin(), metaValues->end());
    return values;
}

Value PVDBEntry::valueForKey(std::string_view key, std::size_t index) const {
    const auto values = dataForKey(key);
    return values && index < values->size() ? (*values)[index] : Value();
}

std::uint32_t PVDBEntry::idForKey(std::string_view key) const {
    return directory::idFromText(valueForKey(key).asString().value_or(""));
}

void PVDBEntry::setName(std::string name) {
    m_contents.names = {std::move(name)};
}

PVDBEntry::Attributes& PVDBEntry::attributesIn(AttributeSet set) {
    return set == AttributeSet::Meta ? m_contents.metaRecords : m_contents.records;
}

void PVDBEntry::setArray(std::optional<Array> values, std::string_view key, AttributeSet set) {
    const auto nativeKey = nativeKeyForDSKey(key);
    if (!nativeKey)
        PVLogging::error("nativeKey is nil");
    else if (!values)
        PVLogging::error("arr cannot be nil!");
    else
        attributesIn(set)[*nativeKey] = std::move(*values);
}

void PVDBEntry::deleteKey(std::string_view key, AttributeSet set) {
    if (const auto nativeKey = nativeKeyForDSKey(key))
        attributesIn(set).erase(*nativeKey);
}

void PVDBEntry::replaceValue(const std::string& oldValue, const std::string& newValue) {
    if (PVDBEntry::name() == oldValue)
        setName(newValue);
    for (AttributeSet set : {AttributeSet::Records, AttributeSet::Meta}) {
        for (auto& [key, values] : attributesIn(set)) {
            if (auto found = std::ranges::find(values, Value(oldValue)); found != values.end())
                *found = newValue;
        }
    }
}

Dictionary PVDBEntry::dictionaryRepresentation() const {
    return {{nameKey, Value::arrayOf(m_contents.names)},
            {recordsKey, directory::toValue(m_contents.records)},
            {metaRecordsKey, directory::toValue(m_contents.metaRecords)}};
}

Object PVDBEntry::encode() const {
    return {archivedClassName, dictionaryRepresentation()};
}

Result<PVDBEntry> PVDBEntry::decode(const Value& value) {
    auto records = directory::attributesFromValue(value[recordsKey]);
    if (!records)
        return fail(PlatformError::Malformed, "records is nil");
    auto metaRecords = directory::attributesFromValue(value[metaRecordsKey]);
    return PVDBEntry({value[nameKey].strings(), std::move(*records),
                      std::move(metaRecords).value_or(Attributes())});
}

std::string PVDBEntry::description() const {
    std::vector<std::string> attributes;
    for (const auto& [key, values] : m_contents.records) {
        const std::string shown =
            isFitForLog(key) ? text::join(Value(values).strings(), ", ") : "<withheld>";
        attributes.push_back(fmt::format("{} = ({})", key, shown));
    }
    return fmt::format("{} {{{}}}", PVDBEntry::name(), text::join(attributes, "; "));
}

} // namespace portavo
