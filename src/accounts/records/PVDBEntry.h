#pragma once

#include "platform/base/Result.h"
#include "platform/directory/Schema.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// A directory record in memory: it can be copied, edited and handed to a database to create a
/// record. Not thread-safe; an entry that is shared is const, and edits go to a copy().
class PVDBEntry {
public:
    using Attributes = directory::Attributes;

    enum class AttributeSet { Records, Meta };

    struct Contents {
        /// The short name first.
        std::vector<std::string> names;
        Attributes records;
        Attributes metaRecords;
    };

    explicit PVDBEntry(Contents contents = {}) : m_contents(std::move(contents)) {}
    virtual ~PVDBEntry() = default;

    // Where an entry class for another kind of store would rename keys. Here nothing is renamed.
    virtual std::optional<std::string> nativeKeyForDSKey(std::string_view key) const;
    virtual std::string DSKeyForNativeKey(std::string_view key) const;
    virtual std::string DSRecordTypeForNativeRecordType(std::string_view type) const;
    virtual std::string nativeRecordTypeForDSRecordType(std::string_view type) const;

    /// Of this entry's class, with nothing but its contents.
    virtual std::shared_ptr<PVDBEntry> copy() const;
    /// The entry itself if it is exactly of that class, else a copy.
    static std::shared_ptr<PVDBEntry> convertEntry(const std::shared_ptr<PVDBEntry>& entry,
                                                   const std::type_info& toClass);
    /// Renames the keys of attributes that came from `origin` to those of this entry's class.
    void convertRecordDictionary(Attributes& attributes, const PVDBEntry& origin) const;

    /// The short name.
    virtual std::optional<std::string> name() const;
    const Contents& contents() const { return m_contents; }
    const Attributes& attributes() const { return m_contents.records; }

    /// None if the attribute is absent.
    std::optional<Array> dataForKey(std::string_view key) const;
    std::optional<Array> metaDataForKey(std::string_view key) const;
    /// The attribute's values, then its meta values.
    Array entriesForKey(std::string_view key) const;
    /// None where there is no such value.
    Value valueForKey(std::string_view key, std::size_t index = 0) const;
    /// A user or group id as directory::idFromText() reads the first value.
    std::uint32_t idForKey(std::string_view key) const;

    void setContents(Contents contents) { m_contents = std::move(contents); }
    void setName(std::string name);
    void setArray(std::optional<Array> values, std::string_view key,
                  AttributeSet set = AttributeSet::Records);
    void deleteKey(std::string_view key, AttributeSet set = AttributeSet::Records);
    /// In the name, and the first occurrence in each attribute.
    void replaceValue(const std::string& oldValue, const std::string& newValue);

    /// With the keys "name", "records" and "meta_records". It holds the password hash.
    Dictionary dictionaryRepresentation() const;
    Object encode() const;
    static Result<PVDBEntry> decode(const Value& value);

    /// Fit for the log: values that may be secret are left out.
    std::string description() const;

private:
    Attributes& attributesIn(AttributeSet set);
    std::optional<Array> lookUpIn(const Attributes& attributes, std::string_view key) const;

    Contents m_contents;
};

} // namespace portavo
