// How much the selection amounts to, and how much room this computer keeps.

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "assistant/customize/PVNameInConflictImageTransformer.h"
#include "assistant/customize/PVSizeTransformer.h"
#include "assistant/customize/PVStyledTextLabel.h"
#include "platform/base/text/Localization.h"
#include "service/client/tree/PVCustomizeTree_Client.h"
#include "utils/PVSizeFormatter.h"

#include <QLocale>

#include <limits>
#include <mutex>

namespace portavo {
namespace {

std::optional<std::int64_t> signedSize(std::optional<std::uint64_t> size) {
    if (!size)
        return std::nullopt;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(*size, std::numeric_limits<std::int64_t>::max()));
}

PVStyledText through(std::string_view transformer, std::optional<std::int64_t> value) {
    const auto found = PVValueTransformer::named<PVSizeTransformer>(transformer);
    return found ? found->transformedValue(value) : PVStyledText{};
}

/// A selected row has no final size yet.
bool rootStillSizing(const std::shared_ptr<PVCustomizeTree_Client>& tree) {
    const auto root = tree ? tree->root.get() : nullptr;
    return root && root->selectedItemsStillSizing.get();
}

} // namespace

void PVMigrationCustomizeViewController::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string locale = QLocale().name().toStdString();
        using Prefix = PVSizeTransformer::PrefixID;
        const std::pair<Prefix, const char*> sizes[] = {
            {Prefix::RemainingSpace, "PVSizeFreeSpaceTransformer"},
            {Prefix::RemainingSpaceSoFar, "PVSizeFreeSpaceSoFarTransformer"},
            {Prefix::SelectedItems, "PVSizeSelectedItemsTransformer"},
            {Prefix::None, "PVSizeTransformer"},
        };
        for (const auto& [prefix, name] : sizes)
            PVValueTransformer::setValueTransformer(
                std::make_shared<PVSizeTransformer>(prefix, locale), name);
        PVValueTransformer::setValueTransformer(
            std::make_shared<PVNameInConflictImageTransformer>(),
            "PVNameInConflictImageTransformer");
    });
}

PVStyledText PVMigrationCustomizeViewController::descriptiveNetSpace() const {
    return through(rootStillSizing(tree()) ? "PVSizeFreeSpaceSoFarTransformer"
                                           : "PVSizeFreeSpaceTransformer",
                   m_netSpace);
}

PVStyledText PVMigrationCustomizeViewController::descriptiveTotalSize() const {
    return through("PVSizeSelectedItemsTransformer", rootStillSizing(tree())
                                                         ? PVSizeFormatter::stillCalculating
                                                         : signedSize(m_totalSize));
}

PVStyledText PVMigrationCustomizeViewController::spaceSummaryText() const {
    return summarySpaceStringWithLocID(sufficientSpaceToMigrate() ? "USER_CHOICE_SPACE_SUMMARY"
                                                                  : "USER_CHOICE_NOSPACE");
}

PVStyledText
PVMigrationCustomizeViewController::summarySpaceStringWithLocID(std::string_view key) const {
    const QString total = through("PVSizeTransformer", signedSize(m_totalSize)).text;
    const QString net = through("PVSizeTransformer", m_netSpace).text;
    PVStyledText text = PVStyledText::plain(localized(key, total.toStdString(), net.toStdString()));
    applySummaryTextStyling(text);
    return text;
}

PVStyledText PVMigrationCustomizeViewController::filesProcessedString() const {
    const auto tree = this->tree();
    const auto processed = tree ? tree->filesProcessed().value_or(0) : 0;
    PVStyledText text = PVStyledText::plain(
        localized("FILES_PREPARE_FINDING_SYS_DOCS_INCREMENTAL_TWO_LINE",
                  QLocale().toString(static_cast<qulonglong>(processed)).toStdString()));
    applySummaryTextStyling(text);
    return text;
}

void PVMigrationCustomizeViewController::applySummaryTextStyling(PVStyledText& text) const {
    text.role =
        sufficientSpaceToMigrate() ? PVStyledText::Role::Secondary : PVStyledText::Role::Red;
    QFont font;
    font.setPointSizeF(11);
    text.font = font;
    text.alignment = Qt::AlignHCenter;
    text.lineSpacing = 1.2;
    text.headIndent = 3;
}

PVStyledText PVMigrationCustomizeViewController::spaceSummaryTextAdvanced() const {
    const auto tree = this->tree();
    if (m_customizeClient) {
        if (const auto message = m_customizeClient->pathingProgressMessage.get()) {
            PVStyledText text = PVStyledText::plain(*message);
            applySummaryTextStyling(text);
            return text;
        }
    }
    if (!sufficientSpaceToMigrate()) {
        if (m_spaceSummaryProgressIndicator)
            m_spaceSummaryProgressIndicator->hide();
        return summarySpaceStringWithLocID("USER_CHOICE_NOSPACE_ADVANCED");
    }
    if (tree && !rootStillSizing(tree) && m_totalSize && m_netSpace) {
        if (m_spaceSummaryProgressIndicator)
            m_spaceSummaryProgressIndicator->hide();
        return summarySpaceStringWithLocID("USER_CHOICE_SPACE_ADVANCED_SUMMARY");
    }
    if (!tree || tree->filesProcessed().value_or(0) < 2)
        return summarySpaceStringWithLocID("CALCULATING");
    return filesProcessedString();
}

void PVMigrationCustomizeViewController::updateSpaceTexts() {
    if (m_spaceSummaryProgressIndicator)
        m_spaceSummaryProgressIndicator->show();
    if (m_spaceSummaryLabel)
        m_spaceSummaryLabel->setStyledText(spaceSummaryTextAdvanced());
    if (m_simpleSummaryLabel)
        m_simpleSummaryLabel->setStyledText(spaceSummaryText());
    spaceTextsChanged.announce();
}

} // namespace portavo
