#include "assistant/PVViewController.h"

#include <QAbstractItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {

Guarded<std::map<std::string, PVViewController::Layout, std::less<>>>& PVViewController::layouts() {
    static auto& all = *new Guarded<std::map<std::string, Layout, std::less<>>>;
    return all;
}

void PVViewController::registerLayout(const std::string& name, Layout layout) {
    layouts().with([&](auto& all) { all[name] = std::move(layout); });
}

std::unique_ptr<PVViewController> PVViewController::create(const std::string& layoutName) {
    const auto layout = layouts().with([&](auto& all) -> Layout {
        const auto found = all.find(layoutName);
        return found == all.end() ? Layout{} : found->second;
    });
    if (!layout)
        return nullptr;
    QWidget* view = layout();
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
    layout->addWidget(m_view);
    m_view->show();
}

} // namespace portavo
