#include "accounts/records/PVRDDBEntry.h"

#include "utils/PVLogging.h"

namespace portavo {
namespace {

PVDBEntry::Contents contentsOf(const directory::Record& record) {
    const Value names = record.values(directory::attribute::recordName).value_or(Array());
    return {.names = names.strings(), .records = record.attributes()};
}

} // namespace

PVRDDBEntry::PVRDDBEntry(directory::Record record)
    : PVDBEntry(contentsOf(record)), m_backingRDRecord(std::move(record)) {}

PVRDDBEntry::PVRDDBEntry(const PVDBEntry& entry) {
    Contents contents = entry.contents();
    convertRecordDictionary(contents.records, entry);
    setContents(std::move(contents));
}

PVRDDBEntry::PVRDDBEntry(Attributes attributes, std::string name)
    : PVDBEntry({.names = {std::move(name)}, .records = std::move(attributes)}) {}

std::shared_ptr<PVDBEntry> PVRDDBEntry::copy() const {
    return std::make_shared<PVRDDBEntry>(static_cast<const PVDBEntry&>(*this));
}

std::optional<std::string> PVRDDBEntry::name() const {
    auto name = PVDBEntry::name();
    if (!name)
        PVLogging::error("Can't find name in {}", description());
    return name;
}

void PVRDDBEntry::setBackingRDRecord(std::optional<directory::Record> record) {
    m_backingRDRecord = std::move(record);
}

} // namespace portavo
