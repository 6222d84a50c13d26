/*
 * Keeps a filtered copy of the rows and an index into that copy, not into the full list. A new
 * list or a new filter goes through setContent(), which rebuilds the copy, looks for the selected
 * row again by identity and then tells both signals.
 */
#include "assistant/source/PVArrayController.h"

namespace portavo {

void PVArrayController::setContent(std::vector<PVSourceRowObject> rows) {
    // Taken before arrange(), because the old index means nothing once the rows are replaced.
    const auto selected = selectedObject();
    m_content = std::move(rows);
    arrange();
    m_selection.reset();
    if (selected)
        for (std::size_t index = 0; index < m_arranged.size(); ++index)
            if (isSameObject(m_arranged[index], *selected))
                m_selection = index;
    arrangedObjectsChanged.announce();
    selectionIndexesChanged.announce();
}

void PVArrayController::setFilterPredicate(Predicate predicate) {
    m_predicate = std::move(predicate);
    setContent(std::move(m_content));
}

void PVArrayController::arrange() {
    m_arranged.clear();
    for (const PVSourceRowObject& row : m_content)
        if (!m_predicate || m_predicate(row))
            m_arranged.push_back(row);
}

void PVArrayController::setSelectionIndex(std::optional<std::size_t> index) {
    // An index past the end clears the selection: with 3 rows, 2 is kept and 3 becomes none.
    m_selection = index && *index < m_arranged.size() ? index : std::nullopt;
    selectionIndexesChanged.announce();
}

std::optional<PVSourceRowObject> PVArrayController::selectedObject() const {
    if (!m_selection)
        return std::nullopt;
    return m_arranged[*m_selection];
}

bool PVArrayController::selectObject(const PVSourceRowObject& row) {
    for (std::size_t index = 0; index < m_arranged.size(); ++index) {
        if (isSameObject(m_arranged[index], row)) {
            setSelectionIndex(index);
            return true;
        }
    }
    return false;
}

} // namespace portavo
