#pragma once

#include "accounts/records/PVDBEntry.h"
#include "platform/directory/Record.h"

namespace portavo {

/// The entry of a local directory node. Threading is that of PVDBEntry.
class PVRDDBEntry : public PVDBEntry {
public:
    explicit PVRDDBEntry(directory::Record record);
    /// Takes over the contents of an entry of any class.
    explicit PVRDDBEntry(const PVDBEntry& entry);
    PVRDDBEntry(Attributes attributes, std::string name);

    std::shared_ptr<PVDBEntry> copy() const override;
    std::optional<std::string> name() const override;

    /// The record that the entry was read from; none for an entry made otherwise.
    const std::optional<directory::Record>& backingRDRecord() const { return m_backingRDRecord; }
    void setBackingRDRecord(std::optional<directory::Record> record);

private:
    std::optional<directory::Record> m_backingRDRecord;
};

} // namespace portavo
