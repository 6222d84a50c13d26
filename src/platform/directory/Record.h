#pragma once

#include "platform/base/Result.h"
#include "platform/directory/Schema.h"

#include <functional>

namespace portavo::directory {

/// One record of a Node, with its attributes as they were when it was looked up or last edited.
///
/// Every edit starts from what is on the disk and is on the disk when it returns, so edits made
/// through different objects, threads or processes never undo each other. One object is for one
/// thread at a time.
class Record {
public:
    const std::string& type() const { return m_type; }
    const std::string& name() const { return m_name; }
    const Attributes& attributes() const { return m_attributes; }

    /// ErrorCode::NoSuchAttribute if the record has none of that name.
    Result<Array> values(std::string_view attribute) const;
    bool hasValue(std::string_view attribute, const Value& value) const;

    /// A value that is there already is not added again.
    Result<void> addValue(std::string_view attribute, const Value& value);
    Result<void> setValues(std::string_view attribute, const Array& values);
    Result<void> removeValue(std::string_view attribute, const Value& value);
    /// A missing attribute is no failure.
    Result<void> removeAttribute(std::string_view attribute);

    /// Lists a user in this group by name and by UUID, or nests a group in it.
    Result<void> addMember(const Record& member);

    Result<void> changePassword(std::string_view password);
    /// Against the password that is on the disk now. An account without one accepts none.
    Result<void> verifyPassword(std::string_view password) const;
    /// Takes "name=value" and replaces the policy of that name.
    Result<void> setPasswordPolicy(std::string_view policy);

    Result<void> remove();
    /// Confirms that the record's folder is still there and has nothing left to write.
    Result<void> synchronize() const;

private:
    friend class Node;
    Record(Path file, std::string type, Attributes attributes);

    Result<void> edit(const std::function<void(Attributes&)>& change);

    Path m_file;
    std::string m_type;
    std::string m_name;
    Attributes m_attributes;
};

} // namespace portavo::directory
