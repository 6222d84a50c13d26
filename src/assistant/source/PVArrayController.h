#pragma once

#include "assistant/source/PVSourceRowObject.h"
#include "platform/base/queues/Observable.h"

#include <functional>
#include <optional>
#include <vector>

namespace portavo {

/// The rows of a list and its one selection, as the chooser's grid and tables show them. Every
/// store tells its observers, also of an unchanged value. Main queue.
class PVArrayController {
public:
    using Predicate = std::function<bool(const PVSourceRowObject&)>;

    /// The rows that pass the filter, in order.
    const std::vector<PVSourceRowObject>& arrangedObjects() const { return m_arranged; }
    /// Keeps the selected object selected when it is still there.
    void setContent(std::vector<PVSourceRowObject> rows);
    void setFilterPredicate(Predicate predicate);

    std::optional<std::size_t> selectionIndex() const { return m_selection; }
    void setSelectionIndex(std::optional<std::size_t> index);
    /// Null without a selection.
    std::optional<PVSourceRowObject> selectedObject() const;
    /// Selects that very object; false when the list does not hold it.
    bool selectObject(const PVSourceRowObject& row);

    Signal<> arrangedObjectsChanged;
    Signal<> selectionIndexesChanged;

private:
    void arrange();

    std::vector<PVSourceRowObject> m_content;
    std::vector<PVSourceRowObject> m_arranged;
    Predicate m_predicate;
    std::optional<std::size_t> m_selection;
};

} // namespace portavo
