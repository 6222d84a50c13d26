/*
 * Collects the optional parts of one status message. The setters may fill them in any combination
 * and order, and request() then builds the dictionary from what is set. Nothing here locks, so the
 * setters must be done before another thread reads the message.
 */
#pragma once

#include "networking/PVConnectionMethod.h"
#include "networking/actions/PVNAction.h"
#include "utils/PVConnectionFamilyIcons.h"

#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Tells the source how its migration goes, how it ended, or over which link it runs. Nothing
/// rides on the answer.
class PVNStatusAction final : public PVNAction {
public:
    PVNActionID actionID() const override { return PVNActionID::Status; }
    bool expectsResult() const override { return false; }
    std::string description() const override;

    void setText(std::optional<std::string> text) { m_text = std::move(text); }
    void setArguments(std::optional<Array> arguments) { m_arguments = std::move(arguments); }
    /// In minutes.
    void setTimeRemaining(std::optional<double> minutes) { m_timeRemaining = minutes; }
    // Passed on as given, without a range check.
    void setPercentDone(std::optional<double> percent) { m_percentDone = percent; }
    /// Present, even if empty, for the end of the migration.
    void setErrorsAndWarnings(std::optional<std::vector<Error>> errors) {
        m_errorsAndWarnings = std::move(errors);
    }
    // Goes out as "InterfaceName", despite the name of this setter; the type travels apart,
    // through setSourceInterfaceType().
    void setSourceInterfaceTypeString(std::optional<std::string> name) {
        m_interfaceName = std::move(name);
    }
    void setSourceInterfaceType(PVConnectionMethod type) { m_interfaceType = type; }
    void setSourceInterfaceIconType(PVConnectionFamilyIconType icon) { m_interfaceIcon = icon; }

    // Test for a value before reading the list: none means that the message does not end the
    // migration, an empty list that it ended without errors.
    const std::optional<std::vector<Error>>& errorsAndWarnings() const {
        return m_errorsAndWarnings;
    }

protected:
    Value request() const override;

private:
    std::optional<std::string> m_text;
    std::optional<Array> m_arguments;
    std::optional<double> m_timeRemaining;
    std::optional<double> m_percentDone;
    std::optional<std::vector<Error>> m_errorsAndWarnings;
    std::optional<std::string> m_interfaceName;
    std::optional<PVConnectionMethod> m_interfaceType;
    std::optional<PVConnectionFamilyIconType> m_interfaceIcon;
};

} // namespace portavo
