/*
 * Builds widget trees by layout name and ties each to a controller that owns it. A registry maps
 * names to builder functions, and viewOfLayout() does the lookup for both ways in: create()
 * answers null for an unknown name, while the protected constructor throws.
 */
#include "assistant/PVViewController.h"

#include "assistant/PVAssistantLayouts.h"
#include "platform/base/Exception.h"

#include <QAbstractItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {

Guarded<std::map<std::string, PVViewController::Layout, std::less<>>>& PVViewController::layouts() {
    // Never freed, so a lookup late in the program's end still finds the map. The initializer runs
    // once, whichever thread comes first.
    static auto& all = *new Guarded<std::map<std::string, Layout, std::less<>>>(assistantLayouts());
    return all;
}

void PVViewController::registerLayout(const std::string& name, Layout layout) {
    layouts().with([&](auto& all) { all[name] = std::move(layout); });
}

QWidget* PVViewController::viewOfLayout(std::string_view name) {
    // Built outside the lock, so that a layout may make views of other layouts.
    const Layout layout = layouts().with([&](auto& all) -> Layout {
        const auto found = all.find(name);
        // Returns a copy, so the builder stays valid if another thread replaces the entry before
        // it is run.
        return found == all.end() ? Layout{} : found->second;
    });
    return layout ? layout() : nullptr;
}

std::unique_ptr<PVViewController> PVViewController::create(const std::string& layoutName) {
    QWidget* view = viewOfLayout(layoutName);
    if (!view)
        return nullptr;
    return std::unique_ptr<PVViewController>(new PVViewController(view));
}

std::unique_ptr<PVViewController> PVViewController::create(const std::string& layoutName,
                                                           std::weak_ptr<void> owner) {
    auto controller = create(layoutName);
    if (controller)
        controller->m_owner = std::move(owner);
    return controller;
}

PVViewController::PVViewController(std::string_view layoutName) : m_view(viewOfLayout(layoutName)) {
    if (!m_view)
        throw Exception("NoLayout", "No layout is named \"" + std::string(layoutName) + '"');
}

PVViewController::PVViewController(QWidget* view) : m_view(view) {}

PVViewController::~PVViewController() {
    // Installed somewhere or not, the view is ours; a superview that went first took it along.
    delete m_view.data();
}

void PVViewController::installViewInSuperview(QWidget* superview) {
    auto* layout = superview->layout();
    if (!layout) {
        layout = new QVBoxLayout(superview);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // addWidget() makes the superview the parent. If the superview is destroyed first, m_view
    // turns null and the destructor deletes nothing.
    layout->addWidget(m_view);
    m_view->show();
}

} // namespace portavo
