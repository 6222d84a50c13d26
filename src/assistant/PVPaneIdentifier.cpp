/*
 * Turns a pane's number into the fixed word that stories and log lines carry.
 */
#include "assistant/PVPaneIdentifier.h"

namespace portavo {

std::string_view paneName(PVPaneIdentifier pane) {
    switch (pane) {
    case PVPaneIdentifier::Welcome:
        return "Welcome";
    case PVPaneIdentifier::SourceSelection:
        return "SourceSelection";
    case PVPaneIdentifier::Customize:
        return "Customize";
    case PVPaneIdentifier::Progress:
        return "Progress";
    case PVPaneIdentifier::Summary:
        return "Summary";
    case PVPaneIdentifier::Done:
        return "Done";
    case PVPaneIdentifier::SourceAwaitingSelection:
        return "SourceAwaitingSelection";
    case PVPaneIdentifier::Update:
        return "Update";
    case PVPaneIdentifier::Restart:
        return "Restart";
    // With no default label, a compiler that checks switches can point out an enumerator without a
    // name. A number outside the enumeration comes out as "Unknown" too.
    case PVPaneIdentifier::Unknown:
        break;
    }
    return "Unknown";
}

} // namespace portavo
