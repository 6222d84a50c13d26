/*
 * Turns one status message into its two outgoing forms, a dictionary for the source and a short
 * text that describes it.
 */
#include "networking/actions/PVNStatusAction.h"

namespace portavo {

// The error count shows even for an empty list: with the text "Done", no errors and no link, the
// part after the colon reads "Done completion with 0 errors".
std::string PVNStatusAction::description() const {
    return fmt::format(
        "<{} {}: {}{}{}>", descriptionForActionID(actionID()), uniqueID(), m_text.value_or(""),
        m_errorsAndWarnings ? fmt::format(" completion with {} errors", m_errorsAndWarnings->size())
                            : std::string(),
        m_interfaceName ? " link " + *m_interfaceName : std::string());
}

Value PVNStatusAction::request() const {
    Dictionary request;
    put(request, "Text", m_text);
    if (m_arguments)
        put(request, "Arguments", *m_arguments);
    put(request, "TimeRemaining", m_timeRemaining);
    put(request, "PercentDone", m_percentDone);
    // An empty list still goes out, because its presence marks the end of the migration.
    if (m_errorsAndWarnings)
        put(request, "ErrorsAndWarnings", Value::arrayOf(*m_errorsAndWarnings));
    put(request, "InterfaceName", m_interfaceName);
    if (m_interfaceType)
        put(request, "InterfaceType", *m_interfaceType);
    if (m_interfaceIcon)
        put(request, "InterfaceIcon", *m_interfaceIcon);
    return request;
}

} // namespace portavo
