#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"

namespace portavo {

/// Pane 6, the end of every road that needs no restart. The welcome controller fills the page
/// from its texts and symbol. Being made closes the migration: the host's resume marker goes,
/// the daemon hears that the completed request was seen, and the host hears how it went.
class PVDoneController final : public PVDonePane {
public:
    explicit PVDoneController(PVPaneFactory::Parent parent);

    QWidget* view() override { return nullptr; }
    std::string titleText() const override;
    std::string bodyText() const override;
    std::string titleSymbol() const override;

    void performPostMigrationTasks();

private:
    enum class Outcome { Crashed, Canceled, SentFromHere, Arrived };
    Outcome outcome() const;

    PVPaneFactory::Parent m_parentController;
};

} // namespace portavo
