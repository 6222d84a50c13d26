/*
 * Reads and changes a single record. The changes to attributes all go through edit, which locks
 * the folder, rereads the file, applies a function and writes the result, so a change must be made
 * inside that function and not to m_attributes. Lookups such as values and hasValue see the copy
 * in memory, while verifyPassword reads the disk.
 */
#include "platform/directory/Record.h"

#include "platform/base/Format.h"
#include "platform/directory/Password.h"
#include "platform/directory/Store.h"
#include "platform/files/Files.h"
#include "platform/system/processes/FaultPoint.h"

namespace portavo::directory {
namespace {

void addOnce(Attributes& attributes, const std::string& name, const Value& value) {
    if (!hasValue(attributes, name, value))
        attributes[name].push_back(value);
}

} // namespace

// The attributes must contain a record name, as value() throws without one. The name is taken
// before the attributes are moved; this relies on the order in which the members are declared.
Record::Record(Path file, std::string type, Attributes attributes)
    : m_file(std::move(file)),
      m_type(std::move(type)),
      m_name(firstString(attributes, attribute::recordName).value()),
      m_attributes(std::move(attributes)) {}

Result<Array> Record::values(std::string_view attribute) const {
    auto found = m_attributes.find(store::fullAttributeName(attribute));
    if (found == m_attributes.end())
        return fail(errorDomain, ErrorCode::NoSuchAttribute,
                    fmt::format("The record {} has no attribute {}.", m_name, attribute));
    return found->second;
}

bool Record::hasValue(std::string_view attribute, const Value& value) const {
    return directory::hasValue(m_attributes, store::fullAttributeName(attribute), value);
}

Result<void> Record::edit(const std::function<void(Attributes&)>& change) {
    // Held until the return, so no other edit in this folder can come between the read and the
    // write.
    const FileDescriptor lock = TRY(store::lock(m_file.parent()));
    Attributes stored = TRY(store::read(m_file, m_type));
    Attributes changed = stored;
    change(changed);
    // An edit that changes nothing costs no write, but it still refreshes the attributes in
    // memory.
    if (changed != stored)
        stored = TRY(store::write(m_file, m_name, std::move(changed)));
    // Reached only on success; after a failure the object keeps its earlier attributes.
    m_attributes = std::move(stored);
    return {};
}

Result<void> Record::addValue(std::string_view attribute, const Value& value) {
    return edit([&](Attributes& all) { addOnce(all, store::fullAttributeName(attribute), value); });
}

Result<void> Record::setValues(std::string_view attribute, const Array& values) {
    return edit([&](Attributes& all) { all[store::fullAttributeName(attribute)] = values; });
}

Result<void> Record::removeValue(std::string_view attribute, const Value& value) {
    return edit([&](Attributes& all) {
        // Removes each equal value. The attribute itself stays, even if its list is now empty.
        if (auto found = all.find(store::fullAttributeName(attribute)); found != all.end())
            std::erase(found->second, value);
    });
}

Result<void> Record::removeAttribute(std::string_view attribute) {
    return edit([&](Attributes& all) { all.erase(store::fullAttributeName(attribute)); });
}

Result<void> Record::addMember(const Record& member) {
    const auto uuid = firstString(member.attributes(), attribute::generatedUID);
    // A group is nested by UUID alone, so one without a UUID is refused. A user can still be
    // listed by name.
    if (member.type() == type::groups) {
        if (!uuid)
            return fail(errorDomain, ErrorCode::NoSuchAttribute,
                        fmt::format("The group {} has no UUID to be nested by.", member.name()));
        return addValue(attribute::nestedGroups, *uuid);
    }
    // Name and UUID are added in one edit, so that they reach the disk together.
    return edit([&](Attributes& all) {
        addOnce(all, attribute::groupMembership, member.name());
        if (uuid)
            addOnce(all, attribute::groupMembers, *uuid);
    });
}

Result<void> Record::changePassword(std::string_view password) {
    const std::string hash = TRY(hashPassword(password));
    // Replaces the whole list, since verifyPassword looks at the first hash only.
    return setValues(attribute::passwordHash, {hash});
}

Result<void> Record::verifyPassword(std::string_view password) const {
    const Attributes stored = TRY(store::read(m_file, m_type));
    const auto hash = firstString(stored, attribute::passwordHash);
    if (!hash || !passwordMatches(password, *hash))
        return fail(errorDomain, ErrorCode::WrongPassword,
                    fmt::format("That is not the password of {}.", m_name));
    return {};
}

Result<void> Record::setPasswordPolicy(std::string_view policy) {
    const std::size_t separator = policy.find('=');
    // Refuses "=8" and "abc", but "minChars=" passes with an empty value.
    if (separator == 0 || separator == std::string_view::npos)
        return fail(PlatformError::Malformed, "A password policy has the form name=value.");
    // The prefix includes the equals sign, so "minChars=8" replaces "minChars=4" and leaves
    // "minCharsets=2" alone.
    const std::string_view prefix = policy.substr(0, separator + 1);
    return edit([&](Attributes& all) {
        Array& policies = all[attribute::passwordPolicy];
        std::erase_if(policies, [&](const Value& other) {
            return other.asString().value_or("").starts_with(prefix);
        });
        policies.emplace_back(policy);
    });
}

Result<void> Record::remove() {
    const FileDescriptor lock = TRY(store::lock(m_file.parent()));
    countedFaultPoint("directory.write");
    TRY(files::remove(m_file));
    // The removal changes the folder, so it is the folder that must be synced for the removal to
    // outlast a power failure.
    return synchronize();
}

Result<void> Record::synchronize() const {
    return files::syncFolder(m_file.parent());
}

} // namespace portavo::directory
