/*
 * Joins the customize view's accept sequence to the classes that show the password, conflict and
 * encryption screens. Each step holds the view weakly and locks it per call, reads the tree and
 * settings from it, and passes its window on as the place for the screen. Results travel back
 * through the closure given to the step, or are copied into the view as lists and flags.
 * standard() bundles the makers of the three steps.
 */
#include "assistant/customize/PVCustomizeAcceptSteps.h"

#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "assistant/customize/conflicts/PVConflictResolution.h"
#include "assistant/customize/encryption/PVDiskEncryptionStep.h"
#include "assistant/customize/encryption/PVFDEManagementViewController.h"
#include "assistant/customize/passwords/PVPasswordCollection.h"

#include <QWidget>

namespace portavo {
namespace {

using View = PVCustomizeAcceptSteps::View;

// Null when the view has no widget.
QWidget* windowOf(const PVMigrationCustomizeViewController& view) {
    return view.view() ? view.view()->window() : nullptr;
}

/// The password tab, whose lists and shown state the view mirrors.
class PasswordStep final : public PVCustomizePasswordStep {
public:
    /// The view makes its steps once it exists, and owns them: its flag outlives the tab.
    explicit PasswordStep(View view)
        : m_view(std::move(view)),
          m_collection(m_view.lock()->collectingPasswords, [this] { listsChanged(); }) {}

    // Answers false without touching the lists while the view or its tree is missing.
    bool setupPasswordCollection() override {
        const auto view = m_view.lock();
        if (!view || !view->tree())
            return false;
        // The generated password goes in first, so that the setup below runs with it.
        m_collection.setGeneratedStandardUserPassword(view->generatedStandardUserPassword());
        const bool shown =
            m_collection.setupPasswordCollection(view->tree(), view->existingTokenAdmin());
        // The lists are copied whether or not the tab is shown, so the view does not keep those of
        // an earlier tree.
        mirrorLists(*view);
        return shown;
    }
    std::vector<std::string> getStandardUserNamesWeAreMigrating() const override {
        const auto view = m_view.lock();
        const auto tree = view ? view->tree() : nullptr;
        return tree ? m_collection.getStandardUserNamesWeAreMigrating(*tree)
                    : std::vector<std::string>{};
    }
    void remindToNoteDownPasswordForStandardUsers(const std::vector<std::string>& names,
                                                  std::function<void()> dismissed) override {
        // The reminder is asked for even when the view is gone, just without a window, so that
        // `dismissed` is still handed on.
        const auto view = m_view.lock();
        m_collection.remindToNoteDownPasswordForStandardUsers(
            names, view ? windowOf(*view) : nullptr, std::move(dismissed));
    }
    QWidget* passwordTab() override { return m_collection.tab(); }

private:
    // The copy goes one way: the collection is the source and the view holds what was last
    // mirrored.
    void mirrorLists(PVMigrationCustomizeViewController& view) const {
        view.setAdminUserPasswordList(m_collection.adminUserPasswordList());
        view.setStandardUserPasswordList(m_collection.standardUserPasswordList());
    }
    /// A password was typed or a user promoted.
    void listsChanged() {
        // The lists are copied before the update, so that the accept action is judged by the new
        // entries.
        if (const auto view = m_view.lock()) {
            mirrorLists(*view);
            view->updateAcceptActionAvailable();
        }
    }

    View m_view;
    PVPasswordCollection m_collection;
};

class ConflictStep final : public PVCustomizeConflictStep {
public:
    explicit ConflictStep(View view) : m_view(std::move(view)) {}

    void proceedToConflictResolution(std::function<void(bool)> ended) override {
        const auto view = m_view.lock();
        // With the view gone there is no sequence to carry on, and `ended` is dropped without
        // being called.
        if (!view)
            return;
        m_step.proceedToConflictResolution(view->tree(), view->sufficientSpaceToMigrate(),
                                           windowOf(*view), std::move(ended));
        // `ended` may already have run by now. The local `view` keeps the view alive up to this
        // line, and with it this step, which the view owns.
        view->setSimpleModeResolveSeen(m_step.simpleModeResolveSeen());
    }

private:
    View m_view;
    PVConflictResolution m_step;
};

class EncryptionStep final : public PVCustomizeEncryptionStep {
public:
    explicit EncryptionStep(View view) : m_view(std::move(view)) {}

    void showCryptwellManagementIfNeeded(
        std::function<void(std::optional<PVCryptwellSubmission>)> ended) override {
        const auto view = m_view.lock();
        if (!view)
            return;
        // The same m_step serves each call, so its inputs are set anew. The handler is cleared
        // first; otherwise one from an earlier call would remain when the view has none now.
        m_step.targetCanBecomeFDE = view->targetCanBecomeFDE();
        m_step.fdeConvertHandler = nullptr;
        if (const auto& convert = view->fdeConvertHandler()) {
            // `convert` is captured by copy, so the handler does not depend on the view's own
            // member later. The wrapper unpacks the submission into the four separate values that
            // the step's completion takes.
            m_step.fdeConvertHandler =
                [convert](const std::shared_ptr<PVUser_Client>& user,
                          const PVDiskEncryptionStep::ConversionCompletion& done) {
                    convert(user, [done](const PVCryptwellSubmission& answer) {
                        done(answer.convert, answer.user, answer.password, answer.bag);
                    });
                };
        }
        // Both ways out below need `ended`; they share one function object instead of each holding
        // a copy.
        auto shared = std::make_shared<decltype(ended)>(std::move(ended));
        // The plain way out carries only the password, read when it runs rather than now, and
        // leaves `convert` at false. The way with conversion passes its four values on unchanged.
        m_step.showCryptwellManagementIfNeeded(
            view->tree(), view->simpleMode.get(), windowOf(*view),
            {.submit = [this,
                        shared] { (*shared)(PVCryptwellSubmission{.password = fdePassword()}); },
             .submitWithConversion =
                 [shared](bool convert, std::optional<std::string> user,
                          std::optional<std::string> password, std::optional<Dictionary> bag) {
                     (*shared)(PVCryptwellSubmission{.convert = convert,
                                                     .user = std::move(user),
                                                     .password = std::move(password),
                                                     .bag = std::move(bag)});
                 }});
    }
    // An empty field counts as nothing typed, so callers get none and never an empty password.
    std::optional<std::string> fdePassword() const override {
        std::string typed = m_step.fdeManagementViewController().fdePassword();
        if (typed.empty())
            return std::nullopt;
        return typed;
    }

private:
    View m_view;
    PVDiskEncryptionStep m_step;
};

} // namespace

// Each maker call builds a new step that holds only the weak reference it was given.
PVCustomizeAcceptSteps PVCustomizeAcceptSteps::standard() {
    return {
        .passwords = [](View view) { return std::make_unique<PasswordStep>(std::move(view)); },
        .conflicts = [](View view) { return std::make_unique<ConflictStep>(std::move(view)); },
        .encryption = [](View view) { return std::make_unique<EncryptionStep>(std::move(view)); },
    };
}

} // namespace portavo
